#include "ui/addon_views.h"

#include "dnd/ui/dnd_block.h"
#include "proxy/ui/proxy_block.h"

namespace tavrin {

AddonViews addonViews(const AddonServiceConfig &config, std::shared_ptr<PreferenceBackend> preferences)
{
    AddonViews views;
    views.notificationExtras = [preferences] {
        return QList<ViewBuilder>{[preferences](QWidget *parent) { return new DndBlock(preferences, parent); }};
    };
    const QString proxyAddress = config.proxyBaseAddress();
    views.securityExtras = [proxyAddress] {
        return QList<ViewBuilder>{[proxyAddress](QWidget *parent) { return new ProxyBlock(proxyAddress, parent); }};
    };
    return views;
}

} // namespace tavrin
