#pragma once

#include "addon_service_config.h"
#include "ai/ai_channel_context.h"
#include "proxy/resource_proxy.h"

#include "extension/app_extension.h"
#include "platform/async/stream.h"

#include <QCoro/QCoroTask>

#include <QUrl>

#include <functional>
#include <memory>

class AppExtensionRegistry;
class Clock;
class PreferenceBackend;

namespace tavrin {

class AiChannelSettings;
class AiUsageCounters;
class FirstManagedNotice;
class ManagedPushService;
class TavrinAiTransport;

// The services the add-on forwards to. Whatever the caller does not give, the add-on wires
// itself: the account session, the managed AI channel and managed push always; draft sync,
// roaming and search with the process-wide registry. What is still missing after that (a test
// that gives only what it needs) acts as signed out, switched off and unavailable.
struct AddonServices {
    // Account session.
    std::function<QCoro::Task<void>()> restoreAccount;
    std::function<void()> startKeepAlive;
    std::function<bool()> isSignedIn;
    // Managed AI channel settings.
    std::function<QCoro::Task<void>()> loadAiChannel;
    std::function<bool()> preferByok;
    std::function<bool()> launchPreferByok;
    // Draft sync and roaming: load the switch (true when on), then start in the background.
    std::function<QCoro::Task<bool>()> loadDraftSyncSwitch;
    std::function<void()> startDraftSync;
    // Whether draft sync is switched on now (the panel may change it after start-up); the
    // switch as start-up loaded it when not given.
    std::function<bool()> draftSyncEnabled;
    std::function<QCoro::Task<bool>()> loadRoamSwitch;
    std::function<void()> startRoam;
    std::function<QCoro::Task<void>()> onDraftChanged;
    std::function<QCoro::Task<void>()> onConfigChanged;
    std::function<void(std::optional<QString>, std::optional<QString>)> onComposeClosed;
    std::function<QCoro::Task<void>()> onQuitting;
    std::function<QCoro::Task<std::optional<QString>>(qint64, QString)> draftWarning;
    // The one-time note about the managed channel (managed = the channel serves this run).
    std::function<void(bool managed)> evaluateFirstNotice;
    // Completes once the application attached its mail store and the index is open (or not).
    std::function<QCoro::Task<void>()> startSearch;
    // Managed push.
    std::function<void(bool force)> refreshManagedPush;
    std::function<std::optional<ManagedPushConfig>()> managedPushConfig;
    // The managed AI transport (the single instance), or null.
    std::shared_ptr<AiTransport> managedTransport;
    // The account store whose changes the AI channel views follow (null: they never rebuild).
    std::function<AccountStore *()> accountStore;

    // Stand-ins for everything not given; `registry` supplies the mail store gate of search.
    void fillStandIns(AppExtensionRegistry *registry);
};

// The views the add-on contributes, built by its widget library.
struct AddonViews {
    std::function<QList<ViewBuilder>()> notificationExtras;
    std::function<QList<ViewBuilder>()> securityExtras;
    std::function<QList<ViewBuilder>()> aboutExtras;
    std::function<QList<ViewBuilder>()> composeExtras;
    // The push settings page: the managed panel over the application's own section.
    std::function<ViewBuilder(PushFacade *, ViewBuilder, std::shared_ptr<ManagedPushService>)> pushSettings;
    // The search screen on "/search" and the app bar's search button.
    std::function<QList<ExtensionRoute>()> mailBranchRoutes;
    std::function<QList<ViewBuilder>()> shellActions;
    // The account's locations, settings section and welcome button.
    std::function<QList<ExtensionRoute>()> routes;
    std::function<QList<SettingsSection>()> settingsSections;
    std::function<QList<ViewBuilder>()> welcomeActions;
    // The AI settings' slots; each gets what the add-on knows of its AI channel.
    std::function<ViewBuilder(AiChannelViewsContext)> aiChannelCard;
    std::function<QList<ViewBuilder>(AiChannelViewsContext)> aiUsageExtras;
    std::function<QList<ViewBuilder>(AiChannelViewsContext)> aiNoticeExtras;
    // The eight theme packs, each with its backdrop view.
    std::function<QList<std::shared_ptr<ThemePack>>()> themePacks;
};

// "Tavrin Mail Pro": the add-on's one extension. Every answer forwards to a service or a view
// builder; onBootstrap runs the add-on's start-up in a fixed order.
class TavrinMailPro final : public AppExtension {
public:
    static inline const QString kId = QStringLiteral("ardelon.tavrin_mail.pro");

    // Services not given are wired as described at AddonServices; with the process-wide registry
    // (`registry` null) search is the SearchService, otherwise a stand-in that waits for
    // `registry`'s mail store.
    TavrinMailPro(AddonServiceConfig config, std::shared_ptr<PreferenceBackend> preferences, AddonServices services,
                  AddonViews views, AppExtensionRegistry *registry = nullptr, Clock *clock = nullptr);
    ~TavrinMailPro() override;

