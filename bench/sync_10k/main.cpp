// Syncs mail from the fake orvale server over loopback through EmailRepository::syncMailbox:
// the first page of 50, then passes through the latest-mail endpoint as new mail arrives on
// the server in batches. Reports mails per second (sync passes only; putting mail on the
// server is not timed) and the peak resident memory. In the same run it stores the synced
// rows again with a bare sqlite3 loop (pages of 50, the client's schema and pragmas) and
// reports the sync's share of that baseline.
// Usage: bench_sync_10k [mail count, default 10000] [mails per batch, default 250] [--compressed]
// The test server compresses answers with brotli at its highest setting when asked, which
// costs far more than everything measured here; by default the client asks for plain bodies,
// "--compressed" keeps the client's usual request headers.

#include "raw_insert.h"

#include "core/db/app_database.h"
#include "core/db/daos/mail_dao.h"
#include "core/storage/prefs_store.h"
#include "core/storage/settings_change_signal.h"
#include "core/storage/token_store.h"
#include "data/api/account_api.h"
#include "data/api/api_client.h"
#include "data/api/auth_api.h"
#include "data/api/auth_events.h"
#include "data/api/email_api.h"
#include "data/api/my_api.h"
#include "data/api/setting_api.h"
#include "data/api/star_api.h"
#include "data/api/tolvo_factory.h"
#include "platform/http/tolvo.h"
#include "platform/http/tolvo_interceptor.h"
#include "platform/http/tolvo_request.h"
#include "data/repositories/capability_repository.h"
#include "data/repositories/db_capability_store.h"
#include "data/repositories/email_repository.h"
#include "data/repositories/profile_repository.h"
#include "instance/runtime_lookup.h"
#include "platform/async/wait.h"
#include "platform/sqlite/sqlite_connection.h"
#include "platform/stores/preference_backend.h"
#include "platform/stores/secure_store.h"
#include "support/fake_orvale/fake_orvale_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>

namespace {

// Plays server and client in one process: main starts a fake server, wires the client's
// repositories by hand around a temporary database and in-memory stores, and times syncMailbox
// against them. BenchRegistry hands the repository the API objects of a profile. The profile must
// exist, its token be written and ensure() be called before the first sync. The synced rows are
// then read back and given to rawInsert, so both rates come from the same mails. The exit status
// tells whether the cache ended with the requested number of rows.
constexpr int kWaitMs = 120000;
const QString kMe = QStringLiteral("me@orvale.test");

// One runtime per profile over the real endpoints; never disposed.
class BenchRegistry : public RuntimeLookup {
public:
    BenchRegistry(std::shared_ptr<TokenStore> tokens, bool plainBodies) : _tokens(std::move(tokens)), _plain(plainBodies) {}

    // Returns a null pointer for a profile ensure() was not called for, since QHash::value falls
    // back to a default-constructed value.
    std::shared_ptr<ProfileApis> peek(const QString &profileId) const override { return _runtimes.value(profileId); }
    void clearNeedsLogin(const QString &) override {}
    void discard(const QString &profileId) override { _runtimes.remove(profileId); }

