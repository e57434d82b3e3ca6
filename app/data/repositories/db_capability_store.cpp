/*
 * Forwards the capability store calls to a ProfileDao built on the shared database. Loading and
 * saving copy both pointers into the coroutine, so the store itself may be destroyed while they
 * are suspended.
 */
#include "data/repositories/db_capability_store.h"

#include "core/db/app_database.h"
#include "core/db/daos/profile_dao.h"

// _dao is built from *_database, so the pointer must not be null and must stay declared before
// _dao.
DbCapabilityStore::DbCapabilityStore(std::shared_ptr<AppDatabase> database)
    : _database(std::move(database))
    , _dao(std::make_shared<ProfileDao>(*_database))
{
}

DbCapabilityStore::~DbCapabilityStore() = default;

QCoro::Task<std::optional<InstanceCapabilities>> DbCapabilityStore::loadCapabilities(QString profileId)
{
    auto database = _database; // keeps the connection alive while the read runs
    auto dao = _dao;
    auto reading = dao->loadCapabilities(profileId);
    auto stored = co_await reading;
    co_return stored;
}

QCoro::Task<void> DbCapabilityStore::saveCapabilities(QString profileId, InstanceCapabilities capabilities)
{
    auto database = _database;
    auto dao = _dao;
    auto saving = dao->saveCapabilities(profileId, capabilities);
    co_await saving;
}

Stream<std::optional<InstanceCapabilities>> DbCapabilityStore::watchCapabilities(QString profileId)
{
    return _dao->watchCapabilities(profileId);
}
