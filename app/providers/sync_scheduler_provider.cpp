#include "providers/sync_scheduler_provider.h"

#include "core/db/app_database.h"
#include "core/notify/new_mail_bus.h"
#include "core/notify/notification_service.h"
#include "core/storage/token_store.h"
#include "data/repositories/profile_repository.h"
#include "instance/reminder_ticker.h"
#include "instance/sync_scheduler.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "providers/core_providers.h"
#include "providers/notification_providers.h"

namespace {

// After a restored session was adopted: the profile row gets the signed-in identity, unless
// the token store keeps tokens in memory only.
QCoro::Task<void> backfillIdentity(std::shared_ptr<TokenStore> tokens, std::shared_ptr<ProfileRepository> profiles,
                                   Profile profile, UserInfo user)
{
    if (tokens->isDegraded())
        co_return;
    auto mark = profiles->markLoggedIn(profile.id, profile.email, user.userId, user.primaryAccountName());
    co_await mark;
}

QCoro::Task<void> clearStoredNeedsLogin(std::shared_ptr<TokenStore> tokens, std::shared_ptr<ProfileRepository> profiles,
                                        QString profileId)
{
    if (tokens->isDegraded())
        co_return;
    auto mark = profiles->markNeedsLogin(profileId, false);
    co_await mark;
}

QCoro::Task<void> presentReminder(std::weak_ptr<NotificationService> notifications, DbReminder reminder)
{
    auto service = notifications.lock();
    if (!service)
        throw std::runtime_error("通知服务已经关闭");
    auto showing = service->presentReminder(std::move(reminder));
    co_await showing;
}

} // namespace

const Provider<std::shared_ptr<ReminderTicker>> reminderTickerProvider{"reminderTickerProvider", [](Ref &ref) {
    const std::weak_ptr<NotificationService> notifications = ref.watch(notificationServiceProvider);
    return std::make_shared<ReminderTicker>(
        ref.watch(databaseProvider), *ref.watch(syncClockProvider), [notifications](DbReminder reminder) {
            return presentReminder(notifications, std::move(reminder));
        });
}};

const Provider<std::shared_ptr<SyncScheduler>> syncSchedulerProvider{"syncSchedulerProvider", [](Ref &ref) {
    auto tokens = ref.watch(tokenStoreProvider);
    auto profiles = ref.read(profileRepositoryProvider);
    SyncEngine::Deps deps;
    deps.database = ref.watch(databaseProvider);
    deps.registry = ref.watch(runtimeRegistryProvider);
    deps.emails = ref.watch(emailRepositoryProvider);
    deps.accounts = ref.watch(accountRepositoryProvider);
    deps.prefs = ref.watch(prefsStoreProvider);
    deps.profiles = profiles;
    deps.clock = ref.watch(syncClockProvider);
    auto scheduler = std::make_shared<SyncScheduler>(
        deps, ref.watch(newMailBusProvider),
        [tokens, profiles](Profile profile, UserInfo user) {
            return backfillIdentity(tokens, profiles, std::move(profile), std::move(user));
        },
        [tokens, profiles](QString profileId) { return clearStoredNeedsLogin(tokens, profiles, std::move(profileId)); },
        ref.watch(sendRepositoryProvider));
    scheduler->setReminderTicker(ref.watch(reminderTickerProvider));
    ref.onDispose([scheduler] { startDetached(scheduler->dispose()); });
    return scheduler;
}};
