// Starts the client (offscreen, in a fresh home) and reports the time to the first frame of
// the main window and its resident memory 2 s after the start: once with an empty home, once
// with a database of cached mails made here (one signed-in instance, 100,000 mails by default),
// where it also reports the time until the mail list draws its first row.
// Usage: bench_startup [mail count] [--lettra PATH]
#include "core/db/app_database.h"
#include "core/db/daos/mail_dao.h"
#include "core/db/daos/profile_dao.h"

#include "platform/async/wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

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

void makeDatabase(const QString &path, int count)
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
    for (int first = 0; first < count; first += kPageSize)
        syncWait(db.mailDao().upsertPage(makePage(first, 1), now), 60000);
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

void report(const char *label, const StartFigures &figures)
{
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

    QTemporaryDir emptyHome;
    const StartFigures empty = start(lettra, emptyHome.path(), false);

    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral("Documents"));
    QElapsedTimer making;
    making.start();
    makeDatabase(home.filePath(QStringLiteral("Documents/") + QString::fromLatin1(AppDatabase::fileName)), count);
    std::printf("database: %d cached mails made in %.1f s\n", count, making.elapsed() / 1000.0);
    const StartFigures cached = start(lettra, home.path(), true);

    report("fresh home, no database:", empty);
    report("fresh home, cached mails:", cached);
    if (cached.mailListMs < 0)
        std::printf("  mail list shown: no mail row drawn within 30 s\n");
    return empty.firstFrameMs >= 0 && cached.firstFrameMs >= 0 && cached.mailListMs >= 0 ? 0 : 1;
}
