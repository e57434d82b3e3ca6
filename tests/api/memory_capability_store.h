#pragma once

#include "data/repositories/capability_store.h"

#include <QHash>

// Capability records kept in memory, for tests of the repositories above the store.
class MemoryCapabilityStore : public CapabilityStore {
public:
    QCoro::Task<std::optional<InstanceCapabilities>> loadCapabilities(QString profileId) override;
    QCoro::Task<void> saveCapabilities(QString profileId, InstanceCapabilities capabilities) override;
    Stream<std::optional<InstanceCapabilities>> watchCapabilities(QString profileId) override;

    int saves = 0;
    QHash<QString, InstanceCapabilities> records;

private:
    StreamController<std::optional<InstanceCapabilities>> _changes;
};
