#pragma once

#include "core/model/mail_ref.h"
#include "core/model/profile.h"
#include "core/push/push_client.h"
#include "core/push/relay_client.h"
#include "extension/push.h"
#include "platform/async/stream.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class PrefsStore;
class TokenStore;

// A new mail announced by push.
struct PushMailEvent {
    QString profileId; // empty when no signed-in profile matched
    qint64 emailId = 0;
    QString code;

    std::optional<MailRef> ref() const;
    bool operator==(const PushMailEvent &) const = default;
};

struct PushSyncResult {
    bool ok = false;
    QString message;
    bool operator==(const PushSyncResult &) const = default;
};

enum class PushInitFailure { permissionDenied, apnsUnavailable, configMissing, unexpected };

// The client's side of push: the relay settings (address, slot, pairing code, device id), a
// managed configuration an extension may supply, the platform's push messaging and the
// registration of every signed-in mailbox at the relay, and the decoding of push messages.
// Where the platform offers no push (Linux, Windows) only the settings, the relay's health
// and slot retirement work; the rest answers "unsupported" or "not configured".
// Pairing codes, the push token and administrator tokens are never logged.
class PushService : public std::enable_shared_from_this<PushService> {
public:
    struct Deps {
        std::shared_ptr<PrefsStore> prefs;
        std::shared_ptr<TokenStore> tokens;
        std::function<QCoro::Task<QList<Profile>>()> profiles;
        std::function<QCoro::Task<QStringList>(QString profileId)> mailboxes;
        // The extensions' managed configuration (none when null).
        std::function<QCoro::Task<std::optional<ManagedPushConfig>>()> managedConfig;
        std::shared_ptr<PushClient> client;
        Clock *clock = nullptr;
        RelayClient::Options relay;
        // The extensions' fan-outs for "config_changed" and "draft_changed".
        std::function<void()> onConfigChanged;
        std::function<void()> onDraftChanged;
    };

    explicit PushService(Deps deps);
    ~PushService();

    static QString mintDeviceId(const QString &instanceId);
    static bool deviceIdMatchesInstance(const QString &deviceId, const QString &instanceId);

    bool supported() const;
    QString relayUrl() const;
    QString instanceId() const;
    QString deviceId() const;
    bool enabled() const;
    bool isConfigured() const;
    bool hasPushConfig() const;
    bool deviceIdValid() const { return deviceIdMatchesInstance(deviceId(), instanceId()); }
    std::optional<PushInitFailure> initFailure() const { return _initFailure; }

    QCoro::Task<void> refreshManagedConfig();
    // Stores the push switch "tm_push_enabled".
    QCoro::Task<void> setEnabled(bool on);
    // Removes the relay address, the slot and the registered mailboxes, and the slot's code.
    QCoro::Task<void> clearManualConfig();
    QCoro::Task<QString> ensureDeviceId();
    QCoro::Task<bool> initialize();
    QCoro::Task<void> attachListeners(std::function<void(PushMailEvent)> onOpen);
    QCoro::Task<PushSyncResult> syncAll(QString reason);
    QCoro::Task<PushSyncResult> unsubscribe();
    QCoro::Task<QStringList> remoteMailboxes();
    QCoro::Task<PushSyncResult> configure(QString instanceId, QString pairingCode, QString relayAddress);
    QCoro::Task<RelayHealth> checkRelay(QString relayAddress);
    QCoro::Task<RelayVerifyResult> verifyWebhook(QString webhookUrl = {});
    std::unique_ptr<RelayClient> clientFor(const QString &relayAddress) const;
    QCoro::Task<QString> resolveProfileId(QString instanceId, QString mailboxEmail);

    // A push message's data as an event: only "new_mail" of the configured slot with a mail
    // id above 0; "config_changed" and "draft_changed" start the extensions' pulls.
    QCoro::Task<std::optional<PushMailEvent>> decode(QVariantMap data);
    Stream<PushMailEvent> foreground() const { return _foreground.stream(); }
    // The parked background message first (once), then every later one, decoded.
    Stream<PushMailEvent> background();

    // Where background messages enter: a settings or draft change starts its pull whatever the
    // slot; any other message goes to the background stream, or, while nobody listens to it
    // yet, is parked, replacing one parked before. Decoding resolves the profile: a message of
    // another slot names none, so its event refreshes every profile.
    static void backgroundEntry(const QVariantMap &data, const std::function<void()> &onConfigChanged = {},
                                const std::function<void()> &onDraftChanged = {});
    static std::optional<QVariantMap> takeParked();

private:
    QCoro::Task<void> _loadManagedConfig();
    QCoro::Task<std::optional<QString>> _deviceCode();
    QCoro::Task<void> _retireOldRegistration(QString relayAddress, QString instanceId, QString deviceId);
    QString _initFailureMessage() const;
    bool _managedUsable() const { return _managed && _managed->usable(); }

    Deps _deps;
    std::optional<ManagedPushConfig> _managed;
    std::optional<qint64> _managedLoadedAtMs;
    bool _initialised = false;
    QString _pushToken;
    std::optional<PushInitFailure> _initFailure;
    bool _tokenSubscribed = false;
    StreamController<PushMailEvent> _foreground;
    StreamController<PushMailEvent> _background;
    Subscription _backgroundRaw;
    bool _backgroundHooked = false;
};

// The core's push control for an extension's push settings page.
class PushFacadeImpl : public PushFacade {
public:
    explicit PushFacadeImpl(std::shared_ptr<PushService> service);

    bool enabled() const override;
    QCoro::Task<PushActionResult> setEnabled(bool on) override;
    QCoro::Task<PushStatus> status() override;
    QCoro::Task<PushActionResult> registerDevice() override;
    QCoro::Task<PushActionResult> unregisterDevice() override;
    QCoro::Task<PushActionResult> checkChain() override;
    QCoro::Task<void> clearManualConfig() override;

private:
    std::shared_ptr<PushService> _service;
};
