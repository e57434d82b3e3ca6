#pragma once

#include "core/db/mapping/row_macros.h"

// Table profiles. One row per server instance the user added (the shared Profile, field for field).
#define LETTRA_PROFILES_COLUMNS(X) \
    X(id, id, Text, false, NoDefault{}, "") \
    X(baseUrl, base_url, Text, false, NoDefault{}, "") \
    X(name, name, Text, false, QStringLiteral(""), "") \
    X(email, email, Text, false, QStringLiteral(""), "") \
    X(serverTitle, server_title, Text, false, QStringLiteral(""), "") \
    X(userName, user_name, Text, false, QStringLiteral(""), "") \
    X(userId, user_id, Integer, false, 0, "") \
    X(ossBase, oss_base, Text, false, QStringLiteral(""), "") \
    X(sort, sort, Integer, false, 0, "") \
    X(colorIndex, color_index, Integer, false, 0, "") \
    X(needsLogin, needs_login, Boolean, false, false, "") \
    X(lastSyncAt, last_sync_at, Date, true, NoDefault{}, "") \
    X(createdAt, created_at, Date, true, NoDefault{}, "") \
    X(lastActiveAt, last_active_at, Date, true, NoDefault{}, "")

struct DbProfile;
struct ProfilesCompanion;

// The table description: name, columns, primary key (id).
struct ProfilesTable {
    static const TableDescription &description();
    using Row = DbProfile;
    using Companion = ProfilesCompanion;
};

// One immutable row; copy it and change fields to make a changed row.
struct DbProfile {
    LETTRA_PROFILES_COLUMNS(LETTRA_ROW_FIELD)
    LETTRA_ROW_OPERATIONS(DbProfile)
};
size_t qHash(const DbProfile &row, size_t seed = 0);

// A partial row: each value absent or present (a present null for nullable columns).
struct ProfilesCompanion {
    LETTRA_PROFILES_COLUMNS(LETTRA_COMPANION_FIELD)
    Value<qint64> rowid;

    // The insert form: required columns given directly, the others left absent.
    static ProfilesCompanion insert(const QString &id, const QString &baseUrl);
    LETTRA_COMPANION_OPERATIONS(ProfilesCompanion)
};
