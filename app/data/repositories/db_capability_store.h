#pragma once

#include "data/repositories/capability_store.h"

#include <memory>

class AppDatabase;
class ProfileDao;

// The capability records in the local database (the capabilities table, one row per profile).
class DbCapabilityStore : public CapabilityStore {
public:
    explicit DbCapabilityStore(std::shared_ptr<AppDatabase> database);
    ~DbCapabilityStore() override;

    QCoro::Task<std::optional<InstanceCapabilities>> loadCapabilities(QString profileId) override;
    QCoro::Task<void> saveCapabilities(QString profileId, InstanceCapabilities capabilities) override;
    Stream<std::optional<InstanceCapabilities>> watchCapabilities(QString profileId) override;

private:
    std::shared_ptr<AppDatabase> _database;
    std::shared_ptr<ProfileDao> _dao;
};
