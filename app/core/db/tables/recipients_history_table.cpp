/*
 * Builds the recipients history table's description, row and companion from one shared column
 * list.
 */
#include "core/db/tables/recipients_history_table.h"

// The key is the pair of columns, so the same address can have one row under each profile.
LETTRA_DEFINE_DESCRIPTION(RecipientsHistoryTable::description, "recipients_history", LETTRA_RECIPIENTS_HISTORY_COLUMNS, QStringLiteral("profile_id"), QStringLiteral("address"))
LETTRA_DEFINE_ROW(DbRecipientHistory, LETTRA_RECIPIENTS_HISTORY_COLUMNS, RecipientsHistoryTable::description)
LETTRA_DEFINE_COMPANION(RecipientsHistoryCompanion, LETTRA_RECIPIENTS_HISTORY_COLUMNS, RecipientsHistoryTable::description)

RecipientsHistoryCompanion RecipientsHistoryCompanion::insert(const QString &profileId, const QString &address)
{
    RecipientsHistoryCompanion row;
    row.profileId = profileId;
    row.address = address;
    return row;
}
