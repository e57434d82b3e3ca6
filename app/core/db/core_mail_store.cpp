#include "core/db/core_mail_store.h"

#include "core/db/app_database.h"
#include "core/db/mail_store_events.h"
#include "core/db/mapping/column.h"
#include "core/db/tables/mails_table.h"

#include "platform/sqlite/database.h"
#include "platform/sqlite/sqlite_connection.h"

#include <QStringList>

#include <vector>

namespace {

LocalMail localMailOf(const DbMail &row, bool withContent)
{
    LocalMail mail;
    mail.profileId = row.profileId;
    mail.emailId = row.emailId;
    mail.type = int(row.type);
    mail.unread = int(row.unread);
    mail.sendEmail = row.sendEmail;
    mail.name = row.name;
    mail.subject = row.subject;
    mail.toEmail = row.toEmail;
    mail.toName = row.toName;
    mail.mailboxEmail = row.mailboxEmail;
    mail.code = row.code;
    if (withContent) {
        mail.text = row.bodyText;
        mail.content = row.content;
    }
    mail.full = row.hasFullBody;
    mail.createTime = row.createTime;
    return mail;
}

QList<LocalMail> selectMails(SqliteConnection &c, const QString &sql, const std::vector<SqlValue> &values, bool withContent)
{
    Statement statement = c.prepare(sql);
    int index = 1;
    for (const auto &value : values)
        statement.bind(index++, value);
    QList<LocalMail> mails;
    while (statement.step())
        mails << localMailOf(DbMail::fromRow(statement), withContent);
    return mails;
}

} // namespace

namespace coreMailStoreSql {

std::optional<MailQuerySql> pageAfter(qint64 afterMailId, const std::optional<QString> &afterProfileId, int limit,
                                      const std::optional<QString> &profileId)
{
    // Every form reads along the primary key (profile_id, email_id) from the cursor on, so a page
    // costs its own rows wherever it starts. The cursor is written as one row value: SQLite seeks
    // to it, where "profile_id > ? OR (profile_id = ? AND email_id > ?)" narrows by the profile
    // alone and steps past every earlier mail of it.
    MailQuerySql query;
    query.sql = QStringLiteral("SELECT * FROM mails");
    if (profileId) {
        query.sql += QStringLiteral(" WHERE profile_id = ?");
        query.values.emplace_back(*profileId);
        if (afterProfileId) {
            // One profile after a cursor: within it from the cursor's mail on when the cursor is in
            // that profile, all of it when the cursor's profile sorts before it, none when after.
            // Text compares as SQLite's binary collation does: by the bytes of the UTF-8 form.
            const QByteArray wanted = profileId->toUtf8();
            const QByteArray cursor = afterProfileId->toUtf8();
            if (wanted < cursor)
                return std::nullopt;
            if (wanted == cursor) {
                query.sql += QStringLiteral(" AND email_id > ?");
                query.values.emplace_back(afterMailId);
            }
        }
    } else if (afterProfileId) {
        query.sql += QStringLiteral(" WHERE (profile_id, email_id) > (?, ?)");
        query.values.emplace_back(*afterProfileId);
        query.values.emplace_back(afterMailId);
    }
    query.sql += QStringLiteral(" ORDER BY profile_id ASC, email_id ASC LIMIT ?");
    query.values.emplace_back(qint64(limit));
    return query;
}

QString profileIds()
{
    // From one profile id to the next along the primary key: a few index seeks per profile, never
    // a walk over its mails.
    return QStringLiteral("WITH RECURSIVE ids(id) AS (SELECT min(profile_id) FROM mails "
                          "UNION ALL SELECT (SELECT min(profile_id) FROM mails WHERE profile_id > ids.id) FROM ids "
                          "WHERE ids.id IS NOT NULL) "
                          "SELECT id FROM ids WHERE id IS NOT NULL");
}

QString mailCount()
{
    // The counts kept by triggers with every write to mails: a few rows per profile.
    return QStringLiteral("SELECT coalesce(sum(n), 0) FROM mail_counts WHERE profile_id = ?");
}

} // namespace coreMailStoreSql

CoreMailStore::CoreMailStore(AppDatabase &database) : _database(database) {}

QCoro::Task<QSet<qint64>> CoreMailStore::existingEmailIds(QString profileId, QList<qint64> mailIds)
{
    if (mailIds.isEmpty())
        co_return QSet<qint64>();
    // Named before awaiting: g++ 12 destroys temporaries of a co_await operand twice.
    auto work = _database.database().read([profileId, mailIds](SqliteConnection &c) {
        QSet<qint64> found;
        constexpr qsizetype chunk = 500;
        for (qsizetype start = 0; start < mailIds.size(); start += chunk) {
            const QList<qint64> part = mailIds.mid(start, chunk);
            QStringList marks;
            for (qsizetype i = 0; i < part.size(); ++i)
                marks << QStringLiteral("?");
            Statement statement = c.prepare(QStringLiteral("SELECT email_id FROM mails WHERE profile_id = ? AND email_id IN (") +
                                            marks.join(QStringLiteral(", ")) + QLatin1Char(')'));
            statement.bind(1, profileId);
            int index = 2;
            for (qint64 id : part)
                statement.bind(index++, id);
            while (statement.step())
                found.insert(statement.column<qint64>(0));
        }
        return found;
    });
    co_return co_await work;
}

QCoro::Task<QList<LocalMail>> CoreMailStore::pageAfter(qint64 afterMailId, std::optional<QString> afterProfileId, int limit,
                                                      MailPageOptions options)
{
    const std::optional<MailQuerySql> query = coreMailStoreSql::pageAfter(afterMailId, afterProfileId, limit, options.profileId);
    if (!query)
        co_return QList<LocalMail>();
    const bool withContent = options.withContent;
    auto work = _database.database().read(
        [query, withContent](SqliteConnection &c) { return selectMails(c, query->sql, query->values, withContent); });
    co_return co_await work;
}

QCoro::Task<QStringList> CoreMailStore::profileIds()
{
    auto work = _database.database().read([](SqliteConnection &c) {
        QStringList ids;
        Statement statement = c.prepare(coreMailStoreSql::profileIds());
        while (statement.step())
            ids << statement.column<QString>(0);
        return ids;
    });
    co_return co_await work;
}

QCoro::Task<std::optional<qint64>> CoreMailStore::mailCount(QString profileId)
{
    auto work = _database.database().read([profileId](SqliteConnection &c) {
        Statement statement = c.prepare(coreMailStoreSql::mailCount());
        statement.bind(1, profileId);
        return statement.step() ? std::optional<qint64>(statement.column<qint64>(0)) : std::optional<qint64>(0);
    });
    co_return co_await work;
}

QCoro::Task<QList<LocalMail>> CoreMailStore::updatedSince(QDateTime time)
{
    const std::vector<SqlValue> values{toSqlValue(time)};
    auto work = _database.database().read([values](SqliteConnection &c) {
        return selectMails(c, QStringLiteral("SELECT * FROM mails WHERE cached_at > ? ORDER BY cached_at ASC"), values, true);
    });
    co_return co_await work;
}

Stream<MailStoreEvent> CoreMailStore::changes() const { return mailStoreChanges(); }
