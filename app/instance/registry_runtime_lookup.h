/*
 * Adapts the runtime registry to the interface the repositories use, by holding it and forwarding
 * calls.
 */
#pragma once

#include "instance/runtime_lookup.h"

#include <memory>

class RuntimeRegistry;

// The runtime registry as the repositories look it up.
class RegistryRuntimeLookup final : public RuntimeLookup {
public:
    explicit RegistryRuntimeLookup(std::shared_ptr<RuntimeRegistry> registry);
    ~RegistryRuntimeLookup() override;

    std::shared_ptr<ProfileApis> peek(const QString &profileId) const override;
    void clearNeedsLogin(const QString &profileId) override;
    void discard(const QString &profileId) override;

private:
    // Shared, so the registry lives as long as this object; may be null.
    std::shared_ptr<RuntimeRegistry> _registry;
};
