#pragma once

#include "roam/roam_item.h"
#include "roam/roam_keys.h"
#include "roam/roam_sync_status.h"
#include "roam/roam_transport.h"

#include "platform/async/completer.h"
#include "platform/async/subscription.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class Clock;
class RoamConfigHost;

namespace tavrin {

class RoamStore;
struct RoamBaseRow;

// The running pass, shared by every caller of syncNow meanwhile.
struct RoamPassFlight {
    Completer<bool> done;
};

struct RoamEnableResult {
    bool ok = false;
    // Only when this call created the keys; shown to the user once.
    std::optional<QString> recoveryCode;
    std::optional<RoamFailure> failure;
    std::optional<QString> message;
};

enum class RoamRecoveryOutcome { success, failed, needsForce };

struct RoamRecoveryResult {
    RoamRecoveryOutcome outcome = RoamRecoveryOutcome::failed;
    std::optional<RoamFailure> failure;
    std::optional<QString> message;
};

struct RoamRotateResult {
    bool ok = false;
    std::optional<QString> recoveryCode;
    QSet<QString> skippedDeviceIds;
    std::optional<RoamFailure> failure;
    std::optional<QString> message;
    bool rotationNeedsCommit = false;
    bool rotationIncomplete = false;
};

struct RoamResetResult {
    bool ok = false;
    std::optional<RoamFailure> failure;
    std::optional<QString> message;
};

// Keeps one account's roamed settings in step between this device and the add-on's service.
// A pass pulls every sealed item, opens it with the account's data key, collects what the
// application exports now, loads the last agreed versions, merges the three, writes the
// winners into the application, uploads the local winners, records the new agreed versions and
// purges old tombstones. Passes never overlap; change events are debounced (4 s), network
// failures retried after 5, 30 and 300 s. The key operations (enable, recovery, pairing
// adoption, rotation, reset) run on the same engine and answer result values.
class RoamEngine : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kDebounceMs = 4'000;
    static constexpr qint64 kResumeGapMs = 60'000;
    static constexpr int kBatchSize = 64;
    static constexpr int kMaxRetries = 3;
    static constexpr qint64 kRetryDelaysMs[kMaxRetries] = {5'000, 30'000, 300'000};

    struct Options {
        QString accountId;
        QString deviceId;
        std::optional<RoamTransport> transport;
        std::shared_ptr<RoamKeys> keys;
        std::shared_ptr<RoamStore> store;
        std::function<std::shared_ptr<RoamConfigHost>()> host;
        RandomSource random;
        Clock *clock = nullptr;
        // The roaming preferences' group filter and pending-pull mark.
        std::function<bool(const QString &group)> groupEnabled;
        std::function<void()> markPendingPull;
        std::function<bool()> consumePendingPull;
    };

    explicit RoamEngine(Options options, QObject *parent = nullptr);
    ~RoamEngine() override;

    QCoro::Task<void> start(bool autoSync);
    QCoro::Task<void> dispose();
    // Runs a pass now, or joins the running one.
    QCoro::Task<void> syncNow();
    // Another device changed something ("config_changed").
    QCoro::Task<void> onConfigChanged();
    // The application's settings changed.
    void onCoreChanged();
    QCoro::Task<void> onAppResumed();

    const RoamSyncStatus &currentStatus() const { return _status; }
    bool isStarted() const { return _started; }
    bool isDisposed() const { return _disposed; }
    bool isHalted() const { return _halted; }
    const RoamKeyState &keyState() const { return _keys; }
    const QString &accountId() const { return _options.accountId; }

    QCoro::Task<RoamEnableResult> enableRoaming();
    QCoro::Task<RoamRecoveryResult> recoverWithCode(QString code, bool force);
    QCoro::Task<RoamEnableResult> adoptPairedKeys(QByteArray dek, QByteArray rk, std::optional<QByteArray> privateKey,
                                                  std::optional<QByteArray> publicKey);
    QCoro::Task<RoamRotateResult> rotate();
    QCoro::Task<RoamRotateResult> retryRotationCommit();
    QCoro::Task<RoamResetResult> resetCloud();

signals:
    void statusChanged();
    // The service refused this device (RoamException::refusedByService), told after the
    // failure's status. An `auth` failure of this device's own making is not told here.
    void deviceRefused();

private:
    // What one pull gave: the service's entries and the opened items by key.
    struct Pulled {
        std::map<QString, RoamRemoteItem> entries;
        RoamItemMap items;
        QSet<QString> pendingSecretKeys;
        RoamKeySet skippedKeys; // the service's copy does not open, this device caches the key
        int unopenable = 0;     // does not open, not cached here
    };
    struct Accepted {
        QString blob;
        qint64 rev = 0;
    };

    // Scheduling.
    void scheduleSync();
    void scheduleRetry();
    QCoro::Task<void> runPass(std::shared_ptr<RoamPassFlight> flight);
    QCoro::Task<void> syncOnce();
    QCoro::Task<void> passBody();

    // The pass.
    QCoro::Task<Pulled> pullDecrypted(const QByteArray &dek);
    QCoro::Task<RoamItemMap> collectLocal(const Pulled &pulled, const std::map<QString, RoamBaseRow> &baseRows);
    RoamItemMap loadBase(const QByteArray &dek, const std::map<QString, RoamBaseRow> &rows);
    std::optional<RoamItem> readBlob(const QString &blob, const QByteArray &dek, const QString &itemId, qint64 rev) const;

    // Write-back.
    void persistItems(const RoamMergeResult &merge, const QByteArray &dek);
    QCoro::Task<RoamItemMap> apply(const RoamMergeResult &merge, const RoamItemMap &local, const QByteArray &dek);
    QCoro::Task<std::map<QString, Accepted>> push(const RoamMergeResult &merge, const QByteArray &dek);
    void persistBase(const RoamMergeResult &merge, const std::map<QString, Accepted> &accepted, const Pulled &pulled,
                     const RoamItemMap &applied, const QByteArray &dek);
    QCoro::Task<void> purgeTombstones(const RoamMergeResult &merge, const QByteArray &dek);
    void forgetLocal(const QString &key, const QString &itemId);
    void forgetUnappliedItem(const QString &key, const QByteArray &dek);
    void writeSyncMeta();

    // Failures and status.
    void failFromException(const RoamException &error);
    void fail(RoamPhase phase, const QString &message, std::optional<RoamFailure> failure = std::nullopt);
    void publish(RoamSyncStatus status);
    void halt() { _halted = true; }

    // Keys.
    void recordEpoch(qint64 epoch);
    void armAutoSync();
    std::optional<qint64> localRecordedEpoch();
    static bool cloudHasConfig(const RoamKeyring &keyring, const RoamStateInfo &state);
    QCoro::Task<qint64> publishThisDevice(qint64 epoch);
    QCoro::Task<void> finishKeyOperation();
    QCoro::Task<QString> discardCreatedKeys(std::optional<RoamException> error, QString message);
    QCoro::Task<std::optional<QString>> clearLocalKeys(QString prefix);
    QCoro::Task<std::optional<QString>> migrateSafely(QByteArray newDek, QByteArray oldDek);
    QCoro::Task<void> migrateAfterRotation(QByteArray newDek, QByteArray oldDek);
    QCoro::Task<void> resumeIncompleteRotation(QByteArray dek);
    QCoro::Task<RoamRotateResult> rotateInner();
    QCoro::Task<RoamRotateResult> retryRotationCommitInner();
    // The answer to a rotation (or, `wantsPending`, a commit retry) that cannot run now.
    std::optional<RoamRotateResult> refuseRotation(bool wantsPending) const;
    // A rotation saved on this device: its code and skipped devices; a pass follows.
    RoamRotateResult rotated(const RoamRotation &rotation, std::optional<QString> message);
    // A rotation the service holds but this device could not save: halts, asks for a commit retry.
    RoamRotateResult uncommitted(const QString &message);
    // Takes a committed rotation's keys, epoch and skipped devices, and publishes them.
    void adoptRotation(const RoamRotation &rotation, qint64 epoch);
    QCoro::Task<RoamRotateResult> whileRotating(std::function<QCoro::Task<RoamRotateResult>()> inner);
    QCoro::Task<void> restoreStagedRotation();
    void setDataKeys();

    Clock &clock() const;
    qint64 nowMs() const;
    RoamTransport &transport() { return *_options.transport; }
    RoamStore &store() { return *_options.store; }

    Options _options;
    bool _started = false;
    bool _disposed = false;
    bool _halted = false;
    bool _autoSync = true;
    bool _applying = false;
    bool _rotating = false;
    bool _syncRequested = false;
    std::optional<RoamRotation> _pendingRotation;
    std::optional<QByteArray> _oldDek;
    bool _rotationIncomplete = false;
    int _retryAttempt = 0;
    quint64 _retryGeneration = 0;
    qint64 _epoch = 0;
    RoamKeyState _keys;
    QSet<QString> _skippedDeviceIds;
    Subscription _hostSubscription;
    Subscription _debounce;
    Subscription _retryTimer;
    std::shared_ptr<RoamPassFlight> _running;
    std::optional<qint64> _lastSyncMs;
    RoamSyncStatus _status;
};

} // namespace tavrin
