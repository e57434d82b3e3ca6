/*
 * Defines the description, row and partial row of draft_tombstones from one column list. The
 * insert form takes all four columns, because each is NOT NULL without a default and the integrity
 * check would reject a gap.
 */
#include "core/db/tables/draft_tombstones_table.h"

LETTRA_DEFINE_DESCRIPTION(DraftTombstonesTable::description, "draft_tombstones", LETTRA_DRAFT_TOMBSTONES_COLUMNS, QStringLiteral("profile_id"), QStringLiteral("uid"))
LETTRA_DEFINE_ROW(DbDraftTombstone, LETTRA_DRAFT_TOMBSTONES_COLUMNS, DraftTombstonesTable::description)
LETTRA_DEFINE_COMPANION(DraftTombstonesCompanion, LETTRA_DRAFT_TOMBSTONES_COLUMNS, DraftTombstonesTable::description)

DraftTombstonesCompanion DraftTombstonesCompanion::insert(const QString &profileId, const QString &uid, qint64 rev, const QDateTime &deletedAt)
{
    DraftTombstonesCompanion row;
    row.profileId = profileId;
    row.uid = uid;
    row.rev = rev;
    row.deletedAt = deletedAt;
    return row;
}
