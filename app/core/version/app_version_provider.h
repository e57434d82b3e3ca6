#pragma once

#include "core/version/app_version.h"
#include "platform/state/provider.h"

// This run's version (loadAppVersion), computed once per application scope.
extern const Provider<AppVersion> appVersionProvider;
