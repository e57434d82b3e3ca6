// Starts the client as a user's desktop starts it: with a session bus of its own and an unlocked
// keyring on it (gnome-keyring, as `LETTRA_WITH_KEYRING=1 scripts/install-deps.sh` installs it),
// the bench's profile signed in through that keyring, and a home whose mail database holds the
// cached mails (one profile, 10,000, 100,000 and 1,000,000 by default). Before the measured
// starts the client runs once in each home until its search index has caught up, so every
// measured start is a warm start with nothing changed since the last one. Per start it reports
//   start N mails: first frame N ms, mail list shown N ms, rss N MB, cpu in the first 10 s N ms,
//   cpu in the next 60 s N ms
// (rss, pss and the private dirty pages read at 10 s), the median of the rounds, and how the time to the mail list grows
// with the mailbox, as "scale <count>/10k: <ratio>" (1.0: it does not grow). A start that shows
// the Sign in page instead of the mail list fails the bench.
//
// Usage: bench_startup [mail count ...] [--rounds N] [--lettra PATH] [--against PATH ...]
//          mail counts: the sizes to start with (10,000 is always one of them, the reference)
//          --against PATH: another client binary (another build, or a script that execs one
//                          with other settings), started in turns with the first on homes of
//                          its own, its lines marked "(against K)" in the order given
//        bench_startup --sign-in   the client's memory around one opening of the sign-in page
//                                  (bench_sign_in, beside this bench; see there)
// Pin it to two cores as the figures are meant: taskset -c 0,1 bench_startup.
#include "core/db/app_database.h"
#include "core/db/daos/mail_dao.h"
#include "core/db/daos/profile_dao.h"
#include "core/db/mappers.h"
#include "core/db/tables/mails_table.h"
#include "core/storage/token_store.h"

#include "platform/async/wait.h"
#include "platform/sqlite/sqlite_connection.h"
#include "platform/sqlite/statement.h"
#include "platform/stores/secure_store.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

constexpr int kPageSize = 50;
constexpr int kReference = 10'000;
constexpr qint64 kFirstWindowMs = 10'000;
constexpr qint64 kNextWindowMs = 60'000;
const QString kProfileId = QStringLiteral("7d1c2b7e-5a51-4d7b-9d5b-2f0f3c1e9a10");
const QString kToken = QStringLiteral("bench-session-token-0123456789abcdef");

// The bench's children (the bus, the keyring, the client) end with it, however it ends.
void endWithTheBench(QProcess &process)
{
    process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

[[noreturn]] void fail(const QString &why)
{
    std::fprintf(stderr, "bench_startup: %s\n", qPrintable(why));
    std::fflush(stdout);
    std::exit(1);
}

QList<MailRow> makePage(int first, qint64 accountId)
{
    QList<MailRow> page;
    for (int i = first; i < first + kPageSize; ++i) {
        MailRow row;
        row.profileId = kProfileId;
        row.emailId = i + 1;
        row.accountId = accountId;
        row.mailboxEmail = QStringLiteral("me@orvale.test");
        row.sendEmail = QStringLiteral("sender%1@example.com").arg(i % 97);
        row.name = QStringLiteral("Sender %1").arg(i % 97);
        row.subject = QStringLiteral("季度报告 %1 — quarterly report with a few words").arg(i);
        row.toEmail = QStringLiteral("me@orvale.test");
        row.recipient = {Recipient{row.toEmail, QStringLiteral("Me")}};
        row.message = QStringLiteral("A short preview of the mail body for row %1").arg(i);
        row.unread = i % 5 == 0 ? 0 : 1;
        row.createTime = QDateTime::fromSecsSinceEpoch(1'700'000'000 + i * 60, Qt::UTC);
        row.starKnown = true;
        page << row;
    }
    return page;
}

// Inserts the mails with one prepared statement in transactions of 10,000 rows, as the mail
// store would write them (the same columns and values), so a million rows take seconds.
void insertMails(const QString &path, int count, int from)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    SqliteConnection connection(path);
    connection.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
    constexpr int chunk = 10'000;
    std::optional<Statement> insert;
    for (int first = from; first < count; first += chunk) {
        connection.exec(QStringLiteral("BEGIN"));
        for (int page = first; page < std::min(count, first + chunk); page += kPageSize) {
            for (const MailRow &row : makePage(page, 1)) {
                const DbMail mail = mailToDb(row, now);
                const auto values = mail.columnValues();
                if (!insert) {
                    QStringList names;
                    QStringList marks;
                    for (const auto &entry : values) {
                        names << QString::fromLatin1(entry.first);
                        marks << QStringLiteral("?");
                    }
                    insert.emplace(connection.prepare(QStringLiteral("INSERT INTO mails (") + names.join(u',')
                                                      + QStringLiteral(") VALUES (") + marks.join(u',') + u')'));
                }
                insert->reset();
                int index = 1;
                for (const auto &entry : values)
                    insert->bind(index++, entry.second);
                insert->execute();
            }
        }
        connection.exec(QStringLiteral("COMMIT"));
    }
    insert.reset();
    connection.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
}

void makeDatabase(const QString &path, int count)
{
    {
        AppDatabase db(path);
        Profile profile;
        profile.id = kProfileId;
        profile.baseUrl = QStringLiteral("http://127.0.0.1:9/api");
        profile.name = QStringLiteral("Bench");
        profile.email = QStringLiteral("me@orvale.test");
        profile.userId = 1;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        profile.createdAt = now;
        profile.lastActiveAt = now;
        syncWait(db.profileDao().upsertProfile(profile), 60000);
        // The first page through the mail store, as a sync would write it.
        syncWait(db.mailDao().upsertPage(makePage(0, 1), now), 60000);
    }
    if (count > kPageSize)
        insertMails(path, count, kPageSize);
}

// ---- the desktop: a session bus and an unlocked keyring on it ----

// Reads one line of a starting child's output within `timeoutMs`.
QByteArray readLine(QProcess &process, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!process.canReadLine() && timer.elapsed() < timeoutMs)
        process.waitForReadyRead(100);
    return process.readLine().trimmed();
}

