/*
 * Builds the outbox table's description, row and companion from one column list, so a column added
 * there reaches all three.
 */
#include "core/db/tables/outbox_entries_table.h"

LETTRA_DEFINE_DESCRIPTION(OutboxEntriesTable::description, "outbox_entries", LETTRA_OUTBOX_ENTRIES_COLUMNS, QStringLiteral("id"))
LETTRA_DEFINE_ROW(DbOutboxEntry, LETTRA_OUTBOX_ENTRIES_COLUMNS, OutboxEntriesTable::description)
LETTRA_DEFINE_COMPANION(OutboxEntriesCompanion, LETTRA_OUTBOX_ENTRIES_COLUMNS, OutboxEntriesTable::description)

OutboxEntriesCompanion OutboxEntriesCompanion::insert(const QString &profileId, const QString &payloadJson, const QDateTime &createdAt)
{
    // id stays absent because AUTOINCREMENT assigns it; status and attempts have the list defaults
    // "pending" and 0.
    OutboxEntriesCompanion row;
    row.profileId = profileId;
    row.payloadJson = payloadJson;
    row.createdAt = createdAt;
    return row;
}
