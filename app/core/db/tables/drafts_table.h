#pragma once

#include "core/db/mapping/row_macros.h"

// Table drafts. The local drafts. content holds the editor document as JSON text; uid is unique among drafts
// whose uid is not empty (index drafts_uid_unique).
#define LETTRA_DRAFTS_COLUMNS(X) \
    X(id, id, Integer, false, NoDefault{}, "PRIMARY KEY AUTOINCREMENT") \
    X(profileId, profile_id, Text, false, NoDefault{}, "") \
    X(accountEmail, account_email, Text, false, QStringLiteral(""), "") \
    X(recipientsJson, recipients_json, Text, false, QStringLiteral(""), "") \
    X(subject, subject, Text, false, QStringLiteral(""), "") \
    X(content, content, Text, false, QStringLiteral(""), "") \
    X(attachmentPathsJson, attachment_paths_json, Text, false, QStringLiteral("[]"), "") \
    X(updatedAt, updated_at, Date, false, NoDefault{}, "") \
    X(uid, uid, Text, false, QStringLiteral(""), "") \
    X(rev, rev, Integer, false, 1, "")

struct DbDraft;
struct DraftsCompanion;

// The table description: name, columns, primary key (id).
struct DraftsTable {
    static const TableDescription &description();
    using Row = DbDraft;
    using Companion = DraftsCompanion;
};

// One immutable row; copy it and change fields to make a changed row.
struct DbDraft {
    LETTRA_DRAFTS_COLUMNS(LETTRA_ROW_FIELD)
    LETTRA_ROW_OPERATIONS(DbDraft)
};
size_t qHash(const DbDraft &row, size_t seed = 0);

// A partial row: each value absent or present (a present null for nullable columns).
struct DraftsCompanion {
    LETTRA_DRAFTS_COLUMNS(LETTRA_COMPANION_FIELD)

    // The insert form: required columns given directly, the others left absent.
    static DraftsCompanion insert(const QString &profileId, const QDateTime &updatedAt);
    // A copy with uid and rev replaced and every other value kept.
    DraftsCompanion withUidAndRev(const QString &uid, qint64 rev) const;
    LETTRA_COMPANION_OPERATIONS(DraftsCompanion)
};
