// Stores 100,000 mails in pages of 50, one transaction per page, three ways in the same run
// and on the same schema and pragmas: a bare sqlite3 loop (the baseline), the plain path of
// our layer (table_writer inserts of the row records) and MailDao::upsertPage. Reports mails
// per second and each path's share of the baseline. Rows are made before the timing.
// Usage: bench_mail_store [mail count]
#include "raw_insert.h"

#include "core/db/app_database.h"
#include "core/db/daos/mail_dao.h"
#include "core/db/mappers.h"
#include "core/db/mapping/table_writer.h"

#include "platform/async/wait.h"
#include "platform/sqlite/sqlite_connection.h"
#include "platform/sqlite/transaction.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Also the smallest run and the rounding step for the mail count in main, so every page is full.
constexpr int kPageSize = 50;

// Builds the mails with ids first to first + 49, so a call with 50 gives 50 to 99. Every field
// comes from the index, which makes the rows the same on every run.
QList<MailRow> makePage(int first)
{
    QList<MailRow> page;
    for (int i = first; i < first + kPageSize; ++i) {
        MailRow row;
        row.profileId = QStringLiteral("bench-profile");
        row.emailId = i;
        // The account and the mailbox address use the same remainder, so account 1 always goes
        // with box0, 2 with box1 and 3 with box2.
        row.accountId = 1 + i % 3;
        row.mailboxEmail = QStringLiteral("box%1@example.com").arg(i % 3);
        row.sendEmail = QStringLiteral("sender%1@example.com").arg(i % 97);
        row.name = QStringLiteral("Sender %1").arg(i % 97);
        row.subject = QStringLiteral("Quarterly report number %1 with some words").arg(i);
        // Needs mailboxEmail set above; the recipient below then copies this address, so the order
        // of these lines matters.
        row.toEmail = row.mailboxEmail.value();
        row.recipient = {Recipient{row.toEmail, QStringLiteral("Me")}};
        row.message = QStringLiteral("A short preview of the mail body for row %1").arg(i);
        row.createTime = QDateTime::fromSecsSinceEpoch(1'700'000'000 + i, Qt::UTC);
        row.starKnown = true;
        page << row;
    }
    return page;
}

// Elapsed time is in milliseconds: 100,000 mails in 2,000 ms give 50,000 per second. The floor of
// 1 ms avoids a division by zero on very short runs.
double perSecond(int count, const QElapsedTimer &timer) { return count * 1000.0 / std::max<qint64>(1, timer.elapsed()); }

// Gets rows already turned into DbMail, so that mapping is not part of the measured time; neither
// is opening the file or creating the schema.
double plainInsert(const QString &path, const QList<QList<DbMail>> &pages, int count)
{
    SqliteConnection c(path);
    createLikeTheClient(c);
    QElapsedTimer timer;
    timer.start();
    for (const auto &page : pages) {
        Transaction transaction(c);
        for (const auto &mail : page)
            table_writer::insert(c, mail);
        transaction.commit();
    }
    return perSecond(count, timer);
}

// Takes the pages by value because each one is moved into upsertPage. The rows go in as MailRow,
// not DbMail as in plainInsert.
double throughDao(const QString &path, QList<QList<MailRow>> pages, int count, const QDateTime &cachedAt)
{
    AppDatabase db(path);
    MailDao &dao = db.mailDao();
    // Waits for the open to finish before the timer starts, so its cost stays out of the rate.
    syncWait(db.database().open());
    QElapsedTimer timer;
    timer.start();
    for (auto &page : pages)
        syncWait(dao.upsertPage(std::move(page), cachedAt));
    return perSecond(count, timer);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int requested = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100'000;
    // Integer division rounds down to whole pages: 1234 becomes 1200. Anything below 50, including
    // an argument that is not a number (read as 0), becomes 50.
    const int count = std::max(kPageSize, requested / kPageSize * kPageSize);
    QTemporaryDir dir;
    const QDateTime cachedAt = QDateTime::currentDateTimeUtc();

    QList<QList<MailRow>> pages;
    QList<QList<DbMail>> dbPages;
    QList<DbMail> all;
    for (int first = 0; first < count; first += kPageSize) {
        pages << makePage(first);
        QList<DbMail> dbPage;
        for (const auto &row : pages.last())
            dbPage << mailToDb(row, cachedAt);
        // Must come before the move on the next line, which gives dbPage away.
        all << dbPage;
        dbPages << std::move(dbPage);
    }
    const RawRows raw = rawRowsOf(all);
    all.clear();

    // Each path writes a database file of its own, so none starts with rows left by another.
    const double rawRate = rawInsert(dir.filePath(QStringLiteral("raw.sqlite")), raw, kPageSize);
    const double plain = plainInsert(dir.filePath(QStringLiteral("plain.sqlite")), dbPages, count);
    const double dao = throughDao(dir.filePath(QStringLiteral("dao.sqlite")), std::move(pages), count, cachedAt);
    std::printf("mails: %d in pages of %d\n", count, kPageSize);
    std::printf("raw: %.0f mails/s\n", rawRate);
    std::printf("plain: %.0f mails/s (%.0f%% of raw)\n", plain, 100.0 * plain / rawRate);
    std::printf("upsertPage: %.0f mails/s (%.0f%% of raw)\n", dao, 100.0 * dao / rawRate);
    return 0;
}
