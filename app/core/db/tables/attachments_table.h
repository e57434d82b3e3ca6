#pragma once

#include "core/db/mapping/row_macros.h"

// Table attachments. One row per attachment; an attachment id is unique within a profile. local_path is NULL until
// the file was downloaded into the attachment cache.
#define LETTRA_ATTACHMENTS_COLUMNS(X) \
    X(profileId, profile_id, Text, false, NoDefault{}, "") \
    X(attId, att_id, Integer, false, NoDefault{}, "") \
    X(emailId, email_id, Integer, false, 0, "") \
    X(key, key, Text, false, QStringLiteral(""), "") \
    X(filename, filename, Text, false, QStringLiteral(""), "") \
    X(mimeType, mime_type, Text, true, NoDefault{}, "") \
    X(size, size, Integer, false, 0, "") \
    X(type, type, Integer, false, 0, "") \
    X(contentId, content_id, Text, true, NoDefault{}, "") \
    X(localPath, local_path, Text, true, NoDefault{}, "") \
    X(downloadedAt, downloaded_at, Date, true, NoDefault{}, "")

struct DbAttachment;
struct AttachmentsCompanion;

// The table description: name, columns, primary key (profile_id, att_id).
struct AttachmentsTable {
    static const TableDescription &description();
    using Row = DbAttachment;
    using Companion = AttachmentsCompanion;
};

// One immutable row; copy it and change fields to make a changed row.
struct DbAttachment {
    LETTRA_ATTACHMENTS_COLUMNS(LETTRA_ROW_FIELD)
    LETTRA_ROW_OPERATIONS(DbAttachment)
};
size_t qHash(const DbAttachment &row, size_t seed = 0);

// A partial row: each value absent or present (a present null for nullable columns).
struct AttachmentsCompanion {
    LETTRA_ATTACHMENTS_COLUMNS(LETTRA_COMPANION_FIELD)
    Value<qint64> rowid;

    // The insert form: required columns given directly, the others left absent.
    static AttachmentsCompanion insert(const QString &profileId, qint64 attId);
    LETTRA_COMPANION_OPERATIONS(AttachmentsCompanion)
};
