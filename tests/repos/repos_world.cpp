/*
 * Builds a working client stack around a fake server and gives repository tests short, blocking
 * helpers for it. The constructor wires storage first, then the runtime registry, then the
 * repositories that share them; the destructor takes them down in the opposite direction. Helpers
 * wait for each asynchronous call with syncWait, so a test reads as plain sequential code. The
 * free functions make matching mail for the cache and the server, and turn exceptions into values
 * that can be compared.
 */
#include "repos_world.h"

#include "core/db/app_database.h"
#include "core/db/daos/mail_dao.h"
#include "core/error/app_exception.h"
#include "core/storage/prefs_store.h"
#include "core/storage/settings_change_signal.h"
#include "core/storage/token_store.h"
#include "data/api/account_api.h"
#include "data/api/api_client.h"
#include "data/api/auth_api.h"
#include "data/api/email_api.h"
#include "data/api/my_api.h"
#include "data/api/oss_api.h"
#include "data/api/setting_api.h"
#include "data/api/star_api.h"
#include "data/api/tolvo_factory.h"
#include "data/repositories/account_repository.h"
#include "data/repositories/capability_repository.h"
#include "data/repositories/db_capability_store.h"
#include "data/repositories/email_repository.h"
#include "data/repositories/profile_repository.h"
#include "platform/async/errors.h"
#include "platform/async/wait.h"
#include "platform/stores/preference_backend.h"
#include "platform/stores/secure_store.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>

// ---- ReposWorld ----

ReposWorld::ReposWorld(Clock *clock)
{
    // Without a server no test can mean anything, and a constructor has no result to return, so
    // the process stops here.
    if (!server.start())
        qFatal("fake orvale server did not start");
    signal = std::make_shared<SettingsChangeSignal>();
    database = std::make_shared<AppDatabase>(dir.filePath(QStringLiteral("orvale.sqlite")));
    prefs = std::make_shared<PrefsStore>(std::make_shared<MemoryPreferenceBackend>(), signal);
    tokens = std::make_shared<TokenStore>(signal, [] { return std::make_shared<MemorySecureStore>(); });
    events = std::make_shared<AuthEvents>();
    // The two callbacks do nothing. The clock is passed on as a raw pointer, so the caller's clock
    // must outlive this world: declare it first.
    registry = std::make_shared<RuntimeRegistry>(
        events, [](const QString &) {}, [](QString) -> QCoro::Task<void> { co_return; }, prefs, tokens, clock);
    capabilityStore = std::make_unique<DbCapabilityStore>(database);
    capabilities = std::make_shared<CapabilityRepository>(*capabilityStore);
    profiles = std::make_shared<ProfileRepository>(database, tokens, prefs, signal);
    accounts = std::make_shared<AccountRepository>(database, registry, capabilities);
    EmailRepository::Callbacks callbacks;
    // Captures this, so the world must stay at one address while the repository lives. It records
    // the call and deletes nothing on disk.
    callbacks.onDiskPurge = [this](QString profileId, qint64 emailId) -> QCoro::Task<void> {
        purged.append({profileId, emailId});
        co_return;
    };
    emails = std::make_shared<EmailRepository>(capabilities, database, prefs, profiles, registry, callbacks);
}

ReposWorld::~ReposWorld()
{
    // Order matters. Stalled answers are let go before anything waits on the network side.
    // Repositories are then dropped before what they were built from, capabilities before the
    // store it was given by reference. The registry is disposed while server and database, being
    // members, still exist.
    server.releaseStalls();
    emails.reset();
    accounts.reset();
    profiles.reset();
    capabilities.reset();
    capabilityStore.reset();
    syncWait(registry->dispose(), 20000);
    drainEvents();
}

Profile ReposWorld::addProfile(qint64 userId, const QString &email)
{
    // With userId 0 or below the profile stays stored but signed out, without token or runtime.
    // Otherwise the token and the login are written before the runtime is created.
    Profile profile = syncWait(profiles->create(server.apiBase(), QString(), QString()), 20000);
    if (userId > 0) {
        const QString token = orvale().issueToken(userId);
        syncWait(tokens->write(profile.id, token), 20000);
        // An empty email means the fake server's own address for this user, so the user must
        // already have been added there.
        const QString address = email.isEmpty() ? orvale().user(userId)->email : email;
        syncWait(profiles->markLoggedIn(profile.id, address, userId, QStringLiteral("Me")), 20000);
        // markLoggedIn() changed the stored profile, not this local copy, so it is read again
        // before the runtime is built from it.
        profile = reload(profile.id);
        registry->ensure(profile);
    }
    return profile;
}

