/*
 * Builds the reminders table's description, row and companion from one shared column list.
 */
#include "core/db/tables/reminders_table.h"

LETTRA_DEFINE_DESCRIPTION(RemindersTable::description, "reminders", LETTRA_REMINDERS_COLUMNS, QStringLiteral("id"))
LETTRA_DEFINE_ROW(DbReminder, LETTRA_REMINDERS_COLUMNS, RemindersTable::description)
LETTRA_DEFINE_COMPANION(RemindersCompanion, LETTRA_REMINDERS_COLUMNS, RemindersTable::description)

RemindersCompanion RemindersCompanion::insert(const QString &profileId, qint64 emailId, const QDateTime &remindAt, const QDateTime &createdAt)
{
    // firedAt stays absent, so a new reminder counts as pending; subject and sender have
    // empty-string defaults in the list.
    RemindersCompanion row;
    row.profileId = profileId;
    row.emailId = emailId;
    row.remindAt = remindAt;
    row.createdAt = createdAt;
    return row;
}
