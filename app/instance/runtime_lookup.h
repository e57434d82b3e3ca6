#pragma once

#include "data/api/profile_apis.h"

#include <QString>

#include <memory>

// What the repositories use of the runtime registry: looking up a profile's runtime without
// creating one, and the two bookkeeping calls of a sign-in and a sign-out. The registry
// implements it; tests hand the repositories a small double.
class RuntimeLookup {
public:
    virtual ~RuntimeLookup();

    // The runtime the registry holds for the profile (its endpoints and token state), or null.
    // Never creates one. A runtime that has been disposed may be returned; callers treat it as
    // missing (see liveRuntime).
    virtual std::shared_ptr<ProfileApis> peek(const QString &profileId) const = 0;
    // Forgets that the profile needed a new sign-in; called right after a new token is stored.
    virtual void clearNeedsLogin(const QString &profileId) = 0;
    // Removes the profile's runtime and disposes it (its requests are cancelled).
    virtual void discard(const QString &profileId) = 0;

    // The runtime when the registry holds one that has not been disposed, else null.
    std::shared_ptr<ProfileApis> liveRuntime(const QString &profileId) const;
    // peek() as the lookup function of ConfigRepository. The registry must outlive it.
    ProfileApisLookup apisLookup() const;
};

// A live runtime whose token memory holds a non-empty sign-in token.
bool isSignedIn(const std::shared_ptr<ProfileApis> &runtime);
