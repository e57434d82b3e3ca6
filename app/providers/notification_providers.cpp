/*
 * Builds the notification client and service, the stream of new-mail batches and the push service
 * from the core providers. New mail passes from the bus through a stream that belongs to the scope
 * and closes with it. The push service receives its stores, client and clock directly, but reaches
 * the database and the extension registry through callbacks.
 */
#include "providers/notification_providers.h"

#include "core/notify/freedesktop_notification_client.h"
#include "core/notify/new_mail_bus.h"
#include "core/notify/notification_service.h"
#include "core/db/app_database.h"
#include "core/db/daos/profile_dao.h"
#include "core/push/push_service.h"
#include "extension/app_extension_registry.h"
#include "platform/async/task.h"
#include "providers/core_providers.h"

const Provider<std::shared_ptr<NotificationClient>> notificationClientProvider{
    "notificationClientProvider", [](Ref &) -> std::shared_ptr<NotificationClient> {
        return std::make_shared<FreedesktopNotificationClient>();
    }};

const Provider<Stream<NewMailRecord>> newMailProvider{"newMail", [](Ref &ref) {
    const std::shared_ptr<NewMailBus> bus = ref.watch(newMailBusProvider);
    auto records = std::make_shared<StreamController<NewMailRecord>>();
    auto forward = std::make_shared<Subscription>(bus->stream().listen([records](const NewMailEvent &event) {
        records->add(NewMailRecord{event.rows, event.profileId});
    }));
    // The subscription is cancelled first, so the bus can no longer add a batch to a stream that
    // is closed. This closure also keeps the subscription object alive after the function returns.
    ref.onDispose([records, forward] {
        forward->cancel();
        records->close();
    });
    return records->stream();
}};

const Provider<std::shared_ptr<NotificationService>> notificationServiceProvider{
    "notificationServiceProvider", [](Ref &ref) {
        return std::make_shared<NotificationService>(ref.watch(notificationClientProvider), *ref.watch(syncClockProvider));
    }};

const Provider<std::shared_ptr<PushClient>> pushClientProvider{
    "pushClientProvider", [](Ref &) -> std::shared_ptr<PushClient> { return std::make_shared<NoPushClient>(); }};

const Provider<std::shared_ptr<PushService>> pushServiceProvider{"pushServiceProvider", [](Ref &ref) {
    const std::shared_ptr<AppDatabase> database = ref.watch(databaseProvider);
    // The callbacks hold the database weakly, so the push service does not keep it open; once it
    // is gone they answer with empty lists.
    const std::weak_ptr<AppDatabase> weak = database;
    PushService::Deps deps;
    deps.prefs = ref.watch(prefsStoreProvider);
    deps.tokens = ref.watch(tokenStoreProvider);
    deps.profiles = [weak]() -> QCoro::Task<QList<Profile>> {
        // The lock is taken before the first suspension and kept in the coroutine frame, so the
        // database outlives the query it runs. The captured pointer belongs to the lambda, not to
        // the frame, and is not touched after the await.
        auto db = weak.lock();
        if (!db)
            co_return QList<Profile>();
        auto loading = db->profileDao().allProfiles();
        co_return co_await loading;
    };
    deps.mailboxes = [weak](QString profileId) -> QCoro::Task<QStringList> {
        auto db = weak.lock();
        QStringList addresses;
        if (!db)
            co_return addresses;
        auto loading = db->profileDao().mailboxesOf(profileId);
        const QList<MailboxAccount> accounts = co_await loading;
        for (const MailboxAccount &account : accounts)
            addresses << account.email;
        co_return addresses;
    };
    // The registry is asked at each call, so the configuration is not fixed when the service is
    // built.
    deps.managedConfig = [] { return AppExtensionRegistry::instance().managedPushConfig(); };
    deps.client = ref.watch(pushClientProvider);
    deps.clock = ref.watch(syncClockProvider);
    // Runs detached: the push service neither waits for the extensions nor gets their errors back
    // through this call.
    deps.onConfigChanged = [] { startDetached(AppExtensionRegistry::instance().notifyConfigChanged()); };
    deps.onDraftChanged = [] { startDetached(AppExtensionRegistry::instance().notifyDraftChanged()); };
    return std::make_shared<PushService>(deps);
}};
