/*
 * Stores reminders and tracks whether they have fired. `fired_at` carries that state: due selects
 * rows where it is null, and markFired fills it, which takes the reminder out of later due
 * results.
 */
#include "core/db/daos/reminder_dao.h"

#include "core/db/app_database.h"
#include "core/db/daos/dao_rows.h"
#include "core/db/mapping/table_writer.h"

#include "platform/sqlite/database.h"

ReminderDao::ReminderDao(AppDatabase &database) : _db(database.database()) {}

QCoro::Task<qint64> ReminderDao::insert(QString profileId, qint64 emailId, QString subject, QString sender,
                                        QDateTime remindAt, QDateTime createdAt)
{
    // The four arguments go in through the factory; subject and sender are set separately
    // afterwards.
    auto row = RemindersCompanion::insert(profileId, emailId, remindAt, createdAt);
    row.subject = subject;
    row.sender = sender;
    return _db.write([row](SqliteConnection &c) { return table_writer::insert(c, row); });
}

QCoro::Task<QList<DbReminder>> ReminderDao::forMail(QString profileId, qint64 emailId)
{
    return _db.read([profileId, emailId](SqliteConnection &c) {
        return dao_rows::all<DbReminder>(c, QStringLiteral("SELECT * FROM reminders WHERE profile_id = ? AND email_id = ?"),
                                         profileId, emailId);
    });
}

QCoro::Task<QList<DbReminder>> ReminderDao::due(QDateTime time)
{
    // Converted by toSqlValue so the bound time has a form SQL can compare with the column.
    const SqlValue at = toSqlValue(time);
    return _db.read([at](SqliteConnection &c) {
        return dao_rows::all<DbReminder>(
            c, QStringLiteral("SELECT * FROM reminders WHERE remind_at <= ? AND fired_at IS NULL ORDER BY remind_at ASC"),
            at);
    });
}

QCoro::Task<int> ReminderDao::markFired(qint64 reminderId, QDateTime time)
{
    const SqlValue at = toSqlValue(time);
    return _db.write([reminderId, at](SqliteConnection &c) {
        // The null test keeps the first firing time: a second call for the same id changes 0 rows,
        // which tells the caller that the reminder had already fired.
        return c.execute(QStringLiteral("UPDATE reminders SET fired_at = ? WHERE id = ? AND fired_at IS NULL"), at,
                         reminderId);
    });
}
