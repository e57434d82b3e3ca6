#pragma once

#include "core/db/mapping/row_macros.h"

// Table sync_states. The progress of each sync scope of a profile ("all:type:<t>" or "mailbox:<id>:type:<t>").
#define LETTRA_SYNC_STATES_COLUMNS(X) \
    X(profileId, profile_id, Text, false, NoDefault{}, "") \
    X(scope, scope, Text, false, NoDefault{}, "") \
    X(cursorEmailId, cursor_email_id, Integer, false, 0, "") \
    X(oldestEmailId, oldest_email_id, Integer, false, 0, "") \
    X(remoteTotal, remote_total, Integer, false, 0, "") \
    X(remoteTotalAt, remote_total_at, Date, true, NoDefault{}, "") \
    X(backfillDone, backfill_done, Boolean, false, false, "") \
    X(lastSyncAt, last_sync_at, Date, true, NoDefault{}, "") \
    X(failCount, fail_count, Integer, false, 0, "") \
    X(lastError, last_error, Text, true, NoDefault{}, "")

struct DbSyncState;
struct SyncStatesCompanion;

// The table description: name, columns, primary key (profile_id, scope).
struct SyncStatesTable {
    static const TableDescription &description();
    using Row = DbSyncState;
    using Companion = SyncStatesCompanion;
};

// One immutable row; copy it and change fields to make a changed row.
struct DbSyncState {
    LETTRA_SYNC_STATES_COLUMNS(LETTRA_ROW_FIELD)
    LETTRA_ROW_OPERATIONS(DbSyncState)
};
size_t qHash(const DbSyncState &row, size_t seed = 0);

// A partial row: each value absent or present (a present null for nullable columns).
struct SyncStatesCompanion {
    LETTRA_SYNC_STATES_COLUMNS(LETTRA_COMPANION_FIELD)
    Value<qint64> rowid;

    // The insert form: required columns given directly, the others left absent.
    static SyncStatesCompanion insert(const QString &profileId, const QString &scope);
    LETTRA_COMPANION_OPERATIONS(SyncStatesCompanion)
};
