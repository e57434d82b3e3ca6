#pragma once

#include "account/device_identity_store.h"
#include "addon_service_config.h"
#include "platform_secret_store.h"
#include "roam/roam_engine.h"
#include "roam/roam_pairing.h"

#include "platform/async/stream.h"
#include "platform/async/subscription.h"

#include <QObject>

#include <memory>
#include <optional>

class AppExtensionRegistry;
class Clock;

namespace tavrin {

class AccountStore;
class RoamSettings;

// The one entry to settings roaming: at most one engine, always for the signed-in account,
// started when something needs it; its status mirrored in `status()`; the application's events
// forwarded; the engine's key operations wrapped with the roaming switch's bookkeeping. It
// follows the account store: signing out or another account stops the engine (the switch
// stays), and a new session with roaming on starts one.
class RoamService : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kHostWaitMs = 10'000;

    struct Options {
        std::shared_ptr<RoamSettings> settings;
        AccountStore *accounts = nullptr;
        DeviceIdentityStore identities;
        PlatformSecretStore secrets;
        AddonServiceConfig config;
        RandomSource random;
        Clock *clock = nullptr;
        // The folder that holds "tavrin_roam" (the application's data folder when empty).
        QString dataRoot;
        AppExtensionRegistry *registry = nullptr;
        // Application resumes.
        std::optional<Stream<int>> resumed;
    };

    // The process-wide service, made on first use from the options given to `configure`.
    static RoamService &instance();
    static void configure(Options options);
    static bool isConfigured();

    explicit RoamService(Options options, QObject *parent = nullptr);
    ~RoamService() override;

    const RoamSyncStatus &status() const { return _status; }
    bool keychainOk() const { return _keychainOk; }
    RoamSettings &settings() const { return *_options.settings; }

    QCoro::Task<void> ensureStarted();
    QCoro::Task<void> syncNow();
    QCoro::Task<void> onConfigChanged();
    QCoro::Task<void> onAppResumed();
    QCoro::Task<RoamEnableResult> enableRoaming();
    QCoro::Task<void> disableRoaming();
    QCoro::Task<RoamRecoveryResult> recoverWithCode(QString code, bool force = false);
    QCoro::Task<RoamRotateResult> rotate();
    QCoro::Task<RoamRotateResult> retryRotationCommit();
    QCoro::Task<RoamResetResult> resetCloud();
    // Throws std::runtime_error ("请先登录 Pro 账号", "配置漫游暂时不可用，请稍后重试").
    QCoro::Task<std::unique_ptr<RoamPairingController>> startPairingAsOldDevice();
    std::unique_ptr<RoamPairingController> startPairingAsNewDevice();
    QCoro::Task<RoamEnableResult> adoptPairedKeys(QByteArray dek, QByteArray rk, std::optional<QByteArray> privateKey,
                                                  std::optional<QByteArray> publicKey);
    QCoro::Task<void> stop();
    bool hasLocalKeysNow() const;
    std::optional<QString> accountId() const;
    // The engine now running (tests and diagnostics).
    RoamEngine *engine() const { return _engine.get(); }

    static QString deviceName();

signals:
    void statusChanged();

private:
    QCoro::Task<RoamEngine *> ensureEngine();
    QCoro::Task<void> doStart(QString accountId, bool autoSync);
    QCoro::Task<std::shared_ptr<RoamConfigHost>> resolveHost();
    void bind(RoamEngine *engine);
    void endRefusedSession();
    void attachLifecycle();
    void republish();
    void fail(RoamPhase phase, const QString &message);
    void publish(RoamSyncStatus status);
    void onAccountChanged();
    RoamTransport newTransport() const;
    AccountStore &accounts() const;

    Options _options;
    RoamSyncStatus _status;
    std::unique_ptr<RoamEngine> _engine;
    std::optional<QString> _engineAccount;
    QMetaObject::Connection _binding;
    QMetaObject::Connection _refusalBinding;
    // A sign-out after the service refused this device is under way (one at a time).
    bool _endingSession = false;
    Subscription _lifecycle;
    bool _lifecycleAttached = false;
    std::shared_ptr<Completer<bool>> _startInFlight;
    std::optional<QString> _startingAccount;
    quint64 _startGeneration = 0;
    bool _keychainOk = true;
    std::shared_ptr<RoamConfigHost> _host;
    std::optional<QString> _pairingAccount;
};

} // namespace tavrin
