/*
 * Builds the shared helpers on peek() alone, so an implementation supplies just the virtual calls.
 */
#include "instance/runtime_lookup.h"

RuntimeLookup::~RuntimeLookup() = default;

std::shared_ptr<ProfileApis> RuntimeLookup::liveRuntime(const QString &profileId) const
{
    auto runtime = peek(profileId);
    // An unset isDisposed counts as not disposed.
    if (!runtime || (runtime->isDisposed && runtime->isDisposed()))
        return nullptr;
    return runtime;
}

ProfileApisLookup RuntimeLookup::apisLookup() const
{
    const RuntimeLookup *self = this;
    return [self](const QString &profileId) { return self->peek(profileId); };
}

bool isSignedIn(const std::shared_ptr<ProfileApis> &runtime)
{
    // An unset hasToken counts as signed out.
    return runtime && runtime->hasToken && runtime->hasToken();
}
