#pragma once

#include "core/db/mapping/row_macros.h"

// Table draft_tombstones. One record per synchronised draft deleted here, kept until draft sync has passed it on.
#define LETTRA_DRAFT_TOMBSTONES_COLUMNS(X) \
    X(profileId, profile_id, Text, false, NoDefault{}, "") \
    X(uid, uid, Text, false, NoDefault{}, "") \
    X(rev, rev, Integer, false, NoDefault{}, "") \
    X(deletedAt, deleted_at, Date, false, NoDefault{}, "")

struct DbDraftTombstone;
struct DraftTombstonesCompanion;

// The table description: name, columns, primary key (profile_id, uid).
struct DraftTombstonesTable {
    static const TableDescription &description();
    using Row = DbDraftTombstone;
    using Companion = DraftTombstonesCompanion;
};

// One immutable row; copy it and change fields to make a changed row.
struct DbDraftTombstone {
    LETTRA_DRAFT_TOMBSTONES_COLUMNS(LETTRA_ROW_FIELD)
    LETTRA_ROW_OPERATIONS(DbDraftTombstone)
};
size_t qHash(const DbDraftTombstone &row, size_t seed = 0);

// A partial row: each value absent or present (a present null for nullable columns).
struct DraftTombstonesCompanion {
    LETTRA_DRAFT_TOMBSTONES_COLUMNS(LETTRA_COMPANION_FIELD)
    Value<qint64> rowid;

    // The insert form: required columns given directly, the others left absent.
    static DraftTombstonesCompanion insert(const QString &profileId, const QString &uid, qint64 rev, const QDateTime &deletedAt);
    LETTRA_COMPANION_OPERATIONS(DraftTombstonesCompanion)
};
