/*
 * Ties loadAppVersion to a provider; the Ref goes unused, so the value depends on no other
 * provider.
 */
#include "core/version/app_version_provider.h"

const Provider<AppVersion> appVersionProvider{"appVersion", [](Ref &) { return loadAppVersion(); }};
