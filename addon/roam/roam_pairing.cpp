/*
 * Hands the roaming keys from one device to another through a state machine whose status object is
 * replaced whole and announced by changed. The new device calls startAsNewDevice and then
 * pollAsNewDevice repeatedly; the old device calls accept with a pending entry and, once the user
 * has compared the digits, finish. Each side keeps its private keys and the derived secret in
 * Material, which a new start or accept empties. publish replaces the status unconditionally,
 * while emitStatus refuses to leave an ended pairing. Coroutines that touch members after a
 * suspension check a QPointer first, since the controller may be destroyed while the service
 * answers.
 */
#include "roam/roam_pairing.h"

#include "roam/roam_crypto.h"
#include "roam/roam_keys.h"

#include "platform/async/clock.h"

#include <QPointer>

namespace tavrin {

// Key material of the current attempt, held apart from the published status. The old device leaves
// staticPair empty, because accept creates only an ephemeral pair.
struct RoamPairingController::Material {
    std::optional<RoamKeyPair> ephemeral;
    std::optional<RoamKeyPair> staticPair;
    // Empty until the peer's key has produced a secret. peerPubHex is set right after it with no
    // suspension between, so code that finds shared may dereference peerPubHex.
    std::optional<QByteArray> shared;
    // The other side's public key text, the second input of the digits.
    std::optional<QString> peerPubHex;
};

QString roamPairingStateName(RoamPairingState state)
{
    // Indexed by the enum's value, so the order must match the declaration: sasCompare is 2 and
    // picks the third entry. A new state needs its name at the same position.
    static const char *names[] = {"idle", "waitingPeer", "sasCompare", "done", "expired", "cancelled", "failed"};
    return QStringLiteral("RoamPairingState.") + QLatin1String(names[int(state)]);
}

bool RoamPairingStatus::sealed() const
{
    return state == RoamPairingState::done || state == RoamPairingState::expired || state == RoamPairingState::cancelled
           || state == RoamPairingState::failed;
}

RoamPairingStatus RoamPairingStatus::copyWith(RoamPairingState next, std::optional<QByteArray> newDek,
                                              std::optional<QString> newMessage, std::optional<QByteArray> newRk,
                                              std::optional<QString> newSas) const
{
    // Since nullopt means "keep", a field can't be cleared through this method; that takes a fresh
    // status object. The digits therefore stay in the status after the pairing has moved on to
    // done.
    RoamPairingStatus copy = *this;
    copy.state = next;
    if (newDek)
        copy.dek = newDek;
    if (newMessage)
        copy.message = newMessage;
    if (newRk)
        copy.rk = newRk;
    if (newSas)
        copy.sas = newSas;
    return copy;
}

QString RoamPairingStatus::toString() const
{
    // mid(17) cuts the 17 characters of "RoamPairingState.", so waitingPeer prints as
    // "RoamPairingStatus(waitingPeer)".
    QString text = QStringLiteral("RoamPairingStatus(") + roamPairingStateName(state).mid(17);
    if (sas)
        text += QStringLiteral(", sas: ") + *sas;
    return text + QLatin1Char(')');
}

RoamPairingController::RoamPairingController(RoamTransport transport, QString deviceName, RandomSource random,
                                             std::optional<RoamKeyState> localKeys, Clock *clock, QObject *parent)
    : QObject(parent), _transport(std::move(transport)), _deviceName(std::move(deviceName)), _random(std::move(random)),
      _localKeys(localKeys ? std::make_unique<RoamKeyState>(*localKeys) : nullptr), _clock(clock),
      _material(std::make_unique<Material>())
{
    // Key generation and wrapping call _random without testing it, so an empty source is replaced
    // here.
    if (!_random)
        _random = &secureRandomBytes;
}

// Defined here because Material is complete only in this file, and the unique_ptr needs the
// complete type to delete it.
RoamPairingController::~RoamPairingController() = default;

Clock &RoamPairingController::clock() const
{
    return _clock ? *_clock : Clock::system();
}

// None before startAsNewDevice. The pair outlives the end of the pairing, since only a new start
// or accept resets it, so the caller can still read it in done.
std::optional<QByteArray> RoamPairingController::staticPrivateKey() const
{
    return _material->staticPair ? std::optional<QByteArray>(_material->staticPair->privateKey) : std::nullopt;
}

std::optional<QByteArray> RoamPairingController::staticPublicKey() const
{
    return _material->staticPair ? std::optional<QByteArray>(_material->staticPair->publicKey) : std::nullopt;
}

void RoamPairingController::publish(RoamPairingStatus status)
{
    _status = std::move(status);
    emit changed();
}

// False means the pairing had already ended and nothing was announced. Callers use that to drop a
// result that arrived after, for example, a cancel.
bool RoamPairingController::emitStatus(RoamPairingStatus status)
{
    if (_status.sealed())
        return false;
    publish(std::move(status));
    return true;
}

void RoamPairingController::fail(const QString &message)
{
    emitStatus(_status.copyWith(RoamPairingState::failed, std::nullopt, message));
}

// Ends the pairing locally first, then withdraws it at the service. If it had already ended, no
// request is sent. An error from the withdrawal is dropped because the local outcome already
// stands.
QCoro::Task<void> RoamPairingController::failAndCancel(QString message, QString pairingId)
{
    if (!emitStatus(_status.copyWith(RoamPairingState::failed, std::nullopt, message)))
        co_return;
    try {
        auto cancelling = _transport.pairCancel(pairingId);
        co_await std::move(cancelling);
    } catch (const RoamException &) {
    }
}

void RoamPairingController::resetMaterial()
{
    *_material = Material{};
}

bool RoamPairingController::expired(const std::optional<QDateTime> &at) const
{
    // The limit itself still counts as valid: with an expiry at 300000 ms, 300000 is not expired
    // and 300001 is. Without a date nothing expires.
    return at && clock().nowMs() > at->toMSecsSinceEpoch();
}

QCoro::Task<void> RoamPairingController::startAsNewDevice()
{
    QPointer<RoamPairingController> self(this);
    resetMaterial();
    // Goes through publish because a controller whose last pairing ended must be usable again,
    // which emitStatus would refuse.
    publish(RoamPairingStatus{});
    _material->ephemeral = RoamCrypto::newKeyPair(_random);
    _material->staticPair = RoamCrypto::newKeyPair(_random);
    try {
        auto starting =
            _transport.pairStart(_deviceName, _material->ephemeral->publicKeyHex(), _material->staticPair->publicKeyHex());
        const RoamPairingStart started = co_await std::move(starting);
        if (!self)
            co_return;
        RoamPairingStatus status;
        status.state = RoamPairingState::waitingPeer;
        status.pairingId = started.pairingId;
        status.deviceName = _deviceName;
        // If the service names no expiry, the local clock plus kDefaultLifetimeMs is used: a start
        // at 1000000 ms expires at 1300000 ms. pollAsNewDevice thus has a limit to test.
        status.expiresAt = started.expiresAt ? started.expiresAt
                                             : std::optional<QDateTime>(QDateTime::fromMSecsSinceEpoch(
                                                   clock().nowMs() + kDefaultLifetimeMs));
        publish(std::move(status));
    } catch (const RoamException &error) {
        if (self)
            fail(error.message());
    }
}

// Asks the service once and moves at most one state on. The answer is examined in a fixed order:
// cancelled, peer key, finished wrap, expiry, digits. The caller repeats it, also while the digits
// are shown, until the pairing ends.
QCoro::Task<std::optional<QString>> RoamPairingController::pollAsNewDevice()
{
    QPointer<RoamPairingController> self(this);
    const RoamPairingStatus start = _status;
    // Before a start or after the end there is nothing to ask, so the last known digits, if any,
    // are returned without a request.
    if (!start.pairingId || !_material->ephemeral || start.sealed())
        co_return start.sas;
    const QString pairingId = *start.pairingId;
    try {
        auto asking = _transport.pairResult(pairingId);
        const RoamPairResult result = co_await std::move(asking);
        if (!self)
            co_return std::nullopt;
        if (result.cancelled()) {
            emitStatus(start.copyWith(RoamPairingState::cancelled));
            co_return std::nullopt;
        }
        // The peer's key is taken once. A different oldPub in a later answer is ignored, so the
        // secret and the digits the user is comparing stay the same.
        if (result.oldPub && !_material->shared) {
            const auto peer = TavrinSigning::hexToBytes(*result.oldPub);
            const auto shared = peer ? RoamCrypto::sharedSecret(*peer, _material->ephemeral->privateKey) : std::nullopt;
            if (!shared) {
                auto failing = failAndCancel(QStringLiteral("对方的配对公钥不可用，已取消这次配对"), pairingId);
                co_await std::move(failing);
                co_return std::nullopt;
            }
            _material->shared = shared;
            _material->peerPubHex = result.oldPub;
        }
        // Tested before the expiry, so a wrap that arrives just after the limit is still used. The
        // secret may come from this same answer, as the key was handled above.
        if (result.done()) {
            if (!result.wrapped || !_material->shared) {
                auto failing = failAndCancel(QStringLiteral("配对结果不完整，请重新发起"), pairingId);
                co_await std::move(failing);
                co_return std::nullopt;
            }
            const auto keys = RoamCrypto::unwrapForPairing(*result.wrapped, pairingId, *_material->shared);
            // The wrap is bound to the pairing id as well as the secret, so one made for another
            // pairing doesn't open here.
            if (!keys) {
                auto failing = failAndCancel(QStringLiteral("配对包裹解不开，请重新发起"), pairingId);
                co_await std::move(failing);
                co_return std::nullopt;
            }
            // If the user cancelled while the answer was under way, the state is kept and the
            // unwrapped keys are not published.
            if (!emitStatus(start.copyWith(RoamPairingState::done, keys->dek, std::nullopt, keys->rk)))
                co_return std::nullopt;
            co_return start.sas;
        }
        if (expired(start.expiresAt)) {
            emitStatus(start.copyWith(RoamPairingState::expired, std::nullopt, QStringLiteral("配对已过期，请重新发起")));
            co_return std::nullopt;
        }
        if (!_material->shared)
            co_return std::nullopt;
        // The new device's key goes first and the old device's second, as in accept, so both sides
        // give the derivation the same input.
        const QString digits =
            RoamCrypto::sas(_material->ephemeral->publicKeyHex(), *_material->peerPubHex, pairingId, *_material->shared);
        if (!emitStatus(start.copyWith(RoamPairingState::sasCompare, std::nullopt, std::nullopt, std::nullopt, digits)))
            co_return std::nullopt;
        co_return digits;
    } catch (const RoamException &error) {
        if (!self)
            co_return std::nullopt;
        // A pairing the service doesn't know any more is shown as expired, with the service's own
        // message, rather than as failed.
        if (error.failure() == RoamFailure::pairingExpired || error.failure() == RoamFailure::pairingNotFound)
            emitStatus(start.copyWith(RoamPairingState::expired, std::nullopt, error.message()));
        else if (error.failure() == RoamFailure::network || error.failure() == RoamFailure::unavailable
                 || error.failure() == RoamFailure::rateLimited)
            ; // A poll only asks: one that did not get through leaves the pairing waiting for the next.
        else
            fail(error.message());
        co_return std::nullopt;
    }
}

// Success leaves the status alone. An empty list can mean that nothing is pending or that the
// request failed; in the second case an unfinished pairing has also moved to failed.
QCoro::Task<QList<RoamPendingPairing>> RoamPairingController::refreshPending()
{
    QPointer<RoamPairingController> self(this);
    try {
        auto asking = _transport.pairPending();
        co_return co_await std::move(asking);
    } catch (const RoamException &error) {
        if (self)
            fail(error.message());
    }
    co_return {};
}

QCoro::Task<std::optional<QString>> RoamPairingController::accept(RoamPendingPairing pending)
{
    QPointer<RoamPairingController> self(this);
    resetMaterial();
    _material->ephemeral = RoamCrypto::newKeyPair(_random);
    // Fixed before the request, so the default lifetime counts from the moment of accepting and
    // not from the service's reply.
    const std::optional<QDateTime> expiresAt =
        pending.expiresAt ? pending.expiresAt
                          : std::optional<QDateTime>(QDateTime::fromMSecsSinceEpoch(clock().nowMs() + kDefaultLifetimeMs));
    RoamPairingStatus waiting;
    waiting.state = RoamPairingState::waitingPeer;
    waiting.pairingId = pending.pairingId;
    waiting.deviceName = pending.deviceName;
    waiting.expiresAt = pending.expiresAt;
    publish(waiting);
    try {
        auto accepting = _transport.pairAccept(_material->ephemeral->publicKeyHex(), pending.pairingId);
        co_await std::move(accepting);
    } catch (const RoamException &error) {
        if (self)
            fail(error.message());
        co_return std::nullopt;
    }
    if (!self)
        co_return std::nullopt;
    // This key is examined only after the service has recorded the accept, so an unusable one must
    // also be withdrawn there, which failAndCancel does.
    const auto peer = TavrinSigning::hexToBytes(pending.newPub);
    const auto shared = peer ? RoamCrypto::sharedSecret(*peer, _material->ephemeral->privateKey) : std::nullopt;
    if (!shared) {
        auto failing = failAndCancel(QStringLiteral("对方的配对公钥不可用，已取消这次配对"), pending.pairingId);
        co_await std::move(failing);
        co_return std::nullopt;
    }
    _material->shared = shared;
    _material->peerPubHex = pending.newPub;
    const QString digits = RoamCrypto::sas(pending.newPub, _material->ephemeral->publicKeyHex(), pending.pairingId, *shared);
    RoamPairingStatus comparing = waiting;
    comparing.state = RoamPairingState::sasCompare;
    comparing.sas = digits;
    comparing.expiresAt = expiresAt;
    publish(comparing);
    co_return digits;
}

// Sends the data and recovery keys, to be called once the user has confirmed the digits. The keys
// are those copied in by the constructor; later changes in the engine don't reach them. The checks
// up front end the pairing locally without a request.
QCoro::Task<void> RoamPairingController::finish()
{
    QPointer<RoamPairingController> self(this);
    if (_status.sealed())
        co_return;
    if (!_status.pairingId || !_localKeys || !_localKeys->unlocked()) {
        fail(QStringLiteral("配对状态不完整，请重新发起"));
        co_return;
    }
    // Checked before the shared secret: while the accept still waits for the service there is
    // none yet, and the user is told to compare the digits first.
    if (_status.state != RoamPairingState::sasCompare) {
        fail(QStringLiteral("请先核对 6 位数字，再发送密钥"));
        co_return;
    }
    if (!_material->shared) {
        fail(QStringLiteral("配对状态不完整，请重新发起"));
        co_return;
    }
    const QString pairingId = *_status.pairingId;
    const auto wrapped = RoamCrypto::wrapForPairing(_localKeys->dek, pairingId, _random, _localKeys->rk, *_material->shared);
    if (!wrapped) {
        auto failing = failAndCancel(QStringLiteral("配对密钥不可用，已取消这次配对"), pairingId);
        co_await std::move(failing);
        co_return;
    }
    try {
        auto finishing = _transport.pairFinish(pairingId, *wrapped);
        co_await std::move(finishing);
        // Works on the current status, not on a snapshot, so a cancel made during the request
        // stays in force.
        if (self)
            emitStatus(_status.copyWith(RoamPairingState::done));
    } catch (const RoamException &error) {
        if (self)
            fail(error.message());
    }
}

QCoro::Task<void> RoamPairingController::cancel()
{
    if (_status.sealed())
        co_return;
    // Copied before publishing, because listeners of changed run inside publish and may replace
    // the status.
    const std::optional<QString> pairingId = _status.pairingId;
    // The local state changes before the request, so a poll or finish still waiting for its answer
    // finds the pairing ended.
    publish(_status.copyWith(RoamPairingState::cancelled));
    if (!pairingId)
        co_return;
    try {
        auto cancelling = _transport.pairCancel(*pairingId);
        co_await std::move(cancelling);
    } catch (const RoamException &) {
    }
}

} // namespace tavrin
