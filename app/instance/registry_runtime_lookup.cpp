/*
 * Forwards each lookup call to the registry; without one, peek() answers null and the other two
 * calls do nothing.
 */
#include "instance/registry_runtime_lookup.h"

#include "instance/runtime_registry.h"

RegistryRuntimeLookup::RegistryRuntimeLookup(std::shared_ptr<RuntimeRegistry> registry)
    : _registry(std::move(registry))
{
}

RegistryRuntimeLookup::~RegistryRuntimeLookup() = default;

std::shared_ptr<ProfileApis> RegistryRuntimeLookup::peek(const QString &profileId) const
{
    // Null also stands for a profile without a runtime; callers cannot tell them apart.
    return _registry ? _registry->peek(profileId) : nullptr;
}

void RegistryRuntimeLookup::clearNeedsLogin(const QString &profileId)
{
    if (_registry)
        _registry->clearNeedsLogin(profileId);
}

void RegistryRuntimeLookup::discard(const QString &profileId)
{
    if (_registry)
        _registry->discard(profileId);
}
