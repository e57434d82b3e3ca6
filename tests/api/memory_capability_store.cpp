/*
 * Keeps capability records in a hash for tests: a save counts itself, stores the record and
 * announces it to watchers, and a load reads it back.
 */
#include "memory_capability_store.h"

QCoro::Task<std::optional<InstanceCapabilities>> MemoryCapabilityStore::loadCapabilities(QString profileId)
{
    if (!records.contains(profileId))
        co_return std::nullopt;
    co_return records.value(profileId);
}

QCoro::Task<void> MemoryCapabilityStore::saveCapabilities(QString profileId, InstanceCapabilities capabilities)
{
    ++saves;
    records.insert(profileId, capabilities);
    _changes.add(capabilities);
    co_return;
}

// The profile id is ignored: a watcher hears the saves of every profile.
Stream<std::optional<InstanceCapabilities>> MemoryCapabilityStore::watchCapabilities(QString)
{
    return _changes.stream();
}
