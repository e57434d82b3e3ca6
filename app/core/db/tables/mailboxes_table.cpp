/*
 * Defines the mailboxes table's description and full row, keyed by profile and account together.
 */
#include "core/db/tables/mailboxes_table.h"

LETTRA_DEFINE_DESCRIPTION(MailboxesTable::description, "mailboxes", LETTRA_MAILBOXES_COLUMNS, QStringLiteral("profile_id"), QStringLiteral("account_id"))
LETTRA_DEFINE_ROW(DbMailbox, LETTRA_MAILBOXES_COLUMNS, MailboxesTable::description)
