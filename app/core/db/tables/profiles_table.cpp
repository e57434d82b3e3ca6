/*
 * Builds the profiles table's description, row and companion from one shared column list.
 */
#include "core/db/tables/profiles_table.h"

LETTRA_DEFINE_DESCRIPTION(ProfilesTable::description, "profiles", LETTRA_PROFILES_COLUMNS, QStringLiteral("id"))
LETTRA_DEFINE_ROW(DbProfile, LETTRA_PROFILES_COLUMNS, ProfilesTable::description)
LETTRA_DEFINE_COMPANION(ProfilesCompanion, LETTRA_PROFILES_COLUMNS, ProfilesTable::description)

ProfilesCompanion ProfilesCompanion::insert(const QString &id, const QString &baseUrl)
{
    // id is a text key without a default, so the caller must supply it.
    ProfilesCompanion row;
    row.id = id;
    row.baseUrl = baseUrl;
    return row;
}
