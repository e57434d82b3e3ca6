#pragma once

#include "core/model/mail_row.h"
#include "platform/async/stream.h"
#include "platform/state/provider.h"

#include <memory>

class NotificationClient;
class NotificationService;
class PushClient;
class PushService;

// The desktop's notifications: freedesktop notifications on the session bus (tests override).
extern const Provider<std::shared_ptr<NotificationClient>> notificationClientProvider;
// The application's notification service, kept for the scope's life; it also presents the
// reminders the reminder poller finds due.
extern const Provider<std::shared_ptr<NotificationService>> notificationServiceProvider;
// One batch of mail a sync brought in, as the notification host hears it.
struct NewMailRecord {
    QList<MailRow> mails;
    QString profileId;
};
// The new-mail bus's batches as records, one per sync pass that brought mail in (empty batches
// never reach it). The notification host listens to it for the life of the application.
extern const Provider<Stream<NewMailRecord>> newMailProvider;

// The platform's push messaging: none on Linux and Windows (tests override).
extern const Provider<std::shared_ptr<PushClient>> pushClientProvider;
// The push relay settings and system push; rebuilt with the stores it reads.
extern const Provider<std::shared_ptr<PushService>> pushServiceProvider;
