/*
 * Hands the roaming host's three profile operations to the database's profile DAO and adds no
 * logic of its own. The DAO is fetched from the database in each call, and its failures reach the
 * awaiting caller.
 */
#include "core/roaming/profile_dao_roam_store.h"

#include "core/db/app_database.h"
#include "core/db/daos/profile_dao.h"

ProfileDaoRoamStore::ProfileDaoRoamStore(std::shared_ptr<AppDatabase> database) : _database(std::move(database))
{
}

QCoro::Task<QList<Profile>> ProfileDaoRoamStore::allProfiles()
{
    // Held by the coroutine itself, so the database outlives the await even when this store is
    // destroyed meanwhile.
    const auto database = _database;
    QList<Profile> profiles = co_await database->profileDao().allProfiles();
    co_return profiles;
}

QCoro::Task<void> ProfileDaoRoamStore::upsertProfile(Profile profile)
{
    const auto database = _database;
    co_await database->profileDao().upsertProfile(std::move(profile));
}

QCoro::Task<void> ProfileDaoRoamStore::updateProfileFields(QString profileId, std::optional<QString> name,
                                                           std::optional<int> colorIndex, std::optional<int> sort)
{
    const auto database = _database;
    ProfileFieldChanges changes;
    changes.name = name;
    changes.colorIndex = colorIndex;
    changes.sort = sort;
    co_await database->profileDao().updateProfileFields(std::move(profileId), changes);
}
