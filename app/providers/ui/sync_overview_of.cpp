#include "providers/ui/sync_overview_of.h"

#include "platform/ui/provider_watcher.h"

std::optional<SyncOverview> syncOverviewOfWidget(ProviderWatcher &watcher, const QString &profileId)
{
    return pickSyncOverview(watcher.watch(syncOverviewProvider), profileId);
}
