/*
 * Defines the description, row and partial row of compose_pages; the insert form leaves draft_id
 * absent, so SQLite assigns it from the row id unless the caller sets it.
 */
#include "core/db/tables/compose_pages_table.h"

LETTRA_DEFINE_DESCRIPTION(ComposePagesTable::description, "compose_pages", LETTRA_COMPOSE_PAGES_COLUMNS, QStringLiteral("draft_id"))
LETTRA_DEFINE_ROW(DbComposePage, LETTRA_COMPOSE_PAGES_COLUMNS, ComposePagesTable::description)
LETTRA_DEFINE_COMPANION(ComposePagesCompanion, LETTRA_COMPOSE_PAGES_COLUMNS, ComposePagesTable::description)

ComposePagesCompanion ComposePagesCompanion::insert(const QDateTime &openedAt)
{
    ComposePagesCompanion row;
    row.openedAt = openedAt;
    return row;
}
