#pragma once

#include "account/device_identity_store.h"
#include "addon_service_config.h"
#include "ai/tavrin_signing.h"
#include "roam/roam_failure.h"
#include "roam/roam_keyring.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class OrderedJson;

namespace tavrin {

class IoAiHttpClient;

struct RoamStateInfo {
    qint64 items = 0;
    qint64 epoch = 0;
};

// One sealed item as the service holds it.
struct RoamRemoteItem {
    QString id;
    qint64 rev = 0;
    QString blob;

    bool operator==(const RoamRemoteItem &) const = default;
};

struct RoamPullPage {
    // In the service's order.
    QList<RoamRemoteItem> items;
};

struct RoamPushItem {
    QString id;
    qint64 baseRev = 0;
    QString blob;

    OrderedJson toJson() const;
};

struct RoamPushResponse {
    // Item id → the new revision.
    QMap<QString, qint64> accepted;
    // Item id → the service's current entry (revision 0: the service holds none).
    QMap<QString, RoamRemoteItem> conflicts;
};

struct RoamDeleteItem {
    QString id;
    qint64 baseRev = 0;

    OrderedJson toJson() const;
};

struct RoamDeleteResponse {
    QSet<QString> deleted;
    QMap<QString, RoamRemoteItem> conflicts;
};

struct RoamPairingStart {
    QString pairingId;
    std::optional<QDateTime> expiresAt;
};

// A pairing request of a new device, as the old device sees it.
struct RoamPendingPairing {
    QString pairingId;
    QString newPub;
    QString deviceName;
    std::optional<QDateTime> expiresAt;
};

struct RoamPairResult {
    QString state;
    std::optional<QString> oldPub;
    std::optional<QString> wrapped;

    bool done() const { return state == QLatin1String("done"); }
    bool cancelled() const { return state == QLatin1String("cancelled"); }
};

// The signed client of the roaming endpoints ("/v1/roam/…") of the add-on's service: one POST
// of a small JSON object per call, one JSON object back. Every failure reaches the caller as a
// RoamException. It keeps nothing between calls and never retries. Copies share one client.
class RoamTransport {
public:
    // Sent in "confirm" with a reset; the service refuses a reset without it.
    static inline const QString kResetConfirmation = QStringLiteral("RESET");
    static constexpr int kMaxPushItems = 64;
    // Answers larger than this are refused; a stalled answer gives up after the idle limit.
    static constexpr qint64 kMaxAnswerBytes = 16 * 1024 * 1024;
    static constexpr qint64 kIdleLimitMs = 30'000;

    struct Options {
        AddonServiceConfig config;
        DeviceIdentityStore identities;
        Clock *clock = nullptr;
        RandomSource random;
        // Whether an account session exists (AccountStore's when absent).
        std::function<bool()> signedIn;
        // Shared client; a new one when absent.
        std::shared_ptr<IoAiHttpClient> client;
        qint64 maxAnswerBytes = kMaxAnswerBytes;
    };

    explicit RoamTransport(Options options);
    ~RoamTransport();
    RoamTransport(const RoamTransport &) = default;
    RoamTransport &operator=(const RoamTransport &) = default;

    QCoro::Task<RoamStateInfo> state() const;
    QCoro::Task<RoamPullPage> pull() const;
    // More than 64 items fail with tooManyItems before anything is sent.
    QCoro::Task<RoamPushResponse> push(QList<RoamPushItem> items) const;
    QCoro::Task<RoamDeleteResponse> remove(QList<RoamDeleteItem> items) const;
    // Erases the account's roaming data; the new epoch.
    QCoro::Task<qint64> reset() const;
    QCoro::Task<RoamKeyring> keyring() const;
    // The new epoch.
    QCoro::Task<qint64> putKeyring(QList<RoamKeyEntry> entries, qint64 expectedEpoch, bool replace = false) const;
    QCoro::Task<RoamPairingStart> pairStart(QString deviceName, QString newPubHex, QString newStaticPubHex) const;
    QCoro::Task<QList<RoamPendingPairing>> pairPending() const;
    QCoro::Task<void> pairAccept(QString oldPubHex, QString pairingId) const;
    QCoro::Task<void> pairFinish(QString pairingId, QString wrapped) const;
    QCoro::Task<RoamPairResult> pairResult(QString pairingId) const;
    QCoro::Task<void> pairCancel(QString pairingId) const;

    // The failure an answer with this status, body and headers stands for.
    static RoamException failureFor(int status, const QByteArray &body, const QHash<QString, QString> &headers);
    // "expiresAt" and similar: milliseconds (a number or a decimal text) or ISO-8601; none else.
    static std::optional<QDateTime> readTime(const QJsonValue &value);

    struct Shared;

private:
    std::shared_ptr<Shared> _shared;
};

} // namespace tavrin
