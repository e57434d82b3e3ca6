#pragma once

#include "core/db/mapping/row_macros.h"

// Table mailboxes. The mailbox accounts of each profile. latest_email_time keeps the server's text as sent.
#define LETTRA_MAILBOXES_COLUMNS(X) \
    X(profileId, profile_id, Text, false, NoDefault{}, "") \
    X(accountId, account_id, Integer, false, NoDefault{}, "") \
    X(email, email, Text, false, QStringLiteral(""), "") \
    X(name, name, Text, false, QStringLiteral(""), "") \
    X(status, status, Integer, false, 0, "") \
    X(allReceive, all_receive, Integer, false, 0, "") \
    X(sort, sort, Integer, false, 0, "") \
    X(latestEmailTime, latest_email_time, Text, true, NoDefault{}, "") \
    X(syncedAt, synced_at, Date, true, NoDefault{}, "")

struct DbMailbox;

// The table description: name, columns, primary key (profile_id, account_id).
struct MailboxesTable {
    static const TableDescription &description();
    using Row = DbMailbox;
};

// One immutable row; copy it and change fields to make a changed row.
struct DbMailbox {
    LETTRA_MAILBOXES_COLUMNS(LETTRA_ROW_FIELD)
    LETTRA_ROW_OPERATIONS(DbMailbox)
};
size_t qHash(const DbMailbox &row, size_t seed = 0);
