#pragma once

#include "core/db/mapping/row_macros.h"

// Table capabilities. The probed feature set of each profile, as the JSON text of InstanceCapabilities. The profile id
// "__probe__" is reserved for the connection test of the add-instance page.
#define LETTRA_CAPABILITIES_COLUMNS(X) \
    X(profileId, profile_id, Text, false, NoDefault{}, "") \
    X(payload, payload, Text, false, NoDefault{}, "") \
    X(probedAt, probed_at, Date, true, NoDefault{}, "")

struct DbCapability;

// The table description: name, columns, primary key (profile_id).
struct CapabilitiesTable {
    static const TableDescription &description();
    using Row = DbCapability;
};

// One immutable row; copy it and change fields to make a changed row.
struct DbCapability {
    LETTRA_CAPABILITIES_COLUMNS(LETTRA_ROW_FIELD)
    LETTRA_ROW_OPERATIONS(DbCapability)
};
size_t qHash(const DbCapability &row, size_t seed = 0);
