/*
 * Builds the sync states table's description, row and companion from one shared column list.
 */
#include "core/db/tables/sync_states_table.h"

// Both columns form the key, so each scope of a profile keeps its own progress row.
LETTRA_DEFINE_DESCRIPTION(SyncStatesTable::description, "sync_states", LETTRA_SYNC_STATES_COLUMNS, QStringLiteral("profile_id"), QStringLiteral("scope"))
LETTRA_DEFINE_ROW(DbSyncState, LETTRA_SYNC_STATES_COLUMNS, SyncStatesTable::description)
LETTRA_DEFINE_COMPANION(SyncStatesCompanion, LETTRA_SYNC_STATES_COLUMNS, SyncStatesTable::description)

SyncStatesCompanion SyncStatesCompanion::insert(const QString &profileId, const QString &scope)
{
    SyncStatesCompanion row;
    row.profileId = profileId;
    row.scope = scope;
    return row;
}
