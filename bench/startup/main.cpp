// Starts the client (offscreen, in a home of its own) and reports the time to the first frame of
// the main window and its resident memory 2 s after the start: with an empty home, and with a
// database of cached mails made here (one signed-in instance, the count given as the first
// argument, 100,000 by default), where it also reports the time until the mail list draws its
// first row. Unless the count is 10,000 it also starts with 10,000 cached mails and prints how
// the first list's time grows with the mailbox, as "scale <count>/10k: <ratio>" (1.0: it does
// not grow). Each case starts three times, in turns, each time in a fresh home with a copy of
// its database; the figures are the medians.
// Usage: bench_startup [mail count] [--lettra PATH]
//        bench_startup --sign-in   the client's memory around one opening of the sign-in page
//                                  (bench_sign_in, beside this bench; see there)
#include "core/db/app_database.h"
#include "core/db/daos/mail_dao.h"
#include "core/db/daos/profile_dao.h"
#include "core/db/mappers.h"
#include "core/db/tables/mails_table.h"

#include "platform/async/wait.h"
#include "platform/sqlite/sqlite_connection.h"
#include "platform/sqlite/statement.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

#include <unistd.h>
#include <optional>

namespace {

constexpr int kPageSize = 50;
const QString kProfileId = QStringLiteral("7d1c2b7e-5a51-4d7b-9d5b-2f0f3c1e9a10");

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

long residentKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

struct StartFigures {
    qint64 firstFrameMs = -1;
    qint64 mailListMs = -1;  // the first mail row drawn
    long residentKb = -1;
};

StartFigures start(const QString &lettra, const QString &home, bool waitForMailList)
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
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardErrorFile(QProcess::nullDevice());
    StartFigures figures;
    QElapsedTimer timer;
    timer.start();
    process.start(lettra, {});
    if (!process.waitForStarted(10000))
        return figures;
    QByteArray output;
    auto waiting = [&] { return figures.firstFrameMs < 0 || (waitForMailList && figures.mailListMs < 0); };
    while (timer.elapsed() < 30000 && waiting()) {
        if (!process.waitForReadyRead(100) && process.state() != QProcess::Running)
            break;
        output += process.readAllStandardOutput();
        if (figures.firstFrameMs < 0 && output.contains("first frame\n"))
            figures.firstFrameMs = timer.elapsed();
        if (figures.mailListMs < 0 && output.contains("mail list shown\n"))
            figures.mailListMs = timer.elapsed();
    }
    if (process.state() == QProcess::Running) {
        const qint64 rest = 2000 - timer.elapsed();
        if (rest > 0)
            QThread::msleep(rest);
        figures.residentKb = residentKb(process.processId());
    }
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    return figures;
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
    return figures;
}

void report(const char *label, const StartFigures &figures)
{
    if (*label)
        std::printf("%s\n", label);
    if (figures.firstFrameMs >= 0)
        std::printf("  first frame: %lld ms\n", (long long)figures.firstFrameMs);
    else
        std::printf("  first frame: none within 30 s\n");
    if (figures.mailListMs >= 0)
        std::printf("  mail list shown: %lld ms\n", (long long)figures.mailListMs);
    if (figures.residentKb >= 0)
        std::printf("  resident after 2 s: %.1f MiB\n", figures.residentKb / 1024.0);
    else
        std::printf("  resident after 2 s: not running\n");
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
    QCoreApplication app(argc, argv);
    int count = 100'000;
    QString lettra = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../../host/lettra"));
    const QStringList arguments = QCoreApplication::arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i) == QStringLiteral("--lettra") && i + 1 < arguments.size())
            lettra = arguments.at(++i);
        else
            count = std::max(kPageSize, arguments.at(i).toInt() / kPageSize * kPageSize);
    }
    if (!QFile::exists(lettra)) {
        std::fprintf(stderr, "no client binary at %s (pass --lettra PATH)\n", qPrintable(lettra));
        return 2;
    }

    // Both databases are made and written out before any start, so no start competes with the
    // write-back of a freshly made file; then each home is started three times, in turns, and
    // the median of each figure is reported (the machine is shared: single starts are noisy).
    constexpr int reference = 10'000;
    QTemporaryDir emptyHome;
    auto makeHome = [&](QTemporaryDir &home, int mails) {
        QDir(home.path()).mkpath(QStringLiteral("Documents"));
        QElapsedTimer making;
        making.start();
        makeDatabase(home.filePath(QStringLiteral("Documents/") + QString::fromLatin1(AppDatabase::fileName)), mails);
        std::printf("database: %d cached mails made in %.1f s\n", mails, making.elapsed() / 1000.0);
        std::fflush(stdout);
    };
    QTemporaryDir bigHome;
    QTemporaryDir smallHome;
    makeHome(bigHome, count);
    const bool withReference = count != reference;
    if (withReference)
        makeHome(smallHome, reference);
    ::sync();

    // Every start gets a fresh home with a copy of the database: a client that ran once leaves
    // state behind (its search index, a session it could not refresh) that changes the next
    // start.
    auto startWith = [&](const QTemporaryDir &made, bool withMails) {
        QTemporaryDir home;
        QDir(home.path()).mkpath(QStringLiteral("Documents"));
        if (withMails) {
            const QString name = QStringLiteral("Documents/") + QString::fromLatin1(AppDatabase::fileName);
            QFile::copy(made.filePath(name), home.filePath(name));
            ::sync();
        }
        return start(lettra, home.path(), withMails);
    };
    constexpr int rounds = 3;
    QList<StartFigures> empties;
    QList<StartFigures> bigs;
    QList<StartFigures> smalls;
    for (int round = 0; round < rounds; ++round) {
        empties << startWith(emptyHome, false);
        bigs << startWith(bigHome, true);
        if (withReference)
            smalls << startWith(smallHome, true);
    }
    const StartFigures empty = median(empties);
    const StartFigures cached = median(bigs);
    const std::optional<StartFigures> small = withReference ? std::optional(median(smalls)) : std::nullopt;

    std::printf("median of %d starts each\n", rounds);
    report("no database:", empty);
    std::printf("%d cached mails:\n", count);
    report("", cached);
    if (cached.mailListMs < 0)
        std::printf("  mail list shown: no mail row drawn within 30 s\n");
    if (small) {
        std::printf("%d cached mails:\n", reference);
        report("", *small);
        if (cached.mailListMs > 0 && small->mailListMs > 0) {
            const QString label = count % 1'000'000 == 0 ? QStringLiteral("%1m").arg(count / 1'000'000)
                                  : count % 1'000 == 0   ? QStringLiteral("%1k").arg(count / 1'000)
                                                         : QString::number(count);
            std::printf("scale %s/10k: %.2f\n", qPrintable(label), double(cached.mailListMs) / double(small->mailListMs));
        }
    }
    return empty.firstFrameMs >= 0 && cached.firstFrameMs >= 0 && cached.mailListMs >= 0 ? 0 : 1;
}
