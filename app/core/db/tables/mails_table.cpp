/*
 * Defines the description, row and partial row of mails; the insert form sets the two key columns,
 * and the others are nullable or have defaults.
 */
#include "core/db/tables/mails_table.h"

LETTRA_DEFINE_DESCRIPTION(MailsTable::description, "mails", LETTRA_MAILS_COLUMNS, QStringLiteral("profile_id"), QStringLiteral("email_id"))
LETTRA_DEFINE_ROW(DbMail, LETTRA_MAILS_COLUMNS, MailsTable::description)
LETTRA_DEFINE_COMPANION(MailsCompanion, LETTRA_MAILS_COLUMNS, MailsTable::description)

MailsCompanion MailsCompanion::insert(const QString &profileId, qint64 emailId)
{
    MailsCompanion row;
    row.profileId = profileId;
    row.emailId = emailId;
    return row;
}
