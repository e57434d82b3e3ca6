/*
 * Provides the callback that withdraws a mail's notification, running the service's coroutine
 * detached from the caller.
 */
#include "features/mail_detail/mail_detail_seams.h"

#include "core/notify/notification_service.h"
#include "platform/async/task.h"
#include "providers/notification_providers.h"

namespace {
// Taken by value: the coroutine frame must own the service and the mail reference until the cancel
// ends, after the callback has returned.
QCoro::Task<void> cancelFor(std::shared_ptr<NotificationService> service, MailRef ref)
{
    auto cancelling = service->cancelFor(std::move(ref));
    co_await cancelling;
}
} // namespace

const Provider<MailNotificationCancel> mailNotificationCancelProvider{
    "mailNotificationCancelProvider", [](Ref &ref) {
        const std::weak_ptr<NotificationService> weak = ref.watch(notificationServiceProvider);
        return MailNotificationCancel([weak](const MailRef &mail) {
            if (auto service = weak.lock())
                startDetached(cancelFor(service, mail));
        });
    }};
