#include "tavrin_mail_pro.h"

#include "ai/ai_channel_settings.h"
#include "ai/ai_usage.h"
#include "ai/first_managed_notice.h"
#include "ai/tavrin_ai_transport.h"
#include "account/account_store.h"
#include "account/io_sso_http_client.h"
#include "account/sso_login_flow.h"
#include "dnd/dnd_rules.h"
#include "push/managed_push_service.h"
#include "roam/roam_service.h"
#include "roam/roam_settings.h"
#include "search/search_service.h"
#include "sync/draft_sync_service.h"
#include "sync/draft_sync_settings.h"

#include "extension/app_extension_registry.h"
#include "platform/async/clock.h"
#include "platform/async/post.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"
#include "platform/stores/preference_backend.h"

namespace tavrin {

void AddonServices::fillStandIns(AppExtensionRegistry *registry)
{
    if (!restoreAccount)
        restoreAccount = []() -> QCoro::Task<void> { co_return; };
    if (!startKeepAlive)
        startKeepAlive = [] {};
    if (!isSignedIn)
        isSignedIn = [] { return false; };
    if (!loadAiChannel)
        loadAiChannel = []() -> QCoro::Task<void> { co_return; };
    if (!preferByok)
        preferByok = [] { return false; };
    if (!launchPreferByok)
        launchPreferByok = [] { return false; };
    if (!loadDraftSyncSwitch)
        loadDraftSyncSwitch = []() -> QCoro::Task<bool> { co_return false; };
    if (!startDraftSync)
        startDraftSync = [] {};
    if (!loadRoamSwitch)
        loadRoamSwitch = []() -> QCoro::Task<bool> { co_return false; };
    if (!startRoam)
        startRoam = [] {};
    if (!onDraftChanged)
        onDraftChanged = []() -> QCoro::Task<void> { co_return; };
    if (!onConfigChanged)
        onConfigChanged = []() -> QCoro::Task<void> { co_return; };
    if (!onComposeClosed)
        onComposeClosed = [](std::optional<QString>, std::optional<QString>) {};
    if (!onQuitting)
        onQuitting = []() -> QCoro::Task<void> { co_return; };
    if (!draftWarning)
        draftWarning = [](qint64, QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    if (!evaluateFirstNotice)
        evaluateFirstNotice = [](bool) {};
    // Even without a search service this step waits for the mail store, so what follows it in
    // onBootstrap() keeps its place. The captured pointer lives in the std::function, which has to
    // stay in place until the task ends.
    if (!startSearch)
        startSearch = [registry]() -> QCoro::Task<void> {
            if (registry) {
                auto ready = registry->mailStoreReady();
                co_await std::move(ready);
            }
        };
    if (!refreshManagedPush)
        refreshManagedPush = [](bool) {};
    if (!managedPushConfig)
        managedPushConfig = [] { return std::optional<ManagedPushConfig>(); };
}

// The parameters have been moved from by the time the body runs, so it must use the members
// instead. _proxy is built from _config, which therefore has to stay declared before it in the
// class.
TavrinMailPro::TavrinMailPro(AddonServiceConfig config, std::shared_ptr<PreferenceBackend> preferences,
                             AddonServices services, AddonViews views, AppExtensionRegistry *registry, Clock *clock)
    : _config(std::move(config)), _preferences(std::move(preferences)), _services(std::move(services)),
      _views(std::move(views)), _proxy(ResourceProxy::atBase(_config.proxyBaseAddress()))
{
    if (!_services.refreshManagedPush && !_services.managedPushConfig) {
        ManagedPushService::Options options;
        options.config = _config;
        options.preferences = _preferences;
        options.clock = clock;
        _push = std::make_shared<ManagedPushService>(std::move(options));
        // The table holds the service weakly: once it is released, a refresh does nothing and the
        // configuration comes back empty.
        std::weak_ptr<ManagedPushService> push = _push;
        _services.refreshManagedPush = [push](bool force) {
            if (auto service = push.lock())
                startDetached(service->refresh(force));
        };
        _services.managedPushConfig = [push] {
            auto service = push.lock();
            return service ? service->currentConfig() : std::nullopt;
        };
    }
    // Settings, counters and transport are wired as one unit. preferByok and launchPreferByok are
    // set along with them, so that both read the same settings object that loadAiChannel loads.
    if (!_services.managedTransport && !_services.loadAiChannel) {
        _aiChannel = std::make_shared<AiChannelSettings>(_preferences);
        _aiUsage = std::make_shared<AiUsageCounters>(_preferences, clock ? *clock : Clock::system());
        TavrinAiTransport::Options options;
        options.config = _config;
        options.preferences = _preferences;
        options.clock = clock;
        options.usage = _aiUsage;
        // Captures nothing and looks the store up when called, so it does not depend on the life
        // of this add-on. A store that is already signed out is left alone.
        options.endSession = []() -> QCoro::Task<void> {
            AccountStore &accounts = AccountStore::instance();
            if (!accounts.isSignedIn())
                co_return;
            auto clearing = accounts.clearSession();
            co_await std::move(clearing);
        };
        _aiGateway = std::make_shared<TavrinAiTransport>(std::move(options));
        _services.managedTransport = _aiGateway;
        std::weak_ptr<AiChannelSettings> channel = _aiChannel;
        _services.loadAiChannel = [channel]() -> QCoro::Task<void> {
            if (auto settings = channel.lock())
                settings->load();
            // Nothing is awaited here; the co_return is what makes this lambda a coroutine of the
            // type the table asks for.
            co_return;
        };
        _services.preferByok = [channel] {
            // Settings that are gone count as no preference, so the answer is false.
            auto settings = channel.lock();
            return settings && settings->preferByok();
        };
        _services.launchPreferByok = [channel] {
            auto settings = channel.lock();
            return settings && settings->launchPreferByok();
        };
    }
    if (!_services.evaluateFirstNotice) {
        _firstNotice = std::make_shared<FirstManagedNotice>(_preferences);
        std::weak_ptr<FirstManagedNotice> notice = _firstNotice;
        // Start-up goes on while it reads.
        _services.evaluateFirstNotice = [notice](bool managed) {
            // The shared pointer is passed as a parameter and so copied into the coroutine frame,
            // which keeps the notice alive until the evaluation ends, even if the add-on goes
            // first.
            if (auto held = notice.lock())
                startDetached([](std::shared_ptr<FirstManagedNotice> note, bool inEffect) -> QCoro::Task<void> {
                    auto evaluating = note->evaluate(inEffect);
                    co_await std::move(evaluating);
                }(held, managed));
        };
    }
    // The process-wide services are wired only for the process-wide registry.
    AppExtensionRegistry *const hub = registry ? registry : &AppExtensionRegistry::instance();
    const bool processWide = hub == &AppExtensionRegistry::instance();
    if (!_services.startSearch && processWide)
        _services.startSearch = [] { return SearchService::instance().start(); };
    // Not tied to the registry: wireAccount() configures the process-wide account store in any
    // case, so a caller that must leave that store alone has to supply restoreAccount.
    if (!_services.restoreAccount)
        wireAccount(clock, hub);
    if (!_services.loadDraftSyncSwitch && processWide)
        wireDraftSync(clock);
    // Comes after wireAccount() because roaming is given the account store that is configured
    // there.
    if (!_services.loadRoamSwitch && !_services.startRoam && processWide)
        wireRoam(clock);
    _services.fillStandIns(hub);
    // The proxy settings are static, so they need their backend before onBootstrap() loads them.
    ProxySettings::setBackend(_preferences);
}

void TavrinMailPro::wireAccount(Clock *clock, AppExtensionRegistry *registry)
{
    // The process-wide account store and sign-in flow, over this add-on's service and provider.
    const SsoClient client(SsoConfig::forService(_config),
                           std::make_shared<IoSsoHttpClient>(clock, _config.trustedCertificates), clock);
    // Configured before the sign-in flow below, which takes the address of this instance.
    AccountStore::configure(AccountStore::Options{PlatformSecretStore(), _preferences, clock, client});
    SsoApi::Options api;
    api.baseAddress = _config.baseAddress;
    api.trustedCertificates = _config.trustedCertificates;
    api.clock = clock;
    // A function rather than a value, so the locale is read at the time it is asked for.
    api.locale = [] { return QLocale(); };
    SsoLoginFlow::Options flow{SsoClient(SsoConfig::forService(_config),
                                         std::make_shared<IoSsoHttpClient>(clock, _config.trustedCertificates), clock),
                               std::make_shared<SsoApi>(std::move(api))};
    flow.accounts = &AccountStore::instance();
    // After a sign-in: managed push (forced), the core's push sync, then draft sync when on.
    flow.afterSignIn = [this, life = std::weak_ptr<int>(_life), registry] {
        // The flow is process-wide and can outlast this add-on, so the life token is tested before
        // `this` is used.
        if (life.expired())
            return;
        _services.refreshManagedPush(true);
        // The empty handler drops a failure of the push sync; the sign-in stands either way.
        startDetached(registry->requestPushSync(), [](std::exception_ptr) {});
        if (draftSyncOn())
            _services.startDraftSync();
    };
    SsoLoginFlow::configure(std::move(flow));
    _services.restoreAccount = []() -> QCoro::Task<void> {
        auto restoring = AccountStore::instance().restore();
        co_await std::move(restoring);
    };
    // The keep-alive listens to this object's resume stream, which onResumed() feeds.
    _services.startKeepAlive = [this] { AccountStore::instance().startKeepAlive(resumed()); };
    _services.isSignedIn = [] { return AccountStore::instance().isSignedIn(); };
    _services.accountStore = [] { return &AccountStore::instance(); };
}

void TavrinMailPro::wireDraftSync(Clock *clock)
{
    // The process-wide draft sync over this add-on's service and preferences; it hears every
    // resume and pause of the application and follows the signed-in account.
    DraftSyncSettings::setBackend(_preferences);
    DraftSyncService::Options options;
    options.config = _config;
    options.clock = clock;
    options.resumed = resumed();
    options.paused = paused();
    DraftSyncService::configureInstance(std::move(options));
    // The load is awaited first, so that the value returned is the one from the preferences rather
    // than an earlier state.
    _services.loadDraftSyncSwitch = []() -> QCoro::Task<bool> {
        auto loading = DraftSyncSettings::load();
        co_await loading;
        co_return DraftSyncSettings::enabled();
    };
    _services.draftSyncEnabled = [] { return DraftSyncSettings::enabled(); };
    // Detached, so neither start-up nor a sign-in waits for the service to come up.
    _services.startDraftSync = [] { startDetached(DraftSyncService::instance().ensureStarted()); };
    _services.onDraftChanged = [] { return DraftSyncService::instance().onDraftChanged(); };
    _services.onComposeClosed = [](std::optional<QString> uid, std::optional<QString> profileId) {
        DraftSyncService::instance().onComposeClosed(std::move(uid), std::move(profileId));
    };
    _services.draftWarning = [](qint64 localDraftId, QString profileId) {
        return DraftSyncService::instance().draftWarning(localDraftId, std::move(profileId));
    };
    _services.onQuitting = [] { return DraftSyncService::instance().onQuitting(); };
}

bool TavrinMailPro::draftSyncOn() const
{
    // The live switch wins when there is one. If start-up loaded false and the user then switches
    // sync on, the wired function answers true while _draftSyncOn stays false.
    return _services.draftSyncEnabled ? _services.draftSyncEnabled() : _draftSyncOn;
}

void TavrinMailPro::wireRoam(Clock *clock)
{
    // The process-wide roaming service over this add-on's service, account and preferences.
    if (!RoamService::isConfigured()) {
        // A service that is already configured keeps its own settings, registry and streams; only
        // the table entries below are then set.
        RoamService::Options options;
        options.settings = std::make_shared<RoamSettings>(_preferences);
        options.accounts = &AccountStore::instance();
        options.config = _config;
        options.clock = clock;
        options.registry = &AppExtensionRegistry::instance();
        options.resumed = resumed();
        RoamService::configure(std::move(options));
    }
    _services.loadRoamSwitch = []() -> QCoro::Task<bool> {
        RoamSettings &settings = RoamService::instance().settings();
        // A switch that cannot be read counts as off. Left uncaught, the exception would end
        // onBootstrap() before search and managed push are reached.
        try {
            settings.load();
        } catch (const std::exception &error) {
            DebugLog::write(QStringLiteral("配置漫游开关读取失败，按默认（关闭）处理：") + QString::fromUtf8(error.what()));
            co_return false;
        }
        co_return settings.enabled();
    };
    _services.startRoam = [] { startDetached(RoamService::instance().ensureStarted()); };
    _services.onConfigChanged = []() -> QCoro::Task<void> {
        auto forwarding = RoamService::instance().onConfigChanged();
        co_await std::move(forwarding);
    };
}

// Releasing _life along with the other members is what makes the deferred calls that hold a weak
// copy return early.
TavrinMailPro::~TavrinMailPro() = default;

// Each step finishes before the next begins, except for the work that the start functions detach.
// An exception that leaves a step ends the sequence, and the steps after it do not run.
QCoro::Task<void> TavrinMailPro::onBootstrap()
{
    auto restoring = _services.restoreAccount();
    co_await std::move(restoring);
    _services.startKeepAlive();
    auto preparing = prepareNotificationPolicy();
    co_await std::move(preparing);
    auto proxy = ProxySettings::load();
    co_await std::move(proxy);
    auto channel = _services.loadAiChannel();
    co_await std::move(channel);
    auto draftSwitch = _services.loadDraftSyncSwitch();
    // Kept as the start-up value for draftWarningFor(), and for draftSyncOn() when the services
    // give no live switch.
    _draftSyncOn = co_await std::move(draftSwitch);
    if (_draftSyncOn)
        _services.startDraftSync();
    auto roamSwitch = _services.loadRoamSwitch();
    if (co_await std::move(roamSwitch))
        _services.startRoam();
    // Needs both the restored session and the loaded channel settings. Signed in with
    // launchPreferByok() false gives true; signed out gives false and the preference is not asked.
    _services.evaluateFirstNotice(_services.isSignedIn() && !_services.launchPreferByok());
    auto search = _services.startSearch();
    co_await std::move(search);
    // Not forced, unlike the refresh after a sign-in, and reached only once the search step has
    // completed.
    _services.refreshManagedPush(false);
}

// Puts the stored rules into the cache that allowsNotification() reads. A missing preference store
// is turned into an exception so that it shares the path of a failed read.
QCoro::Task<void> TavrinMailPro::prepareNotificationPolicy()
{
    try {
        if (!_preferences)
            throw std::runtime_error("no preference store");
        DndRulesCache::set(DndRulesStore(_preferences).read());
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("免打扰规则读取失败，本轮按「没有规则」处理：") + QString::fromUtf8(error.what()));
        // Replaces whatever was cached, so older rules do not stay in force after a failed read.
        DndRulesCache::set(DndRules());
    }
    co_return;
}

bool TavrinMailPro::allowsNotification(const NotificationCandidate &candidate) const
{
    // Reads only the cache, never the store, so saved rules take effect here once they have been
    // put into it.
    return !DndRulesCache::current().blocks(candidate.hasCode, candidate.sender);
}

QCoro::Task<void> TavrinMailPro::onDraftChanged()
{
    auto forwarded = _services.onDraftChanged();
    co_await std::move(forwarded);
}

QCoro::Task<void> TavrinMailPro::onConfigChanged()
{
    auto forwarded = _services.onConfigChanged();
    co_await std::move(forwarded);
}

QCoro::Task<void> TavrinMailPro::onComposeClosed(std::optional<QString> draftUid, std::optional<QString> profileId)
{
    _services.onComposeClosed(std::move(draftUid), std::move(profileId));
    co_return;
}

QCoro::Task<std::optional<QString>> TavrinMailPro::draftWarningFor(qint64 localDraftId, QString profileId)
{
    if (!_draftSyncOn) // the switch as loaded at start
        co_return std::nullopt;
    auto warning = _services.draftWarning(localDraftId, std::move(profileId));
    co_return co_await std::move(warning);
}

QCoro::Task<std::optional<ManagedPushConfig>> TavrinMailPro::managedPushConfig()
{
    co_return _services.managedPushConfig();
}

ViewBuilder TavrinMailPro::pushSettings(PushFacade *facade, ViewBuilder fallback) const
{
    // The managed page needs both a builder and the add-on's own push service; otherwise the
    // application's section is returned unchanged.
    if (!_views.pushSettings || !_push)
        return fallback;
    return _views.pushSettings(facade, std::move(fallback), _push);
}

std::shared_ptr<AiTransport> TavrinMailPro::aiTransport() const
{
    // The managed channel signs with the device identity only a sign-in creates; the first
    // answer decides the run's AI path.
    const bool managed = _services.isSignedIn() && !_services.preferByok();
    // Written by the first call only. If that call finds the user signed out, false stays
    // recorded; a call after a sign-in can return the transport, yet noteRegistered() still
    // receives false.
    if (!_registeredManaged)
        _registeredManaged = managed;
    if (_aiChannel)
        _aiChannel->noteRegistered(*_registeredManaged);
    return managed ? _services.managedTransport : nullptr;
}

// Channel, gateway and usage are null when the services brought their own channel. isSignedIn is
// passed as a function so views can ask again later, while the account store is looked up now.
AiChannelViewsContext TavrinMailPro::aiChannelContext() const
{
    AiChannelViewsContext context;
    context.channel = _aiChannel;
    context.gateway = _aiGateway;
    context.usage = _aiUsage;
    context.notice = _firstNotice;
    context.isSignedIn = _services.isSignedIn;
    context.account = _services.accountStore ? _services.accountStore() : nullptr;
    return context;
}

ViewBuilder TavrinMailPro::aiChannelCard() const
{
    return _views.aiChannelCard ? _views.aiChannelCard(aiChannelContext()) : ViewBuilder{};
}

QList<ViewBuilder> TavrinMailPro::aiUsageExtras() const
{
    return _views.aiUsageExtras ? _views.aiUsageExtras(aiChannelContext()) : QList<ViewBuilder>{};
}

QList<ViewBuilder> TavrinMailPro::aiNoticeExtras() const
{
    return _views.aiNoticeExtras ? _views.aiNoticeExtras(aiChannelContext()) : QList<ViewBuilder>{};
}

// Asked anew on each call, so the answer follows the switch and the session during the run.
bool TavrinMailPro::syncsDrafts() const
{
    return draftSyncOn() && _services.isSignedIn && _services.isSignedIn();
}

bool TavrinMailPro::autoLoadExternalResources() const
{
    // Reads the static proxy settings, which onBootstrap() loads from the preferences.
    return ProxySettings::autoLoad();
}

std::optional<QString> TavrinMailPro::rewriteExternalResourceUrl(const QString &address) const
{
    // With the add-on present every loaded remote resource goes through the proxy, signed in
    // or not, so senders never see the reader's address (off only where the proxy is switched off).
    return _proxy.rewrite(address);
}

QList<std::shared_ptr<ThemePack>> TavrinMailPro::themePacks() const
{
    return _views.themePacks ? _views.themePacks() : QList<std::shared_ptr<ThemePack>>{};
}

QList<ViewBuilder> TavrinMailPro::aboutExtras() const
{
    return _views.aboutExtras ? _views.aboutExtras() : QList<ViewBuilder>{};
}

QList<ViewBuilder> TavrinMailPro::composeExtras() const
{
    return _views.composeExtras ? _views.composeExtras() : QList<ViewBuilder>{};
}

QList<ViewBuilder> TavrinMailPro::notificationExtras() const
{
    return _views.notificationExtras ? _views.notificationExtras() : QList<ViewBuilder>{};
}

QList<ViewBuilder> TavrinMailPro::securityExtras() const
{
    return _views.securityExtras ? _views.securityExtras() : QList<ViewBuilder>{};
}

QList<ExtensionRoute> TavrinMailPro::mailBranchRoutes() const
{
    return _views.mailBranchRoutes ? _views.mailBranchRoutes() : QList<ExtensionRoute>{};
}

QList<ViewBuilder> TavrinMailPro::shellActions() const
{
    return _views.shellActions ? _views.shellActions() : QList<ViewBuilder>{};
}

QList<ExtensionRoute> TavrinMailPro::routes() const
{
    return _views.routes ? _views.routes() : QList<ExtensionRoute>{};
}

QList<SettingsSection> TavrinMailPro::settingsSections() const
{
    return _views.settingsSections ? _views.settingsSections() : QList<SettingsSection>{};
}

QList<ViewBuilder> TavrinMailPro::welcomeActions() const
{
    return _views.welcomeActions ? _views.welcomeActions() : QList<ViewBuilder>{};
}

void TavrinMailPro::deliverExternalUri(const QUrl &uri)
{
    // A link can arrive before anything has subscribed. Two links that come in early are held in
    // order; once there is a listener, a new link goes straight to the stream.
    if (_externalUris.stream().listenerCount() == 0) {
        _heldLinks.append(uri);
        return;
    }
    _externalUris.add(uri);
}

std::optional<Stream<QUrl>> TavrinMailPro::externalUris() const
{
    // The link host subscribes right after asking: hand it what arrived before it listened.
    if (!_heldLinks.isEmpty()) {
        // Posted so that it runs after the caller has subscribed; delivering right here would find
        // no listener and hold the links again. The cast is needed because this method is const
        // and delivery is not.
        postToMain([self = const_cast<TavrinMailPro *>(this), life = std::weak_ptr<int>(_life)] {
            if (life.expired())
                return;
            // The list is emptied before the loop because deliverExternalUri() appends to it when
            // there is still no listener. Looping over the member itself would change it during
            // iteration; this way unclaimed links wait for the next request.
            const QList<QUrl> held = std::exchange(self->_heldLinks, {});
            for (const QUrl &uri : held)
                self->deliverExternalUri(uri);
        });
    }
    return _externalUris.stream();
}

std::optional<QString> TavrinMailPro::routeForExternalUri(const QUrl &uri) const
{
    return ssoRouteForUri(uri);
}

void TavrinMailPro::onResumed()
{
    // The number carries no information; listeners only learn that a resume took place.
    _resumed.add(1);
}

void TavrinMailPro::onPaused()
{
    _paused.add(1);
}

QCoro::Task<void> TavrinMailPro::onQuitting()
{
    auto quitting = _services.onQuitting();
    co_await quitting;
}

} // namespace tavrin
