/*
 * Builds a provider scope over a temporary database, in-memory stores and a running local server,
 * then fills the two sides separately: addAccount and serveMail change the server, while cache and
 * cacheMany write rows straight to the database. addMember touches both and comes first, since
 * most other helpers take the Member it returns. Asynchronous calls are run to their end with
 * syncWait; waitFor pumps the scope until provider values catch up.
 */
#include "lists_world.h"

#include "core/db/app_database.h"
#include "core/db/daos/mail_dao.h"
#include "core/storage/attachment_cache.h"
#include "core/storage/prefs_store.h"
#include "core/storage/token_store.h"
#include "data/repositories/profile_repository.h"
#include "instance/runtime_registry.h"
#include "l10n/app_localizations.h"
#include "platform/async/wait.h"
#include "platform/stores/preference_backend.h"
#include "platform/stores/secure_store.h"
#include "providers/bootstrap_providers.h"
#include "providers/core_providers.h"
#include "providers/profile_providers.h"

#include <QTest>

namespace {
constexpr int kWaitMs = 20000;
// Base of all mail times: id 5 gets this instant plus 5 s, so a higher id is newer.
const QDateTime kEpoch = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
} // namespace

ListsWorld::ListsWorld(std::vector<Override> overrides)
{
    server.start();
    data = std::make_shared<BootstrapData>();
    auto signal = std::make_shared<SettingsChangeSignal>();
    data->database = std::make_shared<AppDatabase>(dir.filePath(QStringLiteral("orvale.sqlite")));
    auto secure = std::make_shared<MemorySecureStore>();
    // The lambda hands out the one captured store, so a token written earlier is found however
    // often it is called.
    data->tokenStore = std::make_shared<TokenStore>(signal, [secure] { return secure; });
    prefsBackend = std::make_shared<MemoryPreferenceBackend>();
    data->prefsStore = std::make_shared<PrefsStore>(prefsBackend, signal);
    const QString cacheFolder = dir.filePath(QStringLiteral("cache"));
    // The override keeps a plain pointer to this member, so the clock must outlive the scope.
    FakeClock *fake = &clock;
    overrides.insert(overrides.end(), {
        bootstrapProvider.overrideWithValue(std::shared_ptr<const BootstrapData>(data)),
        bootstrapRetryProvider.overrideWithValue(std::function<void()>([] {})),
        syncClockProvider.overrideWith([fake](Ref &) -> Clock * { return fake; }),
        // Texts outside screens are Chinese unless "tm_locale" says "en", whatever the
        // machine's language.
        l10nProvider.overrideWith([](Ref &ref) {
            const auto code = ref.watch(prefsStoreProvider)->localeCode();
            return &lookupAppLocalizations(code == QStringLiteral("en") ? QStringLiteral("en") : QStringLiteral("zh"));
        }),
        attachmentCacheProvider.overrideWith(
            [cacheFolder](Ref &) { return std::make_shared<AttachmentCache>(cacheFolder); })});
    scope = std::make_unique<ProviderScope>(std::move(overrides));
}

ListsWorld::~ListsWorld()
{
    // The scope goes first, while the clock and server its providers use still exist. Held replies
    // are then let go and drained before the stop, and a last drain takes what stopping queued.
    scope.reset();
    server.releaseStalls();
    drainEvents();
    server.stop();
    drainEvents();
}

ListsWorld::Member ListsWorld::addMember(const QString &email)
{
    Member m;
    FakeOrvale &orvale = server.orvale();
    m.userId = orvale.addUser(email, QStringLiteral("pw"), email.section(QLatin1Char('@'), 0, 0));
    m.accountId = orvale.addAccount(m.userId, email);
    const QString token = orvale.issueToken(m.userId);
    auto profiles = scope->read(profileRepositoryProvider);
    // The profile comes first because its id keys the login mark and the token. The token is
    // stored before ensureReady, so the runtime starts with it in place.
    const Profile created = syncWait(profiles->create(server.apiBase(), email, QString()), kWaitMs);
    syncWait(profiles->markLoggedIn(created.id, email, m.userId, email.section(QLatin1Char('@'), 0, 0)), kWaitMs);
    syncWait(scope->read(tokenStoreProvider)->write(created.id, token), kWaitMs);
    // Read back because `created` was returned before markLoggedIn ran.
    m.profile = *syncWait(profiles->find(created.id), kWaitMs);
    syncWait(scope->read(runtimeRegistryProvider)->ensureReady(m.profile), kWaitMs);
    const QString id = m.profile.id;
    // The profile may reach activeProfilesProvider later than ensureReady returns, so the wait
    // covers that gap.
    waitFor([&] {
        for (const auto &p : scope->read(activeProfilesProvider))
            if (p.id == id)
                return true;
        return false;
    });
    return m;
}

qint64 ListsWorld::addAccount(const Member &member, const QString &email)
{
    return server.orvale().addAccount(member.userId, email);
}

qint64 ListsWorld::serveMail(const Member &member, qint64 accountId, int type, bool starred)
{
    FakeOrvale::Mail mail;
    mail.userId = member.userId;
    mail.accountId = accountId;
    mail.type = type;
    mail.sendEmail = QStringLiteral("sender@example.com");
    mail.name = QStringLiteral("Sender");
    mail.toEmail = member.profile.email;
    mail.isStar = starred ? 1 : 0;
    mail.createTime = kEpoch; // replaced below: creation time follows the id
    // The first call is made to learn the id; the second sends the mail again with that id. Id 7
    // becomes "mail 7" at kEpoch plus 7 s.
    const qint64 id = server.orvale().addMail(mail);
    mail.emailId = id;
    mail.subject = QStringLiteral("mail %1").arg(id);
    mail.createTime = kEpoch.addSecs(id);
    server.orvale().addMail(mail);
    return id;
}

MailRow ListsWorld::row(const Member &member, qint64 emailId, qint64 accountId, int type)
{
    // Subject, sender and time follow the same rule as in serveMail, so a row matches the server
    // mail of equal id.
    MailRow r;
    r.profileId = member.profile.id;
    r.emailId = emailId;
    r.accountId = accountId;
    r.type = type;
    r.userId = member.userId;
    r.sendEmail = QStringLiteral("sender@example.com");
    r.toEmail = member.profile.email;
    r.subject = QStringLiteral("mail %1").arg(emailId);
    r.createTime = kEpoch.addSecs(emailId);
    return r;
}

void ListsWorld::cache(const QList<MailRow> &rows)
{
    syncWait(data->database->mailDao().upsertPage(rows, clock.nowUtc()), kWaitMs);
}

void ListsWorld::cacheMany(const Member &member, qint64 accountId, qint64 firstId, int count, int type)
{
    QList<MailRow> rows;
    // firstId 1 with count 100 gives ids 1 to 100.
    for (int i = 0; i < count; ++i)
        rows << row(member, firstId + i, accountId, type);
    cache(rows);
}

bool ListsWorld::waitFor(const std::function<bool()> &done)
{
    // Each round flushes before it checks, so `done` sees current values. It can run many times
    // and should have no side effects; false means the time ran out.
    return QTest::qWaitFor(
        [&] {
            scope->flush();
            return done();
        },
        kWaitMs);
}
