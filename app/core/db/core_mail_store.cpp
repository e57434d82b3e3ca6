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
    QStringList conditions;
    std::vector<SqlValue> values;
    if (options.profileId) {
        conditions << QStringLiteral("profile_id = ?");
        values.emplace_back(*options.profileId);
    }
    if (afterProfileId) {
        conditions << QStringLiteral("(profile_id > ? OR (profile_id = ? AND email_id > ?))");
        values.emplace_back(*afterProfileId);
        values.emplace_back(*afterProfileId);
        values.emplace_back(afterMailId);
    }
    QString sql = QStringLiteral("SELECT * FROM mails");
    if (!conditions.isEmpty())
        sql += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    sql += QStringLiteral(" ORDER BY profile_id ASC, email_id ASC LIMIT ?");
    values.emplace_back(qint64(limit));
    const bool withContent = options.withContent;
    auto work = _database.database().read(
        [sql, values, withContent](SqliteConnection &c) { return selectMails(c, sql, values, withContent); });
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
