/*
 * Fills a table of functions through which the application gets the add-on's widgets, routes and
 * settings sections. Filling it builds no widget: the entries run later, when called, and several
 * return builders that in turn wait for a parent. What they need from the arguments is captured by
 * value, so the table can outlive the call that made it.
 */
#include "ui/addon_views.h"

#include "account/ui/account_page.h"
#include "account/ui/sso_login_page.h"
#include "ai/ui/ai_channel_views.h"
#include "dnd/ui/dnd_block.h"
#include "push/ui/managed_push_panel.h"
#include "roam/roam_service.h"
#include "roam/ui/roam_section.h"
#include "ui/about_brand_card.h"
#include "proxy/ui/proxy_block.h"
#include "search/ui/search_screen.h"
#include "sync/ui/draft_sync_panel.h"
#include "themes/ui/pack_backdrop.h"

#include <QVBoxLayout>

namespace tavrin {

AddonViews addonViews(const AddonServiceConfig &config, std::shared_ptr<PreferenceBackend> preferences)
{
    AddonViews views;
    // Both lambdas hold the shared pointer, so the backend lives as long as this entry or a
    // builder taken from it.
    views.notificationExtras = [preferences] {
        return QList<ViewBuilder>{[preferences](QWidget *parent) { return new DndBlock(preferences, parent); }};
    };
    // Read once here, so the lambdas keep no reference to config; a later change to it does not
    // reach the block.
    const QString proxyAddress = config.proxyBaseAddress();
    views.securityExtras = [proxyAddress] {
        return QList<ViewBuilder>{[proxyAddress](QWidget *parent) { return new ProxyBlock(proxyAddress, parent); }};
    };
    views.themePacks = [] { return themePacksWithBackdrops(); };
    views.aboutExtras = [] {
        return QList<ViewBuilder>{[](QWidget *parent) {
            auto *holder = new QWidget(parent);
            auto *layout = new QVBoxLayout(holder);
            layout->setContentsMargins(16, 4, 16, 0);
            // The card is made without a parent; the layout hands it to holder, which then owns
            // it.
            layout->addWidget(new AboutBrandCard());
            return holder;
        }};
    };
    views.composeExtras = [] { return draftSyncExtras(); };
    views.mailBranchRoutes = [] { return searchRoutes(); };
    views.shellActions = [] { return searchShellActions(); };
    views.routes = [] {
        return QList<ExtensionRoute>{
            {QStringLiteral("/account/login"),
             [](const QVariantMap &params, QWidget *parent) {
                 return new SsoLoginPage(SsoLoginPage::Args::fromParams(params), nullptr, {}, parent);
             }},
            {QStringLiteral("/account"),
             [](const QVariantMap &, QWidget *parent) { return new AccountPage(AccountPanelContext::defaults(), parent); }},
        };
    };
    views.settingsSections = [] {
        // QLocale() is the default locale at the time of the call, so sections requested after a
        // language change get the new one.
        QList<SettingsSection> sections{accountSection(QLocale())};
        // Roaming's section, right after the account's, once the add-on's start-up set up the service.
        if (RoamService::isConfigured())
            sections.append(roamSection(QLocale()));
        return sections;
    };
    views.welcomeActions = [] {
        return QList<ViewBuilder>{[](QWidget *parent) { return new AccountWelcomeAction(nullptr, parent); }};
    };
    views.pushSettings = [](PushFacade *facade, ViewBuilder fallback, std::shared_ptr<ManagedPushService> service) -> ViewBuilder {
        // The facade is held as a plain pointer and must outlive the returned builder; the service
        // is kept alive by it.
        return [facade, fallback, service](QWidget *parent) { return new ManagedPushPanel(facade, fallback, service, parent); };
    };
    views.aiChannelCard = [](AiChannelViewsContext context) { return buildAiChannelCard(context); };
    views.aiUsageExtras = [](AiChannelViewsContext context) { return buildAiUsageExtras(context); };
    views.aiNoticeExtras = [](AiChannelViewsContext context) { return buildAiNoticeExtras(context); };
    return views;
}

} // namespace tavrin
