/*
 * Builds the real repositories, token store and runtime registry over a SQLite file in a temporary
 * directory and points them at a fake server and a fake clock. The constructor wires each object
 * after the ones it needs. addMember then creates a user on the server and a matching local
 * profile, and the engines and schedulers made here share the stores that the query helpers read.
 * Time moves when clock is advanced, by runSeconds or by a test, while requests take real time, so
 * each tick is followed by a wait.
 */
#include "sync_world.h"

#include "core/db/daos/local_dao.h"
#include "core/db/daos/mail_dao.h"
#include "instance/profile_runtime.h"
#include "platform/async/task.h"
#include "platform/async/wait.h"
#include "platform/sqlite/database.h"
#include "platform/sqlite/sqlite_connection.h"
#include "platform/stores/preference_backend.h"
#include "platform/stores/secure_store.h"

#include <QTest>

SyncWorld::SyncWorld()
{
    server.start();
    database = std::make_shared<AppDatabase>(dir.filePath(QStringLiteral("orvale.sqlite")));
    prefs = std::make_shared<PrefsStore>(std::make_shared<MemoryPreferenceBackend>());
    auto secure = std::make_shared<MemorySecureStore>();
    tokens = std::make_shared<TokenStore>(nullptr, [secure] { return secure; });
    authEvents = std::make_shared<AuthEvents>();
    profiles = std::make_shared<ProfileRepository>(database, tokens, prefs, nullptr, &clock);
    capabilityStore = std::make_unique<DbCapabilityStore>(database);
    capabilities = std::make_shared<CapabilityRepository>(*capabilityStore);
    // The callbacks capture this shared pointer by value, not the world, so the repository lives
    // as long as a callback that may still call it.
    auto repo = profiles;
    registry = std::make_shared<RuntimeRegistry>(
        authEvents, [repo](const QString &id) { startDetached(repo->markNeedsLogin(id, true)); },
        [repo](QString id) { return repo->markNeedsLogin(id, false); }, prefs, tokens, &clock);
    accounts = std::make_shared<AccountRepository>(database, registry, capabilities);
    emails = std::make_shared<EmailRepository>(capabilities, database, prefs, profiles, registry,
                                               EmailRepository::Callbacks{}, &clock);
    SendRepository::Links links;
    links.profileExists = [repo](QString id) -> QCoro::Task<bool> {
        auto find = repo->find(id);
        const auto profile = co_await find;
        co_return profile.has_value();
    };
    links.runtimes = registry->apisLookup();
    auto mails = emails;
    links.persistSendResult = [mails](QString id, QList<MailRow> rows) -> QCoro::Task<void> {
        auto persist = mails->persistSendResult(id, rows);
        co_await persist;
    };
    send = std::make_shared<SendRepository>(database->localDao(), links, clock);
    bus = std::make_shared<NewMailBus>();
}

SyncWorld::~SyncWorld()
{
    // Disposal runs from the users down: first the scheduler, whose passes use the runtimes, then
    // the registry, and the server last, so that work being wound up still finds what it talks to.
    if (scheduler)
        syncWait(scheduler->dispose(), 20000);
    syncWait(registry->dispose(), 20000);
    server.releaseStalls();
    server.stop();
    drainEvents();
}

SyncWorld::Member SyncWorld::addMember(const QString &email, int mails, bool storeToken)
{
    Member m;
    FakeOrvale &orvale = server.orvale();
    m.userId = orvale.addUser(email, QStringLiteral("pw"), email.section(QLatin1Char('@'), 0, 0));
    m.accountId = orvale.addAccount(m.userId, email);
    for (int i = 0; i < mails; ++i)
        addMail(m, QStringLiteral("mail %1 of %2").arg(i).arg(email));
    m.token = orvale.issueToken(m.userId);
    Profile created = syncWait(profiles->create(server.apiBase(), email, QString()), 20000);
    syncWait(profiles->markLoggedIn(created.id, email, m.userId, email.section(QLatin1Char('@'), 0, 0)), 20000);
    if (storeToken)
        syncWait(tokens->write(created.id, m.token), 20000);
    // Read back from the database because created was returned before markLoggedIn stored the
    // user, so that copy lacks the sign-in.
    m.profile = *syncWait(profiles->find(created.id), 20000);
    return m;
}

qint64 SyncWorld::addMail(const Member &member, const QString &subject)
{
    FakeOrvale::Mail mail;
    mail.userId = member.userId;
    mail.accountId = member.accountId;
    mail.type = 0;
    mail.sendEmail = QStringLiteral("sender@example.com");
    mail.name = QStringLiteral("Sender");
    mail.subject = subject;
    // The member's user must exist on the server, since the lookup result is dereferenced
    // unchecked.
    mail.toEmail = server.orvale().user(member.userId)->email;
    mail.content = QStringLiteral("<p>%1</p>").arg(subject);
    mail.text = subject;
    mail.createTime = clock.nowUtc();
    return server.orvale().addMail(mail);
}

SyncEngine::Deps SyncWorld::deps() const
{
    SyncEngine::Deps d;
    d.accounts = accounts;
    d.emails = emails;
    d.profiles = profiles;
    d.prefs = prefs;
    d.registry = registry;
    d.database = database;
    // The engine takes a mutable clock pointer while this method is const. The pointer is not
    // owning, so an engine must not outlive the world.
    d.clock = const_cast<FakeClock *>(&clock);
    return d;
}

std::shared_ptr<SyncScheduler> SyncWorld::makeScheduler()
{
    auto repo = profiles;
    // Kept in the member as well as returned, because settle() polls it and the destructor
    // disposes it.
    scheduler = std::make_shared<SyncScheduler>(
        deps(), bus,
        [repo](Profile p, UserInfo u) { return repo->markLoggedIn(p.id, p.email, u.userId, u.primaryAccountName()); },
        [repo](QString id) { return repo->markNeedsLogin(id, false); }, send);
    return scheduler;
}

std::shared_ptr<SyncEngine> SyncWorld::makeEngine(const Profile &profile, SyncEngine::OnFresh onFresh)
{
    return std::make_shared<SyncEngine>(deps(), std::move(onFresh), profile);
}

bool SyncWorld::settle()
{
    // Without a scheduler this is true at once; a pass or flush still running after 30 real
    // seconds gives false.
    return QTest::qWaitFor(
        [this] { return !scheduler || (!scheduler->isPassRunning() && !scheduler->isFlushing()); }, 30000);
}

bool SyncWorld::runSeconds(int seconds)
{
    for (int i = 0; i < seconds; ++i) {
        // One second at a time, so that work started by a tick ends before the next tick. A single
        // jump of 300 seconds would not give the scheduler that order.
        clock.advance(1000);
        if (!settle())
            return false;
    }
    return true;
}

int SyncWorld::storedMails(const QString &profileId) const
{
    // Type 0 marks received mail, as in addMail, so sent mail is not counted.
    return syncWait(database->database().read([profileId](SqliteConnection &c) {
                        return int(c.scalar<qint64>(QStringLiteral("SELECT COUNT(*) FROM mails WHERE profile_id = ? AND type = 0"),
                                                    profileId)
                                       .value_or(0));
                    }),
                    10000);
}

std::optional<Profile> SyncWorld::storedProfile(const QString &profileId) const
{
    return syncWait(profiles->find(profileId), 20000);
}