class Desktop {
public:
    // Starts the bus and the keyring (a login keyring made and unlocked with a password of the
    // bench's), and signs the profile in through the client's own token store on it.
    void start()
    {
        QDir(_home.path()).mkpath(QStringLiteral("runtime"));
        QFile::setPermissions(_home.filePath(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), _home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), _home.filePath(QStringLiteral(".local/share")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), _home.filePath(QStringLiteral(".config")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), _home.filePath(QStringLiteral("runtime")));

        endWithTheBench(_bus);
        endWithTheBench(_keyring);
        _bus.setProcessEnvironment(environment);
        _bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                   QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        if (!_bus.waitForStarted(10000))
            fail(QStringLiteral("dbus-daemon did not start (is the dbus-daemon package installed?)"));
        _address = readLine(_bus, 30000);
        if (_address.isEmpty())
            fail(QStringLiteral("dbus-daemon named no address"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLatin1(_address));
        qputenv("DBUS_SESSION_BUS_ADDRESS", _address);

        _keyring.setProcessEnvironment(environment);
        _keyring.setProcessChannelMode(QProcess::MergedChannels);
        _keyring.start(QStringLiteral("gnome-keyring-daemon"),
                       {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        if (!_keyring.waitForStarted(10000))
            fail(QStringLiteral("gnome-keyring-daemon did not start (install it: LETTRA_WITH_KEYRING=1 scripts/install-deps.sh)"));
        // The login keyring's password, on standard input up to its end.
        _keyring.write("bench-keyring");
        _keyring.waitForBytesWritten(10000);
        _keyring.closeWriteChannel();
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            fail(QStringLiteral("the bench cannot reach its session bus"));
        QElapsedTimer timer;
        timer.start();
        while (!bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value()) {
            if (timer.elapsed() > 30000 || _keyring.state() != QProcess::Running)
                fail(QStringLiteral("the keyring did not come onto the session bus %1 (names there: %2): %3")
                         .arg(QString::fromLatin1(_address),
                              bus.interface()->registeredServiceNames().value().join(QStringLiteral(", ")),
                              QString::fromLocal8Bit(_keyring.readAll())));
            _keyring.waitForFinished(50);
        }

        // Signed in: the token where the client's token store keeps it.
        auto tokens = std::make_shared<TokenStore>();
        syncWait(tokens->write(kProfileId, kToken), 60000);
        KeychainSecureStore keychain;
        const std::optional<QString> kept = syncWait(keychain.read(TokenStore::tokenKey(kProfileId)), 60000);
        if (tokens->isDegraded() || kept != kToken)
            fail(QStringLiteral("the keyring did not keep the sign-in token"));
    }

    ~Desktop()
    {
        for (QProcess *process : {&_keyring, &_bus}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    QByteArray address() const { return _address; }

private:
    QTemporaryDir _home;
    QProcess _bus;
    QProcess _keyring;
    QByteArray _address;
};

// ---- one client process ----

long statusKb(qint64 pid, const char *file, const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/%1/%2").arg(pid).arg(QString::fromLatin1(file)));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').value(0).toLong();
    return -1;
}

// User and system CPU time of the process and all its threads, in milliseconds.
qint64 cpuMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The fields after the command name (which may hold spaces) in parentheses.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const qint64 ticks = fields.at(11).toLongLong() + fields.at(12).toLongLong();
    return ticks * 1000 / sysconf(_SC_CLK_TCK);
}

struct StartFigures {
    qint64 firstFrameMs = -1;
    qint64 mailListMs = -1; // the first mail row drawn
    long residentKb = -1;   // at 10 s
    long proportionalKb = -1;
    long privateKb = -1;    // the process's own written pages (its heaps and stacks), at 10 s
    qint64 cpuFirstMs = -1; // in the first 10 s
    qint64 cpuNextMs = -1;  // in the 60 s after them
    bool signInShown = false;
};

class Client {
public:
    Client(const QString &lettra, const QString &home, const QByteArray &busAddress) : _home(home)
    {
        QDir(home).mkpath(QStringLiteral("runtime"));
        QFile::setPermissions(home + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
        environment.insert(QStringLiteral("TAVRIN_REPORT_FIRST_FRAME"), QStringLiteral("1"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLatin1(busAddress));
        environment.remove(QStringLiteral("QTKEYCHAIN_BACKEND"));
        endWithTheBench(_process);
        _process.setProcessEnvironment(environment);
        _process.setProcessChannelMode(QProcess::SeparateChannels);
        _process.setStandardErrorFile(QProcess::nullDevice());
        _timer.start();
        _process.start(lettra, {});
        if (!_process.waitForStarted(10000))
            fail(QStringLiteral("the client did not start: ") + lettra);
    }

    ~Client()
    {
        _process.terminate();
        if (!_process.waitForFinished(10000)) {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }

    qint64 pid() const { return _process.processId(); }
    qint64 elapsed() const { return _timer.elapsed(); }
    bool running() const { return _process.state() == QProcess::Running; }

    // Reads the client's report lines until `until` holds or `deadlineMs` after the start.
    void readUntil(qint64 deadlineMs, const std::function<bool()> &until)
    {
        while (_timer.elapsed() < deadlineMs && !until()) {
            if (!_process.waitForReadyRead(50) && !running())
                break;
            _output += _process.readAllStandardOutput();
            if (figures.firstFrameMs < 0 && _output.contains("first frame\n"))
                figures.firstFrameMs = _timer.elapsed();
            if (figures.mailListMs < 0 && _output.contains("mail list shown\n"))
                figures.mailListMs = _timer.elapsed();
            if (_output.contains("sign in page shown\n"))
                figures.signInShown = true;
        }
    }

    // Waits (reading the reports) until `ms` after the start.
    void waitUntil(qint64 ms)
    {
        readUntil(ms, [] { return false; });
        const qint64 rest = ms - _timer.elapsed();
        if (rest > 0)
            QThread::msleep(rest);
    }

    StartFigures figures;

private:
    QString _home;
    QProcess _process;
    QElapsedTimer _timer;
    QByteArray _output;
};

QString label(int count)
{
    return count % 1'000'000 == 0 ? QStringLiteral("%1m").arg(count / 1'000'000)
           : count % 1'000 == 0   ? QStringLiteral("%1k").arg(count / 1'000)
                                  : QString::number(count);
}

// One measured start: the first frame, the mail list, then the memory and CPU at 10 s and the CPU
// of the 60 s after.
StartFigures measure(const QString &lettra, const QString &home, const QByteArray &bus)
{
    Client client(lettra, home, bus);
    client.readUntil(30'000, [&] { return client.figures.signInShown || (client.figures.firstFrameMs >= 0 && client.figures.mailListMs >= 0); });
    if (client.figures.signInShown)
        return client.figures;
    client.waitUntil(kFirstWindowMs);
    if (!client.running())
        return client.figures;
    client.figures.cpuFirstMs = cpuMs(client.pid());
    client.figures.residentKb = statusKb(client.pid(), "status", "VmRSS:");
    client.figures.proportionalKb = statusKb(client.pid(), "smaps_rollup", "Pss:");
    // Written pages only: whether a library's clean pages count as private depends on what
    // else maps them at that moment (another client of the bench, say).
    client.figures.privateKb = statusKb(client.pid(), "smaps_rollup", "Private_Dirty:");
    client.waitUntil(kFirstWindowMs + kNextWindowMs);
    if (client.running() && client.figures.cpuFirstMs >= 0)
        client.figures.cpuNextMs = cpuMs(client.pid()) - client.figures.cpuFirstMs;
    return client.figures;
}

// Runs the client once in `home` until its search index has caught up with the cache (the
// watermark at the highest mail id) and the client has been idle for three seconds, so the
// measured starts find everything as a previous run left it.
void warmUp(const QString &lettra, const QString &home, const QByteArray &bus, int count)
{
    QElapsedTimer timer;
    timer.start();
    Client client(lettra, home, bus);
    client.readUntil(60'000, [&] { return client.figures.signInShown || client.figures.mailListMs >= 0; });
    if (client.figures.signInShown)
        fail(QStringLiteral("the client showed the Sign in page instead of the mail list (its session was not found in the keyring)"));
    if (client.figures.mailListMs < 0)
        fail(QStringLiteral("no mail row drawn within 60 s of the warm-up start of %1 mails").arg(count));
    auto caughtUp = [&] {
        QDirIterator found(home, {QStringLiteral("index.sqlite")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        if (!found.hasNext())
            return false;
        try {
            SqliteConnection index(found.next());
            const auto mark = index.scalar<QString>(QStringLiteral("SELECT v FROM mail_index_meta WHERE k = ?"),
                                                    QStringLiteral("watermark:") + kProfileId);
            return mark && mark->toLongLong() >= count;
        } catch (const std::exception &) {
            return false;
        }
    };
    int idleSeconds = 0;
    qint64 lastCpu = cpuMs(client.pid());
    while (idleSeconds < 3) {
        if (!client.running())
            fail(QStringLiteral("the client ended during its warm-up"));
        if (timer.elapsed() > 30 * 60'000)
            fail(QStringLiteral("the search index did not catch up within 30 minutes"));
        client.waitUntil(client.elapsed() + 1000);
        const qint64 cpu = cpuMs(client.pid());
        idleSeconds = caughtUp() && cpu - lastCpu < 50 ? idleSeconds + 1 : 0;
        lastCpu = cpu;
    }
    std::printf("warm-up: %s mails indexed in %.1f s\n", qPrintable(label(count)), timer.elapsed() / 1000.0);
    std::fflush(stdout);
}

// The median of each figure over several starts; a figure missing in any start is missing.
StartFigures median(const QList<StartFigures> &starts)
{
    auto middle = [&](auto member) {
        QList<qint64> values;
        for (const StartFigures &figures : starts)
            values << qint64(figures.*member);
        std::sort(values.begin(), values.end());
        return values.isEmpty() || values.first() < 0 ? -1 : values.at(values.size() / 2);
    };
    StartFigures figures;
    figures.firstFrameMs = middle(&StartFigures::firstFrameMs);
    figures.mailListMs = middle(&StartFigures::mailListMs);
    figures.residentKb = long(middle(&StartFigures::residentKb));
    figures.proportionalKb = long(middle(&StartFigures::proportionalKb));
    figures.privateKb = long(middle(&StartFigures::privateKb));
    figures.cpuFirstMs = middle(&StartFigures::cpuFirstMs);
    figures.cpuNextMs = middle(&StartFigures::cpuNextMs);
    return figures;
}

QString figure(qint64 value, const char *unit)
{
    return value >= 0 ? QStringLiteral("%1 %2").arg(value).arg(QString::fromLatin1(unit)) : QStringLiteral("none");
}

QString megabytes(long kb)
{
    return kb >= 0 ? QString::number(kb / 1024.0, 'f', 1) + QStringLiteral(" MB") : QStringLiteral("none");
}

void report(int count, const QString &mark, const StartFigures &figures)
{
    std::printf("start %d mails%s: first frame %s, mail list shown %s, rss %s, cpu in the first 10 s %s, cpu in the next 60 s %s"
                " (pss %s, private dirty %s)\n",
                count, qPrintable(mark), qPrintable(figure(figures.firstFrameMs, "ms")),
                qPrintable(figure(figures.mailListMs, "ms")),
                qPrintable(figure(figures.residentKb >= 0 ? (figures.residentKb + 512) / 1024 : -1, "MB")),
                qPrintable(figure(figures.cpuFirstMs, "ms")), qPrintable(figure(figures.cpuNextMs, "ms")),
                qPrintable(megabytes(figures.proportionalKb)), qPrintable(megabytes(figures.privateKb)));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--sign-in") == 0) {
            QCoreApplication app(argc, argv);
            const QString bench = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../sign_in/bench_sign_in"));
            QStringList rest = QCoreApplication::arguments().mid(1);
            rest.removeAll(QStringLiteral("--sign-in"));
            QProcess run;
            run.setProcessChannelMode(QProcess::ForwardedChannels);
            run.start(bench, rest);
            if (!run.waitForStarted(10000)) {
                std::fprintf(stderr, "no sign-in bench at %s\n", qPrintable(bench));
                return 2;
            }
            run.waitForFinished(-1);
            return run.exitStatus() == QProcess::NormalExit ? run.exitCode() : 1;
        }
    }
    // The bench's own session bus, before anything of Qt's reaches for one.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QCoreApplication app(argc, argv);
    QList<int> counts;
    int rounds = 3;
    QString lettra = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../../host/lettra"));
    QStringList against;
    const QStringList arguments = QCoreApplication::arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i) == QStringLiteral("--lettra") && i + 1 < arguments.size())
            lettra = arguments.at(++i);
        else if (arguments.at(i) == QStringLiteral("--against") && i + 1 < arguments.size())
            against << arguments.at(++i);
        else if (arguments.at(i) == QStringLiteral("--rounds") && i + 1 < arguments.size())
            rounds = std::max(1, arguments.at(++i).toInt());
        else
            counts << std::max(kPageSize, arguments.at(i).toInt() / kPageSize * kPageSize);
    }
    if (counts.isEmpty())
        counts = {kReference, 100'000, 1'000'000};
    if (!counts.contains(kReference))
        counts.prepend(kReference);
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    QStringList clients{lettra};
    clients << against;
    for (const QString &binary : clients)
        if (!QFile::exists(binary)) {
            std::fprintf(stderr, "no client binary at %s (pass --lettra PATH)\n", qPrintable(binary));
            return 2;
        }

    Desktop desktop;
    desktop.start();
    std::printf("desktop: session bus and unlocked keyring up, profile signed in\n");

    // Each database is made once and copied into a home per client; each home is warmed up (its
    // search index built) before the measured starts, which then go in turns: every round starts
    // every size with every client.
    QTemporaryDir made;
    std::map<std::pair<int, int>, QString> homes; // (count, client) -> home
    QList<std::shared_ptr<QTemporaryDir>> keep;
    for (int count : counts) {
        const QString database = made.filePath(QStringLiteral("%1.sqlite").arg(count));
        QElapsedTimer making;
        making.start();
        makeDatabase(database, count);
        std::printf("database: %d cached mails made in %.1f s\n", count, making.elapsed() / 1000.0);
        std::fflush(stdout);
        for (int c = 0; c < clients.size(); ++c) {
            auto home = std::make_shared<QTemporaryDir>();
            keep << home;
            QDir(home->path()).mkpath(QStringLiteral("Documents"));
            QFile::copy(database, home->filePath(QStringLiteral("Documents/") + QString::fromLatin1(AppDatabase::fileName)));
            ::sync();
            warmUp(clients.at(c), home->path(), desktop.address(), count);
            homes[{count, c}] = home->path();
        }
        QFile::remove(database);
    }
    ::sync();

    std::map<std::pair<int, int>, QList<StartFigures>> starts;
    for (int round = 0; round < rounds; ++round) {
        for (int count : counts) {
            for (int c = 0; c < clients.size(); ++c) {
                const StartFigures figures = measure(clients.at(c), homes[{count, c}], desktop.address());
                const QString mark = c == 0 ? QString() : QStringLiteral(" (against %1)").arg(c);
                if (figures.signInShown)
                    fail(QStringLiteral("start %1 mails%2: the client showed the Sign in page instead of the mail list")
                             .arg(count)
                             .arg(mark));
                std::printf("round %d: ", round + 1);
                report(count, mark, figures);
                starts[{count, c}] << figures;
            }
        }
    }

    std::printf("median of %d starts each\n", rounds);
    bool complete = true;
    for (int c = 0; c < clients.size(); ++c) {
        const QString mark = c == 0 ? QString() : QStringLiteral(" (against %1)").arg(c);
        std::map<int, StartFigures> medians;
        for (int count : counts) {
            medians[count] = median(starts[{count, c}]);
            report(count, mark, medians[count]);
            complete = complete && medians[count].mailListMs >= 0 && medians[count].firstFrameMs >= 0;
        }
        const StartFigures &small = medians[kReference];
        for (int count : counts) {
            if (count == kReference)
                continue;
            if (medians[count].mailListMs > 0 && small.mailListMs > 0)
                std::printf("scale %s/10k%s: %.2f\n", qPrintable(label(count)), qPrintable(mark),
                            double(medians[count].mailListMs) / double(small.mailListMs));
            else
                std::printf("scale %s/10k%s: no mail row drawn within 30 s\n", qPrintable(label(count)), qPrintable(mark));
        }
    }
    return complete ? 0 : 1;
}
