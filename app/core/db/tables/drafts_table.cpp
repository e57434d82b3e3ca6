/*
 * Defines the description, row and partial row of drafts; the insert form leaves id to the
 * auto-increment key.
 */
#include "core/db/tables/drafts_table.h"

LETTRA_DEFINE_DESCRIPTION(DraftsTable::description, "drafts", LETTRA_DRAFTS_COLUMNS, QStringLiteral("id"))
LETTRA_DEFINE_ROW(DbDraft, LETTRA_DRAFTS_COLUMNS, DraftsTable::description)
LETTRA_DEFINE_COMPANION(DraftsCompanion, LETTRA_DRAFTS_COLUMNS, DraftsTable::description)

DraftsCompanion DraftsCompanion::insert(const QString &profileId, const QDateTime &updatedAt)
{
    DraftsCompanion row;
    row.profileId = profileId;
    row.updatedAt = updatedAt;
    return row;
}

DraftsCompanion DraftsCompanion::withUidAndRev(const QString &uid, qint64 rev) const
{
    // Values absent here stay absent in the copy, so an upsert still leaves those columns alone.
    DraftsCompanion copy = *this;
    copy.uid = uid;
    copy.rev = rev;
    return copy;
}
