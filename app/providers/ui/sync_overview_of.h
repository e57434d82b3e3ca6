#pragma once

#include "providers/sync_providers.h"

#include <QString>

#include <optional>

class ProviderWatcher;

// The profile's row of the sync overview, watched by the screen's watcher (the screen refreshes
// with the overview); none while it loads or without a row.
std::optional<SyncOverview> syncOverviewOfWidget(ProviderWatcher &watcher, const QString &profileId);
