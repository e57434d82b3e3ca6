#pragma once

#include "core/db/mapping/row_macros.h"

// Table compose_pages. The drafts that have a compose page open. draft_id alone forms the key, so it is the row id.
#define LETTRA_COMPOSE_PAGES_COLUMNS(X) \
    X(draftId, draft_id, Integer, false, NoDefault{}, "") \
    X(openedAt, opened_at, Date, false, NoDefault{}, "")

struct DbComposePage;
struct ComposePagesCompanion;

// The table description: name, columns, primary key (draft_id).
struct ComposePagesTable {
    static const TableDescription &description();
    using Row = DbComposePage;
    using Companion = ComposePagesCompanion;
};

// One immutable row; copy it and change fields to make a changed row.
struct DbComposePage {
    LETTRA_COMPOSE_PAGES_COLUMNS(LETTRA_ROW_FIELD)
    LETTRA_ROW_OPERATIONS(DbComposePage)
};
size_t qHash(const DbComposePage &row, size_t seed = 0);

// A partial row: each value absent or present (a present null for nullable columns).
struct ComposePagesCompanion {
    LETTRA_COMPOSE_PAGES_COLUMNS(LETTRA_COMPANION_FIELD)

    // The insert form: required columns given directly, the others left absent.
    static ComposePagesCompanion insert(const QDateTime &openedAt);
    LETTRA_COMPANION_OPERATIONS(ComposePagesCompanion)
};
