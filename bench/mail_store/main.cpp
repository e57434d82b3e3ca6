// Stores 100,000 mails in pages of 50 through MailDao::upsertPage and, in the same run, the
// same rows through a plain prepared INSERT (one transaction per page), and reports mails per
// second for both. Usage: bench_mail_store [mail count]
#include "core/db/app_database.h"
#include "core/db/daos/mail_dao.h"
#include "core/db/mappers.h"

#include "platform/async/wait.h"
#include "platform/sqlite/sqlite_connection.h"
#include "platform/sqlite/transaction.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int kPageSize = 50;

QList<MailRow> makePage(int first)
{
    QList<MailRow> page;
    for (int i = first; i < first + kPageSize; ++i) {
        MailRow row;
        row.profileId = QStringLiteral("bench-profile");
        row.emailId = i;
        row.accountId = 1 + i % 3;
        row.mailboxEmail = QStringLiteral("box%1@example.com").arg(i % 3);
        row.sendEmail = QStringLiteral("sender%1@example.com").arg(i % 97);
        row.name = QStringLiteral("Sender %1").arg(i % 97);
        row.subject = QStringLiteral("Quarterly report number %1 with some words").arg(i);
        row.toEmail = row.mailboxEmail.value();
        row.recipient = {Recipient{row.toEmail, QStringLiteral("Me")}};
        row.message = QStringLiteral("A short preview of the mail body for row %1").arg(i);
        row.createTime = QDateTime::fromSecsSinceEpoch(1'700'000'000 + i, Qt::UTC);
        row.starKnown = true;
        page << row;
    }
    return page;
}

double plainInsert(const QString &path, int count, const QDateTime &cachedAt)
{
    SqliteConnection c(path);
    c.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
    c.exec(QStringLiteral("PRAGMA busy_timeout = 5000"));
    AppDatabase::onCreate(c);
    QElapsedTimer timer;
    timer.start();
    for (int first = 0; first < count; first += kPageSize) {
        const QList<MailRow> page = makePage(first);
        Transaction transaction(c);
        for (const auto &row : page) {
            const DbMail mail = mailToDb(row, cachedAt);
            const ColumnValues values = mail.columnValues();
            QStringList names;
            QStringList marks;
            for (const auto &entry : values) {
                names << QString::fromLatin1(entry.first);
                marks << QStringLiteral("?");
            }
            Statement &insert = c.prepareCached(QStringLiteral("INSERT INTO mails (") + names.join(QLatin1Char(',')) +
                                                QStringLiteral(") VALUES (") + marks.join(QLatin1Char(',')) + QLatin1Char(')'));
            int index = 1;
            for (const auto &entry : values)
                insert.bind(index++, entry.second);
            insert.execute();
        }
        transaction.commit();
    }
    return count * 1000.0 / std::max<qint64>(1, timer.elapsed());
}

double throughDao(const QString &path, int count, const QDateTime &cachedAt)
{
    AppDatabase db(path);
    MailDao &dao = db.mailDao();
    syncWait(db.database().open());
    QElapsedTimer timer;
    timer.start();
    for (int first = 0; first < count; first += kPageSize)
        syncWait(dao.upsertPage(makePage(first), cachedAt));
    return count * 1000.0 / std::max<qint64>(1, timer.elapsed());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(kPageSize, QString::fromLocal8Bit(argv[1]).toInt()) : 100'000;
    QTemporaryDir dir;
    const QDateTime cachedAt = QDateTime::currentDateTimeUtc();
    const double plain = plainInsert(dir.filePath(QStringLiteral("plain.sqlite")), count, cachedAt);
    const double dao = throughDao(dir.filePath(QStringLiteral("dao.sqlite")), count, cachedAt);
    std::printf("mails: %d in pages of %d\n", count, kPageSize);
    std::printf("plain insert:      %10.0f mails/s\n", plain);
    std::printf("MailDao.upsertPage: %9.0f mails/s (%.2fx the plain time)\n", dao, plain / dao);
    return 0;
}
