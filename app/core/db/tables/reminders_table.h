#pragma once

#include "core/db/mapping/row_macros.h"

// Table reminders. Reminders set on mails; a reminder is pending while fired_at is NULL.
#define LETTRA_REMINDERS_COLUMNS(X) \
    X(id, id, Integer, false, NoDefault{}, "PRIMARY KEY AUTOINCREMENT") \
    X(profileId, profile_id, Text, false, NoDefault{}, "") \
    X(emailId, email_id, Integer, false, NoDefault{}, "") \
    X(subject, subject, Text, false, QStringLiteral(""), "") \
    X(sender, sender, Text, false, QStringLiteral(""), "") \
    X(remindAt, remind_at, Date, false, NoDefault{}, "") \
    X(createdAt, created_at, Date, false, NoDefault{}, "") \
    X(firedAt, fired_at, Date, true, NoDefault{}, "")

struct DbReminder;
struct RemindersCompanion;

// The table description: name, columns, primary key (id).
struct RemindersTable {
    static const TableDescription &description();
    using Row = DbReminder;
    using Companion = RemindersCompanion;
};

// One immutable row; copy it and change fields to make a changed row.
struct DbReminder {
    LETTRA_REMINDERS_COLUMNS(LETTRA_ROW_FIELD)
    LETTRA_ROW_OPERATIONS(DbReminder)
};
size_t qHash(const DbReminder &row, size_t seed = 0);

// A partial row: each value absent or present (a present null for nullable columns).
struct RemindersCompanion {
    LETTRA_REMINDERS_COLUMNS(LETTRA_COMPANION_FIELD)

    // The insert form: required columns given directly, the others left absent.
    static RemindersCompanion insert(const QString &profileId, qint64 emailId, const QDateTime &remindAt, const QDateTime &createdAt);
    LETTRA_COMPANION_OPERATIONS(RemindersCompanion)
};