    QString id() const override { return kId; }
    std::optional<QString> appDisplayName() const override { return QStringLiteral("Tavrin Mail Pro"); }

    QCoro::Task<void> onBootstrap() override;
    QCoro::Task<void> prepareNotificationPolicy() override;
    bool allowsNotification(const NotificationCandidate &candidate) const override;
    QCoro::Task<void> onDraftChanged() override;
    QCoro::Task<void> onConfigChanged() override;
    QCoro::Task<void> onComposeClosed(std::optional<QString> draftUid, std::optional<QString> profileId) override;
    QCoro::Task<std::optional<QString>> draftWarningFor(qint64 localDraftId, QString profileId) override;
    QCoro::Task<std::optional<ManagedPushConfig>> managedPushConfig() override;
    ViewBuilder pushSettings(PushFacade *facade, ViewBuilder fallback) const override;

    std::shared_ptr<AiTransport> aiTransport() const override;
    ViewBuilder aiChannelCard() const override;
    QList<ViewBuilder> aiUsageExtras() const override;
    QList<ViewBuilder> aiNoticeExtras() const override;
    // What the AI channel views read.
    AiChannelViewsContext aiChannelContext() const;
    bool aiEntryAlwaysVisible() const override { return true; }
    // Draft sync is switched on and an account is signed in.
    bool syncsDrafts() const override;

    bool autoLoadExternalResources() const override;
    std::optional<QString> rewriteExternalResourceUrl(const QString &address) const override;

    QList<ViewBuilder> aboutExtras() const override;
    QList<ViewBuilder> composeExtras() const override;
    QList<ViewBuilder> notificationExtras() const override;
    QList<ViewBuilder> securityExtras() const override;
    QList<ExtensionRoute> mailBranchRoutes() const override;
    QList<std::shared_ptr<ThemePack>> themePacks() const override;
    QList<ViewBuilder> shellActions() const override;
    QList<ExtensionRoute> routes() const override;
    QList<SettingsSection> settingsSections() const override;
    QList<ViewBuilder> welcomeActions() const override;

    // Links handed to the running application (the links channel, the first start's command
    // line). Held until the application's link host listens.
    void deliverExternalUri(const QUrl &uri);
    std::optional<Stream<QUrl>> externalUris() const override;
    // Sign-in redirects go to the sign-in page.
    std::optional<QString> routeForExternalUri(const QUrl &uri) const override;
    void onResumed() override;
    void onPaused() override;
    // Draft sync's last flush (conflict copies and drafts changed since the last push).
    QCoro::Task<void> onQuitting() override;
    // Every resume of the application (the account keep-alive and page listen to it).
    Stream<int> resumed() const { return _resumed.stream(); }
    // Every time the application goes to the background (draft sync flushes).
    Stream<int> paused() const { return _paused.stream(); }

    // Whether the first aiTransport call handed out the managed channel; unset before it.
    std::optional<bool> registeredManaged() const { return _registeredManaged; }
    // The managed push configuration's holder (null when the services supply their own).
    ManagedPushService *managedPush() const { return _push.get(); }
    // The managed AI channel, its settings and this device's usage counters (null when the
    // services supply their own channel).
    const std::shared_ptr<TavrinAiTransport> &aiGateway() const { return _aiGateway; }
    const std::shared_ptr<AiChannelSettings> &aiChannel() const { return _aiChannel; }
    const std::shared_ptr<AiUsageCounters> &aiUsage() const { return _aiUsage; }
    const std::shared_ptr<FirstManagedNotice> &firstManagedNotice() const { return _firstNotice; }
    const AddonServiceConfig &config() const { return _config; }

private:
    AddonServiceConfig _config;
    std::shared_ptr<PreferenceBackend> _preferences;
    AddonServices _services;
    AddonViews _views;
    ResourceProxy _proxy;
    std::shared_ptr<ManagedPushService> _push;
    std::shared_ptr<TavrinAiTransport> _aiGateway;
    std::shared_ptr<AiChannelSettings> _aiChannel;
    std::shared_ptr<AiUsageCounters> _aiUsage;
    std::shared_ptr<FirstManagedNotice> _firstNotice;
    bool _draftSyncOn = false;
    mutable std::optional<bool> _registeredManaged;
    StreamController<QUrl> _externalUris;
    mutable QList<QUrl> _heldLinks;
    StreamController<int> _resumed;
    StreamController<int> _paused;
    // Expires with this object: deferred calls check it before touching it.
    std::shared_ptr<int> _life = std::make_shared<int>(0);
    void wireRoam(Clock *clock);
    void wireAccount(Clock *clock, AppExtensionRegistry *registry);
    void wireDraftSync(Clock *clock);
    bool draftSyncOn() const;
};

} // namespace tavrin
