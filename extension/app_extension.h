#pragma once

#include "extension/ai_transport.h"
#include "extension/notification_candidate.h"
#include "extension/push.h"
#include "extension/settings_section.h"
#include "extension/theme_pack.h"
#include "extension/view_builder.h"

#include "platform/async/stream.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

// What an add-on implements to plug into the core. The core never calls an extension directly,
// only through AppExtensionRegistry, which combines the answers of all extensions. Every
// operation but `id` has a neutral default, so an extension overrides only what it adds.
// Views are handed over as builders; the settings, compose, notification, security and AI
// usage contributions receive their parent when they are built.
class AppExtension {
public:
    virtual ~AppExtension() = default;

    // Identifies the extension in log lines.
    virtual QString id() const = 0;
    // A name for the application, or none.
    virtual std::optional<QString> appDisplayName() const { return std::nullopt; }

    virtual QCoro::Task<void> onBootstrap();
    // Loads what allowsNotification needs.
    virtual QCoro::Task<void> prepareNotificationPolicy();
    virtual bool allowsNotification(const NotificationCandidate &candidate) const;
    // Drafts changed elsewhere.
    virtual QCoro::Task<void> onDraftChanged();
    // Roamed settings changed elsewhere.
    virtual QCoro::Task<void> onConfigChanged();
    virtual QCoro::Task<void> onComposeClosed(std::optional<QString> draftUid, std::optional<QString> profileId);
    // The application came back to the foreground (its window shown again, or the machine woke).
    virtual void onResumed() {}
    // The application went to the background (its window hidden).
    virtual void onPaused() {}
    // The application quits: the last work that must reach a service before the process ends
    // (the caller waits a bounded time).
    virtual QCoro::Task<void> onQuitting();
    // Local drafts are kept in step with the user's other devices (the drafts list says so).
    virtual bool syncsDrafts() const { return false; }
    // A warning for the compose page, or none.
    virtual QCoro::Task<std::optional<QString>> draftWarningFor(qint64 localDraftId, QString profileId);
    virtual QCoro::Task<std::optional<ManagedPushConfig>> managedPushConfig();

    // The push settings view; `fallback` builds the app's own (the extension may use it).
    virtual ViewBuilder pushSettings(PushFacade *facade, ViewBuilder fallback) const;

    virtual std::shared_ptr<AiTransport> aiTransport() const { return nullptr; }
    virtual ViewBuilder aiChannelCard() const { return {}; }
    virtual bool aiEntryAlwaysVisible() const { return false; }
    virtual QList<ViewBuilder> aiUsageExtras() const { return {}; }
    virtual QList<ViewBuilder> aiNoticeExtras() const { return {}; }

    virtual bool autoLoadExternalResources() const { return false; }
    // The address to load instead of `address`, or none to load it unchanged.
    virtual std::optional<QString> rewriteExternalResourceUrl(const QString &address) const;

    virtual QList<ExtensionRoute> routes() const { return {}; }
    virtual QList<ExtensionRoute> mailBranchRoutes() const { return {}; }
    virtual QList<ViewBuilder> shellActions() const { return {}; }
    virtual QList<ViewBuilder> welcomeActions() const { return {}; }
    virtual QList<SettingsSection> settingsSections() const { return {}; }
    virtual QList<ViewBuilder> aboutExtras() const { return {}; }
    virtual QList<ViewBuilder> composeExtras() const { return {}; }
    virtual QList<ViewBuilder> notificationExtras() const { return {}; }
    virtual QList<ViewBuilder> securityExtras() const { return {}; }
    virtual QList<std::shared_ptr<ThemePack>> themePacks() const { return {}; }

    // Addresses handed to the running application, or none.
    virtual std::optional<Stream<QUrl>> externalUris() const { return std::nullopt; }
    // The location for an address, or none.
    virtual std::optional<QString> routeForExternalUri(const QUrl &uri) const;
};
