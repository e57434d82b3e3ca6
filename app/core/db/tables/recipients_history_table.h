#pragma once

#include "core/db/mapping/row_macros.h"

// Table recipients_history. The addresses each profile has written to, for recipient suggestions. use_count starts at 1.
#define LETTRA_RECIPIENTS_HISTORY_COLUMNS(X) \
    X(profileId, profile_id, Text, false, NoDefault{}, "") \
    X(address, address, Text, false, NoDefault{}, "") \
    X(name, name, Text, false, QStringLiteral(""), "") \
    X(usedAt, used_at, Date, true, NoDefault{}, "") \
    X(useCount, use_count, Integer, false, 1, "")

struct DbRecipientHistory;
struct RecipientsHistoryCompanion;

// The table description: name, columns, primary key (profile_id, address).
struct RecipientsHistoryTable {
    static const TableDescription &description();
    using Row = DbRecipientHistory;
    using Companion = RecipientsHistoryCompanion;
};

// One immutable row; copy it and change fields to make a changed row.
struct DbRecipientHistory {
    LETTRA_RECIPIENTS_HISTORY_COLUMNS(LETTRA_ROW_FIELD)
    LETTRA_ROW_OPERATIONS(DbRecipientHistory)
};
size_t qHash(const DbRecipientHistory &row, size_t seed = 0);

// A partial row: each value absent or present (a present null for nullable columns).
struct RecipientsHistoryCompanion {
    LETTRA_RECIPIENTS_HISTORY_COLUMNS(LETTRA_COMPANION_FIELD)
    Value<qint64> rowid;

    // The insert form: required columns given directly, the others left absent.
    static RecipientsHistoryCompanion insert(const QString &profileId, const QString &address);
    LETTRA_COMPANION_OPERATIONS(RecipientsHistoryCompanion)
};
