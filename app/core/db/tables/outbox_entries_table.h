#pragma once

#include "core/db/mapping/row_macros.h"

// Table outbox_entries. The queue of mails waiting to be sent. status is "pending", "sending", "failed" or "unknown".
// draft_id: the draft a compose page kept the mail in after its send failed and left it here
// (the page sends through the entry; the draft goes when the entry is sent).
#define LETTRA_OUTBOX_ENTRIES_COLUMNS(X) \
    X(id, id, Integer, false, NoDefault{}, "PRIMARY KEY AUTOINCREMENT") \
    X(profileId, profile_id, Text, false, NoDefault{}, "") \
    X(payloadJson, payload_json, Text, false, NoDefault{}, "") \
    X(status, status, Text, false, QStringLiteral("pending"), "") \
    X(attempts, attempts, Integer, false, 0, "") \
    X(lastError, last_error, Text, true, NoDefault{}, "") \
    X(scheduledAt, scheduled_at, Date, true, NoDefault{}, "") \
    X(createdAt, created_at, Date, false, NoDefault{}, "") \
    X(lastAttemptAt, last_attempt_at, Date, true, NoDefault{}, "") \
    X(draftId, draft_id, Integer, true, NoDefault{}, "")

struct DbOutboxEntry;
struct OutboxEntriesCompanion;

// The table description: name, columns, primary key (id).
struct OutboxEntriesTable {
    static const TableDescription &description();
    using Row = DbOutboxEntry;
    using Companion = OutboxEntriesCompanion;
};

// One immutable row; copy it and change fields to make a changed row.
struct DbOutboxEntry {
    LETTRA_OUTBOX_ENTRIES_COLUMNS(LETTRA_ROW_FIELD)
    LETTRA_ROW_OPERATIONS(DbOutboxEntry)
};
size_t qHash(const DbOutboxEntry &row, size_t seed = 0);

// A partial row: each value absent or present (a present null for nullable columns).
struct OutboxEntriesCompanion {
    LETTRA_OUTBOX_ENTRIES_COLUMNS(LETTRA_COMPANION_FIELD)

    // The insert form: required columns given directly, the others left absent.
    static OutboxEntriesCompanion insert(const QString &profileId, const QString &payloadJson, const QDateTime &createdAt);
    LETTRA_COMPANION_OPERATIONS(OutboxEntriesCompanion)
};
