#pragma once

#include "roam/roam_keys.h"
#include "roam/roam_transport.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <optional>

class Clock;

namespace tavrin {

enum class RoamPairingState { idle, waitingPeer, sasCompare, done, expired, cancelled, failed };

// "RoamPairingState.<name>".
QString roamPairingStateName(RoamPairingState state);

// Where one pairing stands. The received keys are present only on the new device in `done`.
struct RoamPairingStatus {
    RoamPairingState state = RoamPairingState::idle;
    std::optional<QString> pairingId;
    std::optional<QString> sas;
    std::optional<QString> deviceName;
    std::optional<QDateTime> expiresAt;
    std::optional<QByteArray> dek;
    std::optional<QByteArray> rk;
    std::optional<QString> message;

    // `done`, `expired`, `cancelled` and `failed` end a pairing.
    bool sealed() const;
    // The new state; given fields replace, the others (and id, name, expiry) stay.
    RoamPairingStatus copyWith(RoamPairingState state, std::optional<QByteArray> dek = std::nullopt,
                               std::optional<QString> message = std::nullopt, std::optional<QByteArray> rk = std::nullopt,
                               std::optional<QString> sas = std::nullopt) const;
    // "RoamPairingStatus(<state>[, sas: <digits>])"; never the keys.
    QString toString() const;
};

// One pairing through the service's relay, in either role. The new device announces an
// ephemeral and a static public key and polls; the old device (which holds the keys) accepts,
// both show six digits derived from their X25519 secret, and after the user confirmed that
// they match the old device sends the data and recovery keys sealed for that secret.
//
// The digits carry no commitment: a relay that sees the new device's key before choosing its
// own can try keys until the six digits match (about a million tries), so the comparison only
// holds against a relay that cannot do that work in the pairing's lifetime.
//
// Service failures never escape: they end in `failed` or `expired`.
class RoamPairingController : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kDefaultLifetimeMs = 300'000;

    // `localKeys` only in the old device's role.
    RoamPairingController(RoamTransport transport, QString deviceName, RandomSource random,
                          std::optional<RoamKeyState> localKeys = std::nullopt, Clock *clock = nullptr,
                          QObject *parent = nullptr);
    ~RoamPairingController() override;

    const RoamPairingStatus &status() const { return _status; }
    // The static key pair announced at start (new device), for adopting the received keys.
    std::optional<QByteArray> staticPrivateKey() const;
    std::optional<QByteArray> staticPublicKey() const;

    // New device.
    QCoro::Task<void> startAsNewDevice();
    // One step of the new device's progress: the digits, or none.
    QCoro::Task<std::optional<QString>> pollAsNewDevice();

    // Old device.
    QCoro::Task<QList<RoamPendingPairing>> refreshPending();
    QCoro::Task<std::optional<QString>> accept(RoamPendingPairing pending);
    QCoro::Task<void> finish();

    // Both roles: withdraws an unsealed pairing.
    QCoro::Task<void> cancel();

signals:
    void changed();

private:
    struct Material;
    bool emitStatus(RoamPairingStatus status);
    void publish(RoamPairingStatus status);
    void fail(const QString &message);
    QCoro::Task<void> failAndCancel(QString message, QString pairingId);
    void resetMaterial();
    bool expired(const std::optional<QDateTime> &at) const;
    Clock &clock() const;

    RoamTransport _transport;
    QString _deviceName;
    RandomSource _random;
    std::unique_ptr<RoamKeyState> _localKeys;
    Clock *_clock;
    RoamPairingStatus _status;
    std::unique_ptr<Material> _material;
};

} // namespace tavrin
