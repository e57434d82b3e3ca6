/*
 * Defines the capabilities table's description and full row from one column list, without a
 * partial row.
 */
#include "core/db/tables/capabilities_table.h"

LETTRA_DEFINE_DESCRIPTION(CapabilitiesTable::description, "capabilities", LETTRA_CAPABILITIES_COLUMNS, QStringLiteral("profile_id"))
LETTRA_DEFINE_ROW(DbCapability, LETTRA_CAPABILITIES_COLUMNS, CapabilitiesTable::description)
