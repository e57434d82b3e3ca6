/*
 * Defines the attachments table's description, row and partial row from one shared column list;
 * the insert form sets just the two key columns, as the others are nullable or have defaults.
 */
#include "core/db/tables/attachments_table.h"

LETTRA_DEFINE_DESCRIPTION(AttachmentsTable::description, "attachments", LETTRA_ATTACHMENTS_COLUMNS, QStringLiteral("profile_id"), QStringLiteral("att_id"))
LETTRA_DEFINE_ROW(DbAttachment, LETTRA_ATTACHMENTS_COLUMNS, AttachmentsTable::description)
LETTRA_DEFINE_COMPANION(AttachmentsCompanion, LETTRA_ATTACHMENTS_COLUMNS, AttachmentsTable::description)

AttachmentsCompanion AttachmentsCompanion::insert(const QString &profileId, qint64 attId)
{
    AttachmentsCompanion row;
    row.profileId = profileId;
    row.attId = attId;
    return row;
}
