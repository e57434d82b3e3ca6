#pragma once

#include "extension/app_extension.h"
#include "platform/async/completer.h"
#include "extension/draft_store.h"
#include "extension/extension_navigation.h"
#include "extension/mail_store.h"
#include "extension/roam_config.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

// The one place where the core meets its extensions. It holds the registered extensions and
// combines their answers by a fixed rule per operation (registration order; every rule holds
// with no extension). In the other direction the core attaches the services an add-on needs
// (mail store, draft store, roaming host, push sync trigger); the first attachment of each
// wins and add-ons wait for it here.
//
// Only the asynchronous hooks are isolated: a failing extension is logged with its id and the
// next one runs. A failure of any synchronous contribution reaches the caller.
class AppExtensionRegistry {
public:
    using PushSyncTrigger = std::function<QCoro::Task<void>()>;
    // Pushes a location on the router of the window that shows `from` (the core's router) and
    // completes once that page is closed again (false when nothing could be pushed).
    using Navigator = std::function<QCoro::Task<bool>(QWidget *from, QString location)>;

    AppExtensionRegistry() = default;
    AppExtensionRegistry(const AppExtensionRegistry &) = delete;
    AppExtensionRegistry &operator=(const AppExtensionRegistry &) = delete;

    // The process-wide registry, created on first use.
    static AppExtensionRegistry &instance();

    // The registered extensions (a copy).
    QList<std::shared_ptr<AppExtension>> extensions() const { return _extensions; }

    // Appends each of `builtIns` whose id is not registered yet; a second call adds nothing.
    void registerAll(const QList<std::shared_ptr<AppExtension>> &builtIns);
    // Starts every extension's start-up hook in order without waiting; a failure surfaces as
    // an uncaught error (`onUncaught`, the crash log in the application).
    void bootstrapAll(std::function<void(std::exception_ptr)> onUncaught = {});

    // Services attached by the core; the first value of each is kept.
    void attachMailStore(std::shared_ptr<MailStore> store);
    void attachDraftStore(std::shared_ptr<DraftStore> store);
    void registerRoamConfigHost(std::shared_ptr<RoamConfigHost> host);
    std::shared_ptr<MailStore> mailStore() const { return _mailStore; }
    std::shared_ptr<DraftStore> draftStore() const { return _draftStore; }
    std::shared_ptr<RoamConfigHost> roamConfigHost() const { return _roamConfigHost; }
    // Complete with the attached value; a waiter after the attachment gets it at once.
    QCoro::Task<std::shared_ptr<MailStore>> mailStoreReady() const { return _mailStoreReady.future(); }
    QCoro::Task<std::shared_ptr<DraftStore>> draftStoreReady() const { return _draftStoreReady.future(); }
    QCoro::Task<std::shared_ptr<RoamConfigHost>> roamConfigHostReady() const { return _roamConfigHostReady.future(); }

    // The first trigger wins.
    void attachPushSyncTrigger(PushSyncTrigger trigger);
    // Runs the trigger when one is held; a failure is logged, never raised.
    QCoro::Task<void> requestPushSync();

    // The first navigator wins. Extension screens navigate through pushLocation, which is
    // false (and does nothing) while none is attached; pushAndWait also waits until the pushed
    // page is closed.
    void attachNavigator(Navigator navigator);
    bool pushLocation(QWidget *from, const QString &location) const;
    QCoro::Task<bool> pushAndWait(QWidget *from, QString location) const;
    // The router's navigation for the extensions' screens; the application sets it.
    void setNavigation(ExtensionNavigation navigation) { _navigation = std::move(navigation); }
    const ExtensionNavigation &navigation() const { return _navigation; }

    // Fan-outs.
    // Tells every extension the application resumed; a failure is logged and the next goes on.
    void notifyResumed();
    // Tells every extension the application went to the background, the same way.
    void notifyPaused();
    std::optional<QString> appDisplayName() const;
    QCoro::Task<void> prepareNotificationPolicies();
    bool allowsNotification(const NotificationCandidate &candidate) const;
    QCoro::Task<void> notifyDraftChanged();
    // Tells every extension the application quits and waits for each one's last work.
    QCoro::Task<void> notifyQuitting();
    QCoro::Task<void> notifyConfigChanged();
    QCoro::Task<void> notifyComposeClosed(std::optional<QString> draftUid, std::optional<QString> profileId);
    QCoro::Task<std::optional<QString>> draftWarningFor(qint64 localDraftId, QString profileId);
    QCoro::Task<std::optional<ManagedPushConfig>> managedPushConfig();
    ViewBuilder pushSettings(PushFacade *facade, ViewBuilder fallback) const;
    std::shared_ptr<AiTransport> aiTransport() const;
    ViewBuilder aiChannelCard() const;
    bool aiEntryAlwaysVisible() const;
    // Some extension keeps the local drafts in step with the user's other devices.
    bool syncsDrafts() const;
    bool autoLoadExternalResources() const;
    std::optional<QString> rewriteExternalResourceUrl(const QString &address) const;
    QList<ExtensionRoute> routes() const;
    QList<ExtensionRoute> mailBranchRoutes() const;
    QList<ViewBuilder> shellActions() const;
    QList<ViewBuilder> welcomeActions() const;
    QList<ViewBuilder> aboutExtras() const;
    QList<ViewBuilder> aiNoticeExtras() const;
    QList<SettingsSection> settingsSections() const;
    QList<ViewBuilder> composeExtras() const;
    QList<ViewBuilder> notificationExtras() const;
    QList<ViewBuilder> securityExtras() const;
    QList<ViewBuilder> aiUsageExtras() const;
    // Joined in order, keeping only the first pack of each id.
    QList<std::shared_ptr<ThemePack>> themePacks() const;

private:
    void checkUnchanged(qsizetype expected) const;
    void notifyEach(void (AppExtension::*hook)(), const char *failure);

    QList<std::shared_ptr<AppExtension>> _extensions;
    std::shared_ptr<MailStore> _mailStore;
    Completer<std::shared_ptr<MailStore>> _mailStoreReady;
    std::shared_ptr<DraftStore> _draftStore;
    Completer<std::shared_ptr<DraftStore>> _draftStoreReady;
    std::shared_ptr<RoamConfigHost> _roamConfigHost;
    Completer<std::shared_ptr<RoamConfigHost>> _roamConfigHostReady;
    PushSyncTrigger _pushSyncTrigger;
    Navigator _navigator;
    ExtensionNavigation _navigation;
};