    // Calling it again for the same profile replaces the entry; whoever still holds the earlier
    // shared pointer goes on with the old objects.
    void ensure(const Profile &profile)
    {
        // A local copy lets the lambdas below capture the shared pointer itself instead of this,
        // so they keep the token store alive on their own.
        auto tokens = _tokens;
        const QString id = profile.id;
        // The token is looked up each time the callback runs, not when the runtime is built, so a
        // token written later is still picked up.
        auto tolvo = TolvoFactory::build(
            _events, id, [] { return QStringLiteral("zh"); }, [tokens, id] { return tokens->readCached(id); },
            profile.baseUrl);
        if (_plain)
            tolvo->addInterceptor(makeTolvoRequestStep(
                [](TolvoRequest &request) { request.headers.set(QStringLiteral("Accept-Encoding"), QStringLiteral("identity")); }));
        // All six API objects share this client, so their requests use the same token callback and
        // the same header step.
        auto client = std::make_shared<ApiClient>(tolvo);
        auto apis = std::make_shared<ProfileApis>();
        apis->profileId = id;
        apis->authApi = std::make_shared<AuthApi>(client);
        apis->myApi = std::make_shared<MyApi>(client);
        apis->settingApi = std::make_shared<SettingApi>(client);
        apis->accountApi = std::make_shared<AccountApi>(client);
        apis->emailApi = std::make_shared<EmailApi>(client);
        apis->starApi = std::make_shared<StarApi>(client);
        // A missing token and an empty one both count as having none: value_or turns the missing
        // one into an empty string.
        apis->hasToken = [tokens, id] { return !tokens->readCached(id).value_or(QString()).isEmpty(); };
        apis->isDisposed = [] { return false; };
        _runtimes.insert(id, apis);
    }

private:
    std::shared_ptr<TokenStore> _tokens;
    bool _plain = true;
    AuthEvents _events;
    QHash<QString, std::shared_ptr<ProfileApis>> _runtimes;
};

// Both ends of the range are included, and from greater than to adds nothing. The ids become the
// mails' ids, so successive calls must go on where the last one ended.
void addMails(FakeOrvale &orvale, qint64 userId, qint64 accountId, qint64 from, qint64 to)
{
    for (qint64 id = from; id <= to; ++id) {
        FakeOrvale::Mail mail;
        mail.emailId = id;
        mail.userId = userId;
        mail.accountId = accountId;
        // The remainder spreads the mails over 97 senders: ids 1 and 98 both come from sender1.
        mail.sendEmail = QStringLiteral("sender%1@example.com").arg(id % 97);
        mail.name = QStringLiteral("Sender %1").arg(id % 97);
        mail.subject = QStringLiteral("季度报告 %1 — quarterly report with a few words").arg(id);
        mail.toEmail = kMe;
        mail.toName = QStringLiteral("Me");
        // arg() replaces every occurrence of its marker, so one call after repeated(8) fills in
        // the id eight times.
        mail.text = QStringLiteral("A short body of mail %1. ").repeated(8).arg(id);
        mail.content = QStringLiteral("<p>%1</p>").arg(mail.text);
        // Each mail is one second younger than the one before it, so the order by time matches the
        // order by id.
        mail.createTime = QDateTime::fromSecsSinceEpoch(1'700'000'000 + id, Qt::UTC);
        orvale.addMail(mail);
    }
}

// Linux gives ru_maxrss in KiB. It is a high-water mark of the whole process, so the mails held by
// the fake server count too, and it does not fall when memory is freed.
long peakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Loads the whole cache of the profile into memory at once; the order by id gives the baseline its
// rows in ascending order.
QList<DbMail> cachedRows(AppDatabase &database, const QString &profileId)
{
    return syncWait(database.database().read([profileId](SqliteConnection &c) {
        Statement s = c.prepare(QStringLiteral("SELECT * FROM mails WHERE profile_id = ? ORDER BY email_id"));
        s.bind(1, profileId);
        QList<DbMail> rows;
        while (s.step())
            rows << DbMail::fromRow(s);
        return rows;
    }),
                    kWaitMs);
}

qint64 cachedCount(AppDatabase &database, const QString &profileId)
{
    return syncWait(database.database().read([profileId](SqliteConnection &c) {
        Statement s = c.prepare(QStringLiteral("SELECT COUNT(*) FROM mails WHERE profile_id = ?"));
        s.bind(1, profileId);
        // COUNT(*) yields exactly one row even when nothing matches, so a single step is enough
        // and an empty cache reads as 0.
        s.step();
        return s.column<qint64>(0);
    }),
                    kWaitMs);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QList<QByteArray> args;
    bool compressed = false;
    // The flag may stand anywhere; what remains is positional, the mail count first and the batch
    // size second.
    for (int i = 1; i < argc; ++i) {
        if (QByteArray(argv[i]) == "--compressed")
            compressed = true;
        else
            args << QByteArray(argv[i]);
    }
    const qint64 total = args.size() > 0 ? args.at(0).toLongLong() : 10000;
    const qint64 batch = args.size() > 1 ? args.at(1).toLongLong() : 250;
    // Text that is not a number becomes 0 in toLongLong and is turned away here. The count cannot
    // be below 50 because the first page puts 50 mails on the server whatever was asked.
    if (total < 50 || batch < 1) {
        std::fprintf(stderr, "usage: bench_sync_10k [mail count >= 50] [mails per batch >= 1]\n");
        return 2;
    }

    FakeOrvaleServer server;
    if (!server.start()) {
        std::fprintf(stderr, "the fake server could not listen on 127.0.0.1\n");
        return 1;
    }
    FakeOrvale &orvale = server.orvale();
    const qint64 userId = orvale.addUser(kMe, QStringLiteral("pw"), QStringLiteral("Me"));
    const qint64 accountId = orvale.addAccount(userId, kMe, QStringLiteral("Me"));

    // Declared before the database so that it is destroyed after it: the directory is removed only
    // once the objects below are gone.
    QTemporaryDir dir;
    auto signal = std::make_shared<SettingsChangeSignal>();
    auto database = std::make_shared<AppDatabase>(dir.filePath(QStringLiteral("orvale.sqlite")));
    auto prefs = std::make_shared<PrefsStore>(std::make_shared<MemoryPreferenceBackend>(), signal);
    auto tokens = std::make_shared<TokenStore>(signal, [] { return std::make_shared<MemorySecureStore>(); });
    auto registry = std::make_shared<BenchRegistry>(tokens, !compressed);
    DbCapabilityStore capabilityStore(database);
    auto capabilities = std::make_shared<CapabilityRepository>(capabilityStore);
    auto profiles = std::make_shared<ProfileRepository>(database, tokens, prefs, signal);
    EmailRepository emails(capabilities, database, prefs, profiles, registry);

    // The order matters: create() yields the id under which the token is stored and the runtime is
    // registered.
    const Profile profile = syncWait(profiles->create(server.apiBase(), QStringLiteral("bench"), QString()), kWaitMs);
    syncWait(tokens->write(profile.id, orvale.issueToken(userId)), kWaitMs);
    registry->ensure(profile);

    addMails(orvale, userId, accountId, 1, 50);
    QElapsedTimer timer;
    qint64 syncMs = 0;
    qint64 stored = 0;
    int passes = 0;

    timer.start();
    stored += syncWait(emails.syncMailbox(accountId, CancelToken::none(), profile, 0), kWaitMs).stored;
    syncMs += timer.elapsed();
    ++passes;

    // With the defaults, next runs 51, 301, … 9801: 40 passes, the last cut by std::min to the 200
    // mails 9801 to 10000. With the first page that makes 41.
    for (qint64 next = 51; next <= total; next += batch) {
        addMails(orvale, userId, accountId, next, std::min(total, next + batch - 1));
        timer.restart();
        stored += syncWait(emails.syncMailbox(accountId, CancelToken::none(), profile, 0), kWaitMs).stored;
        syncMs += timer.elapsed();
        ++passes;
    }

    const qint64 cached = cachedCount(*database, profile.id);
    // At least 1 ms is assumed, so a run too short for the clock does not divide by zero.
    const double seconds = std::max<qint64>(syncMs, 1) / 1000.0;
    const long peakKb = peakRssKb(); // before the baseline's rows are loaded
    double rawRate = 0;
    {
        // The block frees the copied rows as soon as the baseline has run.
        const RawRows raw = rawRowsOf(cachedRows(*database, profile.id));
        rawRate = rawInsert(dir.filePath(QStringLiteral("raw.sqlite")), raw, 50);
    }
    std::printf("mails synced: %lld in %d passes (first page, then latest pages of %lld)\n", (long long)stored, passes,
                (long long)batch);
    std::printf("cached rows:  %lld\n", (long long)cached);
    std::printf("bodies:       %s\n", compressed ? "as the client asks (the server may compress)" : "plain");
    std::printf("sync time:    %.2f s\n", seconds);
    std::printf("throughput:   %.0f mails/s\n", stored / seconds);
    std::printf("peak memory:  %.1f MiB (resident)\n", peakKb / 1024.0);
    std::printf("raw: %.0f mails/s\n", rawRate);
    std::printf("sync: %.0f mails/s (%.0f%% of raw)\n", stored / seconds, 100.0 * stored / seconds / rawRate);
    // Compares the rows really in the database, not the sum of what the passes reported. Status 1
    // also stands for a server that did not start, 2 for wrong arguments.
    return cached == total ? 0 : 1;
}