Profile ReposWorld::reload(const QString &profileId)
{
    const auto found = syncWait(profiles->find(profileId), 20000);
    if (!found)
        qFatal("profile missing");
    return *found;
}

void ReposWorld::cacheRows(const QList<MailRow> &rows)
{
    syncWait(database->mailDao().upsertPage(rows, QDateTime::currentDateTimeUtc()), 20000);
}

std::optional<MailRow> ReposWorld::cached(const QString &profileId, qint64 emailId)
{
    return syncWait(database->mailDao().find(profileId, emailId), 20000);
}

QList<qint64> ReposWorld::cachedIds(const QString &profileId)
{
    // Asks the table directly instead of going through the DAO. The ids come back in ascending
    // order, so they compare with a literal list; an unknown profile gives an empty one.
    auto ids = syncWait(database->database().read([profileId](SqliteConnection &c) {
        QList<qint64> found;
        Statement s = c.prepare(QStringLiteral("SELECT email_id FROM mails WHERE profile_id = ? ORDER BY email_id"));
        s.bind(1, profileId);
        while (s.step())
            found << s.column<qint64>(0);
        return found;
    }),
                        20000);
    return ids;
}

MailRow listRow(const QString &profileId, qint64 emailId, qint64 accountId, const QString &toEmail)
{
    MailRow row;
    row.profileId = profileId;
    row.emailId = emailId;
    row.accountId = accountId;
    row.sendEmail = QStringLiteral("sender@example.com");
    row.toEmail = toEmail.isEmpty() ? QStringLiteral("me@orvale.test") : toEmail;
    row.subject = QStringLiteral("mail %1").arg(emailId);
    row.text = QStringLiteral("preview %1").arg(emailId);
    // A higher id is a later mail: id 5 gets 1700000005. addServerMail() uses the same formula, so
    // both sides agree on the time for the same id.
    row.createTime = QDateTime::fromSecsSinceEpoch(1700000000 + emailId, Qt::UTC);
    return row;
}

// Go on with the returned id, not the argument: callers may pass 0. Subject, bodies and time are
// still built from the argument, so 0 gives "body 0".
qint64 addServerMail(FakeOrvale &orvale, qint64 userId, qint64 accountId, qint64 emailId, const QString &toEmail)
{
    FakeOrvale::Mail mail;
    mail.emailId = emailId;
    mail.userId = userId;
    mail.accountId = accountId;
    mail.sendEmail = QStringLiteral("sender@example.com");
    mail.name = QStringLiteral("Sender");
    mail.subject = QStringLiteral("服务器邮件 %1").arg(emailId);
    mail.toEmail = toEmail;
    mail.content = QStringLiteral("<p>body %1</p>").arg(emailId);
    mail.text = QStringLiteral("body %1").arg(emailId);
    mail.createTime = QDateTime::fromSecsSinceEpoch(1700000000 + emailId, Qt::UTC);
    return orvale.addMail(mail);
}

QJsonObject serverMailJson(qint64 emailId, qint64 accountId, const QString &toEmail)
{
    // Ids travel as doubles, exact up to 2^53. Unlike the other two builders, createTime is fixed,
    // so it cannot order several of these mails.
    return QJsonObject{
        {"emailId", double(emailId)},
        {"sendEmail", "sender@example.com"},
        {"name", "Sender"},
        {"subject", QStringLiteral("mail %1").arg(emailId)},
        {"toEmail", toEmail},
        {"type", 0},
        {"unread", 0},
        {"accountId", double(accountId)},
        {"text", QStringLiteral("body %1").arg(emailId)},
        {"content", QStringLiteral("<p>body %1</p>").arg(emailId)},
        {"createTime", "2024-05-01 10:00:00"},
    };
}

std::exception_ptr failureOf(std::function<void()> run)
{
    try {
        run();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// A null failure gives empty strings and no detail. Handlers are tried from top to bottom, so the
// specific types must stay above std::exception. Something thrown that matches none of them passes
// through to the caller.
Caught caught(std::exception_ptr failure)
{
    if (!failure)
        return {};
    try {
        std::rethrow_exception(failure);
    } catch (const AppException &e) {
        return {e.typeName(), e.message(), e.detail()};
    } catch (const StateError &e) {
        return {QStringLiteral("StateError"), e.message(), std::nullopt};
    } catch (const std::exception &e) {
        return {QStringLiteral("other"), QString::fromUtf8(e.what()), std::nullopt};
    }
}

// The condition is checked before any event runs, so one that already holds returns at once. Each
// pass handles events for at most about 20 ms. After 30 seconds the result is false, which the
// caller has to check.
bool waitUntil(const std::function<bool()> &done)
{
    QDeadlineTimer safety(30000);
    while (!done()) {
        if (safety.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}
