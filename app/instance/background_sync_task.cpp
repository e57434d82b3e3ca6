/*
 * Performs one sync pass without the application's window. runBackgroundSync() builds its own
 * stores, repositories and registry, drops profiles that are not logged in, and syncs the others
 * one after another. A failing profile is logged and turns the result false, while the rest
 * continue. Rows are gathered first and then announced together, either as one silent total or
 * profile by profile. The registry and the auth events are disposed after the main try block,
 * whether or not it threw.
 */
#include "instance/background_sync_task.h"

#include "core/db/app_database.h"
#include "core/model/profile.h"
#include "core/notify/notification_client.h"
#include "core/notify/notification_service.h"
#include "core/storage/prefs_store.h"
#include "data/api/auth_events.h"
#include "data/repositories/account_repository.h"
#include "data/repositories/capability_repository.h"
#include "data/repositories/db_capability_store.h"
#include "data/repositories/email_repository.h"
#include "data/repositories/profile_repository.h"
#include "extension/app_extension_registry.h"
#include "instance/runtime_registry.h"
#include "instance/sync_engine.h"
#include "l10n/app_localizations.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"
#include "platform/sqlite/database.h"
#include "platform/sqlite/sqlite_connection.h"

namespace BackgroundSyncTask {
namespace {

struct Result {
    QString profileId;
    QList<MailRow> rows;
};

// Errors end here in the log, so a silent notification that fails does not make the run report
// false. In the banner path of announce() they reach the outer handler and do.
QCoro::Task<void> notifySilently(std::shared_ptr<NotificationClient> client, int count)
{
    try {
        auto starting = client->init(NotificationIdentity{}, [](const QString &) {});
        co_await starting;
        auto showing = client->show(0, NotificationKind::silent, QString(),
                                    QString::number(count) + QStringLiteral(" 封新邮件"), QString());
        co_await showing;
    } catch (...) {
        DebugLog::write(QStringLiteral("后台同步：静默通知失败：") + describeCurrentError());
    }
}

// The parameters are values on purpose: a coroutine's frame holds copies of them, which stay valid
// across each co_await.
QCoro::Task<void> announce(Environment env, std::shared_ptr<PrefsStore> prefs, QList<Profile> profiles,
                           QList<Result> results)
{
    if (!prefs->notifyBanner()) {
        // With banners off the profiles share one notification: 2 and 3 notifiable rows give a
        // single "5 封新邮件", and a total of 0 shows nothing.
        int count = 0;
        for (const Result &result : results)
            count += countNotifiable(result.rows);
        if (count > 0) {
            auto notifying = notifySilently(env.notifications, count);
            co_await notifying;
        }
        co_return;
    }
    Clock &clock = env.clock ? *env.clock : Clock::system();
    auto service = std::make_shared<NotificationService>(env.notifications, clock, false);
    // Only the exact code "en" selects English; an unset or different code gets Chinese.
    service->setTexts(&lookupAppLocalizations(prefs->localeCode() == std::optional<QString>(QStringLiteral("en")) ? QStringLiteral("en")
                                                                                        : QStringLiteral("zh")));
    auto starting = service->init();
    co_await starting;
    for (const Result &result : results) {
        std::optional<QString> label;
        for (const Profile &profile : profiles) {
            if (profile.id == result.profileId) {
                label = profile.displayName();
                break;
            }
        }
        // Delta: this process starts with an empty gate, so every notifiable row is news.
        auto showing = service->showFor(true, result.profileId, label, result.rows, true);
        co_await showing;
    }
}

} // namespace

QCoro::Task<void> registerTask()
{
    co_return;
}

QCoro::Task<void> cancel()
{
    co_return;
}

int countNotifiable(const QList<MailRow> &rows)
{
    int count = 0;
    for (const MailRow &row : rows)
        count += isNotifiable(row) ? 1 : 0;
    return count;
}

QCoro::Task<bool> runBackgroundSync(Environment env)
{
    // Declared outside the try so that the disposal below can reach them. C++ forbids co_await in
    // a catch handler, so the handlers only record the failure and the awaiting happens
    // afterwards. Locals are destroyed in reverse order, which makes this database pointer the
    // last of the three to go.
    std::shared_ptr<AppDatabase> database;
    std::shared_ptr<AuthEvents> events;
    std::shared_ptr<RuntimeRegistry> registry;
    bool ok = true;
    std::exception_ptr failure;
    try {
        database = std::make_shared<AppDatabase>(env.databasePath);
        // A trivial query makes an unusable database fail here, before the preferences and tokens
        // are opened.
        auto probe = database->database().read([](SqliteConnection &connection) { connection.exec(QStringLiteral("SELECT 1")); });
        co_await probe;
        std::shared_ptr<PrefsStore> prefs;
        try {
            prefs = env.openPrefs();
        } catch (...) {
            DebugLog::write(QStringLiteral("后台同步：偏好设置打不开：") + describeCurrentError());
        }
        // Covers both a throw, logged above, and a null result. This return and the next two leave
        // before events and registry exist, so they have nothing to dispose.
        if (!prefs)
            co_return false;
        // With notifications off there is nothing to announce, so the run counts as done without
        // syncing.
        if (!prefs->notifyEnabled())
            co_return true;
        auto preparing = AppExtensionRegistry::instance().prepareNotificationPolicies();
        co_await preparing;
        // openTokens may be empty; a TokenStore built on the signal alone is used then. The token
        // store and the profile repository get the same change signal.
        auto tokens = env.openTokens ? env.openTokens(prefs->signal()) : std::make_shared<TokenStore>(prefs->signal());
        auto profileRepo = std::make_shared<ProfileRepository>(database, tokens, prefs, prefs->signal(), env.clock);
        auto loading = profileRepo->all();
        QList<Profile> profiles = co_await loading;
        profiles.removeIf([](const Profile &p) { return !p.isLoggedIn(); });
        if (profiles.isEmpty())
            co_return true;

        events = std::make_shared<AuthEvents>();
        // The first callback starts its write detached, because it returns nothing to wait for;
        // the second hands its task back to the caller. Both hold profileRepo, which keeps the
        // repository alive as long as the registry has them.
        registry = std::make_shared<RuntimeRegistry>(
            events, [profileRepo](const QString &id) { startDetached(profileRepo->markNeedsLogin(id, true)); },
            [profileRepo](QString id) { return profileRepo->markNeedsLogin(id, false); }, prefs, tokens, env.clock);
        DbCapabilityStore capabilityStore(database);
        auto capabilities = std::make_shared<CapabilityRepository>(capabilityStore);
        auto emails = std::make_shared<EmailRepository>(capabilities, database, prefs, profileRepo, registry,
                                                        EmailRepository::Callbacks{}, env.clock);
        auto accounts = std::make_shared<AccountRepository>(database, registry, capabilities);
        SyncEngine::Deps deps{accounts, emails, profileRepo, prefs, registry, database, env.clock};

        QList<Result> results;
        for (const Profile &profile : profiles) {
            // The inner try isolates each profile: if the second of three fails, the first and
            // third are still announced and the function returns false.
            try {
                // The fresh-mail callback is left empty; the rows come from the return value of
                // syncOnce().
                auto engine = std::make_shared<SyncEngine>(deps, SyncEngine::OnFresh(), profile);
                auto readying = registry->ensureReady(profile);
                co_await readying;
                engine->start();
                auto passing = engine->syncOnce();
                const QList<MailRow> rows = co_await passing;
                // A pass can also report failure through lastError() without throwing. Throwing
                // here sends both cases to the same handler, and the rows of such a pass are not
                // announced.
                if (engine->lastError())
                    throw std::runtime_error(engine->lastError()->toStdString());
                if (!rows.isEmpty())
                    results << Result{profile.id, rows};
            } catch (...) {
                DebugLog::write(QStringLiteral("后台同步：") + profile.id + QStringLiteral(" 失败：") + describeCurrentError());
                ok = false;
            }
        }
        if (!results.isEmpty()) {
            auto announcing = announce(env, prefs, profiles, results);
            co_await announcing;
        }
    } catch (...) {
        failure = std::current_exception();
        DebugLog::write(QStringLiteral("后台同步：整体失败：") + describeError(failure));
        ok = false;
    }
    // Null when the run failed before creating it. The registry was built on events, so it is
    // disposed first.
    if (registry) {
        auto disposing = registry->dispose();
        co_await disposing;
    }
    if (events) {
        auto disposing = events->dispose();
        co_await disposing;
    }
    co_return ok;
}

} // namespace BackgroundSyncTask
