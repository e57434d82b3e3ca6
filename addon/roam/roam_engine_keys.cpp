// The key operations of the roaming engine: enable, recovery, pairing adoption, rotation with
// migration of the stored items, the commit retry, and the cloud reset.

#include "roam/roam_engine.h"

#include "error_type.h"
#include "roam/roam_crypto.h"
#include "roam/roam_store.h"

#include "platform/diag/debug_log.h"

#include <QPointer>

namespace tavrin {

namespace {

// Returned both by the entry checks on _disposed and by paths where the QPointer guard turned null
// after an await. Those paths can no longer touch a member, so the text lives at namespace scope.
const QString kDisposed = QStringLiteral("引擎已释放");
const QString kCloudHasKeys = QStringLiteral("云端已有配置漫游密钥：请用配对或恢复码接入，或先重置云端配置");
const QString kRotating = QStringLiteral("轮换正在进行中，请稍后再试");
const QString kUncommitted = QStringLiteral("上次轮换的密钥还没保存到本机，请先重试保存轮换密钥");

// Exceptions other than RoamException reach the user and the log here as their type name; their
// what() text is not passed on.
QString typeName(const std::exception &error)
{
    return typeOf(error);
}

} // namespace

// Sets the epoch in memory first and then in the store. A failed write is logged and swallowed, so
// the key operation goes on; localRecordedEpoch still answers correctly in this process, because
// it takes the larger of the two values.
void RoamEngine::recordEpoch(qint64 epoch)
{
    _epoch = epoch;
    if (!store().isOpen())
        return;
    try {
        store().setMeta(RoamStore::kEpoch, QString::number(epoch));
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("配置漫游：密钥代次写入失败（%1）").arg(typeName(error)));
    }
}

void RoamEngine::armAutoSync()
{
    _autoSync = true;
    _halted = false;
}

// Answers nullopt when the store is closed or holds no epoch, and rotateInner then falls back to
// _epoch. Otherwise the larger value wins: with 7 in memory and 5 stored, as after a failed write,
// the answer is 7.
std::optional<qint64> RoamEngine::localRecordedEpoch()
{
    if (!store().isOpen())
        return std::nullopt;
    const std::optional<QString> stored = store().meta(RoamStore::kEpoch);
    if (!stored)
        return std::nullopt;
    return std::max(_epoch, store().metaInt(RoamStore::kEpoch));
}

// One sign is enough: a recovery entry, a device entry or a stored item. Items without any keyring
// entry count too, because they were sealed with a key that a newly created one could not replace.
bool RoamEngine::cloudHasConfig(const RoamKeyring &keyring, const RoamStateInfo &state)
{
    return keyring.recovery || !keyring.devices.isEmpty() || state.items > 0;
}

// Wraps the keys now in _keys for this device and sends that single entry, so callers must set
// _keys first. The `epoch` passed in is the one read with the keyring; the service answers with
// the epoch that is then recorded. Errors pass through to the caller, which turns them into a
// result.
QCoro::Task<qint64> RoamEngine::publishThisDevice(qint64 epoch)
{
    const RoamKeyEntry entry{QStringLiteral("device"), _options.deviceId,
                             _options.keys->selfDeviceWrap(_options.accountId, _keys), _keys.publicKeyHex()};
    auto putting = transport().putKeyring({entry}, epoch);
    const qint64 next = co_await std::move(putting);
    recordEpoch(next);
    co_return next;
}

// Last step of enable, recovery and pairing adoption. It resets the retry count and lifts the halt
// before asking for a pass, then waits for that pass, so the caller answers after it has ended.
// How the pass went is not returned; it shows in the status.
QCoro::Task<void> RoamEngine::finishKeyOperation()
{
    _retryAttempt = 0;
    armAutoSync();
    auto syncing = syncNow();
    co_await std::move(syncing);
}

// Deletes the stored keys, then the in-memory state, then the cached items. The answer is nullopt
// when the keys were deleted, a message starting with `prefix` when deletion failed, and an empty
// string when it failed and the engine was destroyed meanwhile. After a failure the in-memory keys
// are left as they were and the engine is halted.
QCoro::Task<std::optional<QString>> RoamEngine::clearLocalKeys(QString prefix)
{
    QPointer<RoamEngine> self(this);
    try {
        auto clearing = _options.keys->clear();
        co_await std::move(clearing);
    } catch (const std::exception &error) {
        if (!self)
            co_return QString();
        halt();
        const QString message = QStringLiteral("%1（%2），请重试").arg(prefix, typeName(error));
        fail(RoamPhase::error, message);
        co_return message;
    }
    if (!self)
        co_return std::nullopt;
    // Reached once the key store has let go of the keys. The rotation leftovers go too: a pending
    // rotation or an old data key belongs to the keys just deleted and must not be committed or
    // migrated later.
    _keys = RoamKeyState::empty();
    _epoch = 0;
    _autoSync = false;
    _skippedDeviceIds.clear();
    _pendingRotation.reset();
    _oldDek.reset();
    _rotationIncomplete = false;
    // The keys are already gone here, so a cache that cannot be cleared is logged and the call
    // still counts as a success.
    if (store().isOpen()) {
        try {
            store().clearAll();
        } catch (const std::exception &error) {
            DebugLog::write(QStringLiteral("配置漫游：清空本机缓存失败（%1）").arg(typeName(error)));
        }
    }
    // Must follow the changes to _keys and _oldDek, as everywhere in this file: the data keys in
    // use are refreshed by this call, not by the assignments.
    setDataKeys();
    co_return std::nullopt;
}

// Undoes enableRoaming when keys were created but the service did not accept their entries. Left
// in place, they could make the next enable find an unlocked state and skip its cloudHasConfig
// check. Returns the text for the user, which is also published as status except when the engine
// is gone.
QCoro::Task<QString> RoamEngine::discardCreatedKeys(std::optional<RoamException> error, QString message)
{
    auto clearing = clearLocalKeys(QStringLiteral("开启失败，且本机刚生成的密钥清除失败"));
    const std::optional<QString> cleared = co_await std::move(clearing);
    // An empty string means the engine was destroyed while clearing failed, so the text is built
    // from the parameter alone. A non-empty one was already published by clearLocalKeys.
    if (cleared)
        co_return cleared->isEmpty() ? message + QStringLiteral("，且本机密钥清除失败，请重试") : *cleared;
    halt();
    // The check in enableRoaming had passed, yet the service reports an existing recovery entry,
    // as when another device published first. The user gets the same phase and advice as if the
    // check had caught it.
    if (error && error->failure() == RoamFailure::recoveryExists) {
        fail(RoamPhase::cloudHasConfig, kCloudHasKeys, error->failure());
        co_return kCloudHasKeys;
    }
    const QString text = QStringLiteral("开启配置漫游失败：") + (error ? error->message() : message);
    fail(RoamPhase::error, text, error ? std::optional<RoamFailure>(error->failure()) : std::nullopt);
    co_return text;
}

// Loads this device's keys or, if there are none and the cloud is empty, creates them; then
// publishes the wraps and runs a pass. With keys already present no recovery code is returned and
// the cloud check is skipped, since this device can open what the cloud holds under those keys.
// Failures are copied out of the handlers and dealt with after the try block, because C++ does not
// allow co_await inside a catch.
QCoro::Task<RoamEnableResult> RoamEngine::enableRoaming()
{
    if (_disposed)
        co_return RoamEnableResult{false, std::nullopt, std::nullopt, kDisposed};
    // Every await may outlive the engine. The guard is tested after each one before a member is
    // touched; the same pattern runs through the other key operations.
    QPointer<RoamEngine> self(this);
    bool created = false;
    std::optional<QString> code;
    std::optional<RoamException> roamError;
    std::optional<QString> otherMessage;
    try {
        auto stating = transport().state();
        const RoamStateInfo state = co_await std::move(stating);
        if (!self)
            co_return RoamEnableResult{false, std::nullopt, std::nullopt, kDisposed};
        _epoch = state.epoch;
        auto loading = _options.keys->load(_options.accountId);
        RoamKeyState loaded = co_await std::move(loading);
        if (!self)
            co_return RoamEnableResult{false, std::nullopt, std::nullopt, kDisposed};
        std::optional<RoamKeyring> ring;
        if (!loaded.unlocked()) {
            auto reading = transport().keyring();
            ring = co_await std::move(reading);
            if (!self)
                co_return RoamEnableResult{false, std::nullopt, std::nullopt, kDisposed};
            // A second data key beside existing cloud data would leave two sets of devices unable
            // to read each other's items, so nothing is created and the engine halts until the
            // user pairs, recovers or resets.
            if (cloudHasConfig(*ring, state)) {
                halt();
                fail(RoamPhase::cloudHasConfig, kCloudHasKeys, RoamFailure::recoveryExists);
                co_return RoamEnableResult{false, std::nullopt, RoamFailure::recoveryExists, kCloudHasKeys};
            }
            auto initializing = _options.keys->initialize(_options.accountId);
            const RoamInitialKeys initial = co_await std::move(initializing);
            if (!self)
                co_return RoamEnableResult{false, std::nullopt, std::nullopt, kDisposed};
            // From here until the service accepts the entries, a failure must remove the new keys
            // again; `created` carries that to the code after the handlers.
            created = true;
            code = initial.recoveryCode;
            loaded = initial.state;
        }
        _keys = loaded;
        setDataKeys();
        // Still unread when the keys were loaded rather than created. Otherwise the keyring from
        // the cloud check is reused, so the epoch sent below belongs to the keyring that was
        // inspected.
        if (!ring) {
            auto reading = transport().keyring();
            ring = co_await std::move(reading);
            if (!self)
                co_return RoamEnableResult{false, std::nullopt, std::nullopt, kDisposed};
        }
        QList<RoamKeyEntry> entries;
        // An existing recovery entry is left alone. Replacing it is the business of a rotation,
        // which also hands out a new code.
        if (!ring->recovery)
            entries.append(RoamKeyEntry{QStringLiteral("recovery"), QStringLiteral("v1"),
                                        _options.keys->recoveryWrap(_options.accountId, _keys), std::nullopt});
        entries.append(RoamKeyEntry{QStringLiteral("device"), _options.deviceId,
                                    _options.keys->selfDeviceWrap(_options.accountId, _keys), _keys.publicKeyHex()});
        auto putting = transport().putKeyring(entries, ring->epoch);
        const qint64 epoch = co_await std::move(putting);
        if (!self)
            co_return RoamEnableResult{false, std::nullopt, std::nullopt, kDisposed};
        // The service now holds wraps of these keys, so a later failure must not delete them here;
        // it is reported through the ordinary failure branches below.
        created = false;
        recordEpoch(epoch);
        auto finishing = finishKeyOperation();
        co_await std::move(finishing);
        co_return RoamEnableResult{true, code, std::nullopt, std::nullopt};
    } catch (const RoamException &error) {
        roamError = error;
    } catch (const std::exception &error) {
        otherMessage = QStringLiteral("开启配置漫游失败（%1）").arg(typeName(error));
    }
    if (!self)
        co_return RoamEnableResult{false, std::nullopt, roamError ? std::optional<RoamFailure>(roamError->failure()) : std::nullopt,
                                   roamError ? roamError->message() : otherMessage.value_or(kDisposed)};
    if (created) {
        auto discarding = discardCreatedKeys(roamError, roamError ? roamError->message() : *otherMessage);
        const QString text = co_await std::move(discarding);
        co_return RoamEnableResult{false, std::nullopt, roamError ? std::optional<RoamFailure>(roamError->failure()) : std::nullopt,
                                   text};
    }
    if (roamError) {
        failFromException(*roamError);
        co_return RoamEnableResult{false, std::nullopt, roamError->failure(), roamError->message()};
    }
    fail(RoamPhase::error, *otherMessage);
    co_return RoamEnableResult{false, std::nullopt, std::nullopt, otherMessage};
}

// Rebuilds the keys from the keyring's recovery entry and the user's code, then publishes this
// device's own entry. Without `force` it stops at needsForce if the device already has keys, in
// memory or in the key store, because recovery would overwrite them; the caller asks the user and
// calls again with `force` set.
QCoro::Task<RoamRecoveryResult> RoamEngine::recoverWithCode(QString code, bool force)
{
    if (_disposed)
        co_return RoamRecoveryResult{RoamRecoveryOutcome::failed, std::nullopt, kDisposed};
    QPointer<RoamEngine> self(this);
    try {
        if (!force) {
            if (!_keys.unlocked()) {
                auto loading = _options.keys->load(_options.accountId);
                _keys = co_await std::move(loading);
                if (!self)
                    co_return RoamRecoveryResult{RoamRecoveryOutcome::failed, std::nullopt, kDisposed};
                setDataKeys();
            }
            if (_keys.unlocked()) {
                const QString message = QStringLiteral("本机已有配置密钥：用恢复码覆盖需要用户二次确认");
                // Sets the error text alone; this is a question to the user, not a failure, so
                // neither fail() nor halt() is called.
                RoamSyncStatus::Changes changes;
                changes.errorMessage = message;
                publish(_status.copyWith(changes));
                co_return RoamRecoveryResult{RoamRecoveryOutcome::needsForce, std::nullopt, message};
            }
        }
        auto reading = transport().keyring();
        const RoamKeyring ring = co_await std::move(reading);
        if (!self)
            co_return RoamRecoveryResult{RoamRecoveryOutcome::failed, std::nullopt, kDisposed};
        auto recovering = _options.keys->recoverFromCode(_options.accountId, code, force, ring);
        const std::optional<RoamKeyState> recovered = co_await std::move(recovering);
        if (!self)
            co_return RoamRecoveryResult{RoamRecoveryOutcome::failed, std::nullopt, kDisposed};
        // A wrong code and a damaged wrap look the same from here, hence one message for both.
        // _keys still holds what it held before the attempt.
        if (!recovered) {
            const QString message = QStringLiteral("恢复码不正确，或云端密钥包裹已损坏");
            fail(RoamPhase::error, message);
            co_return RoamRecoveryResult{RoamRecoveryOutcome::failed, std::nullopt, message};
        }
        // The new state has to be in place before publishing, since publishThisDevice wraps
        // whatever _keys holds.
        _keys = *recovered;
        setDataKeys();
        auto publishing = publishThisDevice(ring.epoch);
        co_await std::move(publishing);
        if (!self)
            co_return RoamRecoveryResult{RoamRecoveryOutcome::failed, std::nullopt, kDisposed};
        auto finishing = finishKeyOperation();
        co_await std::move(finishing);
        co_return RoamRecoveryResult{RoamRecoveryOutcome::success, std::nullopt, std::nullopt};
    } catch (const RoamException &error) {
        if (self)
            failFromException(error);
        co_return RoamRecoveryResult{RoamRecoveryOutcome::failed, error.failure(), error.message()};
    } catch (const std::exception &error) {
        const QString message = QStringLiteral("恢复失败（%1）").arg(typeName(error));
        if (self)
            fail(RoamPhase::error, message);
        co_return RoamRecoveryResult{RoamRecoveryOutcome::failed, std::nullopt, message};
    }
}

// Stores the keys received by pairing, then reads the keyring for its epoch and publishes this
// device's entry under it. The keys are stored before the service is asked, and nothing rolls them
// back: if the read or the publishing fails, the call answers ok = false while the device keeps
// the adopted keys.
QCoro::Task<RoamEnableResult> RoamEngine::adoptPairedKeys(QByteArray dek, QByteArray rk, std::optional<QByteArray> privateKey,
                                                          std::optional<QByteArray> publicKey)
{
    if (_disposed)
        co_return RoamEnableResult{false, std::nullopt, std::nullopt, kDisposed};
    QPointer<RoamEngine> self(this);
    try {
        auto adopting = _options.keys->adoptFromPairing(_options.accountId, dek, rk, privateKey, publicKey);
        const RoamKeyState adopted = co_await std::move(adopting);
        if (!self)
            co_return RoamEnableResult{false, std::nullopt, std::nullopt, kDisposed};
        _keys = adopted;
        setDataKeys();
        auto reading = transport().keyring();
        const RoamKeyring ring = co_await std::move(reading);
        if (!self)
            co_return RoamEnableResult{false, std::nullopt, std::nullopt, kDisposed};
        auto publishing = publishThisDevice(ring.epoch);
        co_await std::move(publishing);
        if (!self)
            co_return RoamEnableResult{false, std::nullopt, std::nullopt, kDisposed};
        auto finishing = finishKeyOperation();
        co_await std::move(finishing);
        co_return RoamEnableResult{true, std::nullopt, std::nullopt, std::nullopt};
    } catch (const RoamException &error) {
        if (self)
            failFromException(error);
        co_return RoamEnableResult{false, std::nullopt, error.failure(), error.message()};
    } catch (const std::exception &error) {
        const QString message = QStringLiteral("采用配对密钥失败（%1）").arg(typeName(error));
        if (self)
            fail(RoamPhase::error, message);
        co_return RoamEnableResult{false, std::nullopt, std::nullopt, message};
    }
}

// Holds _rotating for as long as `inner` runs, so refuseRotation turns a second call away, and
// afterwards runs the pass that was asked for meanwhile. An exception from `inner` is kept and
// rethrown at the end; otherwise the flag would stay set and block later rotations.
QCoro::Task<RoamRotateResult> RoamEngine::whileRotating(std::function<QCoro::Task<RoamRotateResult>()> inner)
{
    QPointer<RoamEngine> self(this);
    _rotating = true;
    std::exception_ptr failure;
    RoamRotateResult result;
    try {
        auto running = inner();
        result = co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        if (failure)
            std::rethrow_exception(failure);
        co_return result;
    }
    // Cleared before syncNow so that the pass does not find a rotation still under way. A
    // successful rotation sets _syncRequested itself in rotated(), so its caller gets the answer
    // after a pass under the new keys was requested and awaited.
    _rotating = false;
    if (_syncRequested) {
        _syncRequested = false;
        auto syncing = syncNow();
        co_await std::move(syncing);
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

// Returns nullopt when the operation may run. The two callers are mirror images: a new rotation is
// refused while one waits for its commit, as this device still works with keys the service has
// replaced, and a commit retry is refused when none waits. Refusals are returned without touching
// the published status.
std::optional<RoamRotateResult> RoamEngine::refuseRotation(bool wantsPending) const
{
    RoamRotateResult refused;
    if (_disposed) {
        refused.message = kDisposed;
    } else if (_rotating) {
        refused.message = kRotating;
    } else if (!wantsPending && _pendingRotation) {
        refused.message = kUncommitted;
        refused.rotationNeedsCommit = true;
    } else if (wantsPending && !_pendingRotation) {
        refused.message = QStringLiteral("没有等待提交的本机轮换密钥");
    } else {
        return std::nullopt;
    }
    return refused;
}

// Call it after the migration has ended, because it copies _rotationIncomplete. The result is ok =
// true even when `message` warns of unfinished migration: the keys themselves have changed and the
// user needs the new code.
RoamRotateResult RoamEngine::rotated(const RoamRotation &rotation, std::optional<QString> message)
{
    _retryAttempt = 0;
    _syncRequested = true;
    RoamRotateResult out;
    out.ok = true;
    out.recoveryCode = rotation.recoveryCode;
    out.skippedDeviceIds = rotation.skippedDeviceIds;
    out.message = std::move(message);
    out.rotationIncomplete = _rotationIncomplete;
    return out;
}

RoamRotateResult RoamEngine::uncommitted(const QString &message)
{
    halt();
    RoamRotateResult out;
    out.failure = RoamFailure::server;
    out.message = message;
    out.rotationNeedsCommit = true;
    fail(RoamPhase::error, message, RoamFailure::server);
    // Published after fail(), on top of the status it leaves, so the error and the request for a
    // commit retry are shown together.
    RoamSyncStatus::Changes changes;
    changes.rotationNeedsCommit = true;
    publish(_status.copyWith(changes));
    return out;
}

// Replaces _keys, so a caller that needs the old data key must copy it first. It does not refresh
// the data keys; the callers do that through migrateSafely or setDataKeys.
void RoamEngine::adoptRotation(const RoamRotation &rotation, qint64 epoch)
{
    _pendingRotation.reset();
    _keys = rotation.state;
    recordEpoch(epoch);
    _skippedDeviceIds = rotation.skippedDeviceIds;
    RoamSyncStatus::Changes changes;
    changes.epoch = _epoch;
    changes.skippedDeviceIds = _skippedDeviceIds;
    changes.rotationNeedsCommit = false;
    publish(_status.copyWith(changes));
}

// No await lies between the refusal check and whileRotating setting _rotating, so two calls cannot
// both get past the check.
QCoro::Task<RoamRotateResult> RoamEngine::rotate()
{
    if (auto refused = refuseRotation(false))
        co_return *refused;
    auto rotating = whileRotating([this] { return rotateInner(); });
    co_return co_await std::move(rotating);
}

// Works in an order that survives interruption: wait for the running pass, make sure keys are
// loaded, compare epochs, generate, stage locally, publish, commit locally, migrate the items. Up
// to the publishing step, a failure leaves the old keys in use everywhere; after it, the rotation
// can only go forward.
QCoro::Task<RoamRotateResult> RoamEngine::rotateInner()
{
    QPointer<RoamEngine> self(this);
    RoamRotateResult out;
    const auto gone = [&] {
        out.message = kDisposed;
        return out;
    };
    // The local copy keeps the flight alive while waiting, even if _running is replaced. Its
    // result is ignored; what matters is that no pass is using the old key during the rotation.
    if (auto running = _running) {
        auto waiting = running->done.future();
        co_await std::move(waiting);
        if (!self)
            co_return gone();
    }
    if (!_keys.unlocked()) {
        auto loading = _options.keys->load(_options.accountId);
        _keys = co_await std::move(loading);
        if (!self)
            co_return gone();
        setDataKeys();
    }
    if (!_keys.unlocked()) {
        out.message = QStringLiteral("本机还没有配置密钥，请先开启或恢复后才能轮换");
        fail(RoamPhase::locked, *out.message);
        co_return out;
    }
    RoamKeyring ring;
    try {
        auto reading = transport().keyring();
        ring = co_await std::move(reading);
    } catch (const RoamException &error) {
        if (self)
            failFromException(error);
        out.failure = error.failure();
        out.message = error.message();
        co_return out;
    }
    if (!self)
        co_return gone();
    const qint64 known = localRecordedEpoch().value_or(_epoch);
    // A newer epoch at the service means the keys changed elsewhere and this device missed it:
    // with 3 known here and 4 in the keyring it halts. Rotating from outdated keys would lock out
    // the devices that hold the current ones. Equal epochs go on.
    if (known < ring.epoch) {
        halt();
        out.failure = RoamFailure::keyEpochChanged;
        out.message = QStringLiteral("密钥代次已变，请重新配对或用恢复码恢复");
        fail(RoamPhase::error, *out.message, out.failure);
        co_return out;
    }
    RoamRotation rotation;
    try {
        rotation = _options.keys->rotation(_options.accountId, ring, _options.deviceId, _keys);
    } catch (const std::exception &error) {
        out.message = QStringLiteral("密钥材料生成失败（%1）").arg(typeName(error));
        fail(RoamPhase::error, *out.message);
        co_return out;
    }
    // The new keys and their code go to the secure store before the service sees them, so a
    // rotation the service accepted survives a restart of this device.
    try {
        auto staging = _options.keys->stageRotation(rotation, _options.accountId);
        co_await std::move(staging);
    } catch (const std::exception &error) {
        if (!self)
            co_return gone();
        out.message = QStringLiteral("新密钥暂存到本机钥匙串失败（%1），没有轮换").arg(typeName(error));
        fail(RoamPhase::error, *out.message);
        co_return out;
    }
    if (!self)
        co_return gone();
    // Up to three attempts. If `expected` is 7 and the service reports an epoch conflict, the
    // keyring is read again and the same entries go out with its epoch, say 8. A third conflict,
    // or any other refusal, ends the loop. It therefore ends with either serverEpoch or refusal
    // set, which the dereference of refusal below relies on.
    qint64 expected = rotation.expectedEpoch;
    std::optional<qint64> serverEpoch;
    std::optional<RoamException> refusal;
    for (int attempt = 0; attempt < 3 && !serverEpoch; ++attempt) {
        std::optional<RoamException> conflict;
        try {
            auto putting = transport().putKeyring(rotation.entries, expected, true);
            serverEpoch = co_await std::move(putting);
        } catch (const RoamException &error) {
            conflict = error;
        }
        if (!self)
            co_return gone();
        if (!conflict)
            continue;
        if (conflict->failure() != RoamFailure::epochConflict || attempt == 2) {
            refusal = conflict;
            break;
        }
        // Another device published meanwhile: read the keyring again, send the same entries.
        try {
            auto rereading = transport().keyring();
            const RoamKeyring again = co_await std::move(rereading);
            expected = again.epoch;
        } catch (const RoamException &error) {
            refusal = error;
        }
        if (!self)
            co_return gone();
        if (refusal)
            break;
    }
    if (!self)
        co_return gone();
    if (!serverEpoch) {
        // The service did not take these keys, so the staged copy must not be picked up after a
        // restart. Failing to delete it is logged; the refusal remains the answer.
        try {
            auto discarding = _options.keys->discardStagedRotation();
            co_await std::move(discarding);
        } catch (const std::exception &error) {
            DebugLog::write(QStringLiteral("配置漫游：被拒的轮换暂存删除失败（%1）").arg(typeName(error)));
        }
        if (!self)
            co_return gone();
        failFromException(*refusal);
        out.failure = refusal->failure();
        out.message = refusal->message();
        co_return out;
    }
    // The accepted epoch travels with the rotation, so a later commit retry can record it without
    // asking the service again.
    rotation = rotation.withServerEpoch(*serverEpoch);
    std::optional<QString> commitError;
    // One immediate second try before the user is involved. The staged copy from above is still
    // there if both fail.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            auto committing = _options.keys->commitRotation(rotation, _options.accountId);
            co_await std::move(committing);
            commitError.reset();
            break;
        } catch (const std::exception &error) {
            commitError = typeName(error);
        }
        if (!self)
            co_return gone();
    }
    if (!self)
        co_return gone();
    // The service has the new keys while this device still runs on the old ones. The rotation is
    // kept for retryRotationCommit, and _keys stays unchanged so that the retry can still take the
    // old data key from it.
    if (commitError) {
        _pendingRotation = rotation;
        out = uncommitted(
            QStringLiteral("密钥已上传到服务端，但本机钥匙串保存失败（%1）：本机仍使用旧密钥，请重试保存轮换密钥").arg(*commitError));
        out.skippedDeviceIds = rotation.skippedDeviceIds;
        co_return out;
    }
    // Copied before adoptRotation overwrites _keys; without it the existing items could not be
    // opened for migration.
    const QByteArray oldDek = _keys.dek;
    adoptRotation(rotation, *serverEpoch);
    auto migrating = migrateSafely(rotation.state.dek, oldDek);
    const std::optional<QString> warning = co_await std::move(migrating);
    if (!self)
        co_return gone();
    co_return rotated(rotation, warning);
}

QCoro::Task<RoamRotateResult> RoamEngine::retryRotationCommit()
{
    if (auto refused = refuseRotation(true))
        co_return *refused;
    auto rotating = whileRotating([this] { return retryRotationCommitInner(); });
    co_return co_await std::move(rotating);
}

// Repeats the local half of a rotation the service already accepted: one commit attempt, then the
// same adoption and migration as in rotateInner. Nothing is published to the keyring again.
QCoro::Task<RoamRotateResult> RoamEngine::retryRotationCommitInner()
{
    QPointer<RoamEngine> self(this);
    RoamRotateResult out;
    // A copy, because adoptRotation resets _pendingRotation while this value is still needed.
    const RoamRotation rotation = *_pendingRotation;
    const std::optional<QByteArray> oldDek = _keys.unlocked() ? std::optional<QByteArray>(_keys.dek) : std::nullopt;
    try {
        auto committing = _options.keys->commitRotation(rotation, _options.accountId);
        co_await std::move(committing);
    } catch (const std::exception &error) {
        if (!self) {
            out.message = kDisposed;
            co_return out;
        }
        // _pendingRotation is still set, so the user can try again as often as needed.
        co_return uncommitted(
            QStringLiteral("本机钥匙串仍然保存失败（%1）：本机仍使用旧密钥，请稍后再重试").arg(typeName(error)));
    }
    if (!self) {
        out.message = kDisposed;
        co_return out;
    }
    // Lifts the halt that uncommitted() set, now that this device and the service hold the same
    // keys.
    _halted = false;
    adoptRotation(rotation, rotation.serverEpoch.value_or(_epoch));
    std::optional<QString> message;
    if (oldDek) {
        auto migrating = migrateSafely(rotation.state.dek, *oldDek);
        message = co_await std::move(migrating);
        if (!self) {
            out.message = kDisposed;
            co_return out;
        }
    } else {
        // migrateSafely would have refreshed the data keys; with no old key it is skipped, so that
        // has to happen here.
        setDataKeys();
        message = QStringLiteral("新密钥已保存，但没有旧密钥可用于迁移旧条目");
    }
    co_return rotated(rotation, message);
}

// Runs the migration and turns its failure into a warning text instead of an exception, because
// the rotation itself already stands. Returns nullopt when the migration finished, and also when
// the engine was destroyed, so callers test their own guard. After a failure _oldDek stays in
// memory, which is what resumeIncompleteRotation needs to finish the work.
QCoro::Task<std::optional<QString>> RoamEngine::migrateSafely(QByteArray newDek, QByteArray oldDek)
{
    QPointer<RoamEngine> self(this);
    // Both keys are in use during the migration, since stored rows may still be sealed with the
    // old one.
    _oldDek = oldDek;
    setDataKeys();
    std::exception_ptr failure;
    try {
        auto migrating = migrateAfterRotation(newDek, oldDek);
        co_await std::move(migrating);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return std::nullopt;
    if (!failure) {
        _oldDek.reset();
        setDataKeys();
        _rotationIncomplete = false;
        RoamSyncStatus::Changes changes;
        changes.rotationIncomplete = false;
        publish(_status.copyWith(changes));
        co_return std::nullopt;
    }
    _rotationIncomplete = true;
    RoamSyncStatus::Changes changes;
    changes.rotationIncomplete = true;
    publish(_status.copyWith(changes));
    std::optional<RoamException> roam;
    QString reason;
    // Rethrown to sort the failure by type: a RoamException goes through failFromException, while
    // others set the error phase with the warning itself. The returned message is the same warning
    // in both cases.
    try {
        std::rethrow_exception(failure);
    } catch (const RoamException &error) {
        roam = error;
        reason = error.message();
    } catch (const std::exception &error) {
        reason = typeName(error);
    } catch (...) {
        reason = QStringLiteral("unknown");
    }
    const QString message =
        QStringLiteral("密钥已轮换，但旧条目迁移未完成（%1）：本机条目会在后续同步中按新密钥重推，云端旧版密文可能暂时残留").arg(reason);
    if (roam)
        failFromException(*roam);
    else
        fail(RoamPhase::error, message);
    co_return message;
}

// An item's id is derived from the data key and the item's key, so a new data key means a new id.
// Each item is therefore uploaded as a new one and its old entry deleted, rather than updated.
// Uploads come first: an interruption then leaves duplicates under the old ids, not missing items.
// Running it again is possible, because entries already moved do not open with the old key and are
// skipped.
QCoro::Task<void> RoamEngine::migrateAfterRotation(QByteArray newDek, QByteArray oldDek)
{
    QPointer<RoamEngine> self(this);
    auto pulling = transport().pull();
    const RoamPullPage page = co_await std::move(pulling);
    if (!self)
        co_return;
    QList<RoamPushItem> pushes;
    QList<RoamDeleteItem> deletes;
    QHash<QString, QString> blobById;
    for (const RoamRemoteItem &entry : page.items) {
        const std::optional<RoamItem> item = readBlob(entry.blob, oldDek, entry.id, entry.rev);
        if (!item)
            continue;
        const QString id = RoamCrypto::itemId(newDek, item->key);
        const QString blob = RoamCrypto::sealItem(newDek, id, item->envelopeText(), _options.random, 1);
        // Sent with revision 0 instead of entry.rev: that revision belongs to the old id. It is
        // used for the deletion of the old entry.
        pushes.append(RoamPushItem{id, 0, blob});
        blobById.insert(id, blob);
        deletes.append(RoamDeleteItem{entry.id, entry.rev});
    }
    // Sent in slices of kBatchSize; 150 items go out as 64, 64 and 22, since mid() cuts the last
    // slice short.
    for (int i = 0; i < pushes.size(); i += kBatchSize) {
        auto pushing = transport().push(pushes.mid(i, kBatchSize));
        const RoamPushResponse response = co_await std::move(pushing);
        if (!self)
            co_return;
        for (auto it = response.accepted.begin(); it != response.accepted.end(); ++it) {
            if (!blobById.contains(it.key()))
                continue;
            // What the service accepted becomes the agreed version, blob and revision together, so
            // the next pass has a base under the new id.
            store().putBase(it.key(), it.value(), blobById.value(it.key()));
            store().clearPending(it.key());
        }
        // A conflict means the service already has an entry under the new id, for instance from an
        // earlier, interrupted migration. Its copy is taken as the base if it opens with the new
        // key.
        for (auto it = response.conflicts.begin(); it != response.conflicts.end(); ++it) {
            if (!readBlob(it.value().blob, newDek, it.key(), it.value().rev))
                continue;
            store().putBase(it.key(), it.value().rev, it.value().blob);
            store().clearPending(it.key());
        }
    }
    for (int i = 0; i < deletes.size(); i += kBatchSize) {
        auto removing = transport().remove(deletes.mid(i, kBatchSize));
        const RoamDeleteResponse response = co_await std::move(removing);
        if (!self)
            co_return;
        // Local rows go just for the ids the service confirms as deleted.
        for (const QString &id : response.deleted) {
            store().deleteItem(id);
            store().deleteBase(id);
            store().clearPending(id);
        }
    }
    // The store needs both keys here to read rows written before the rotation. Rows whose id does
    // not match the new key are then filed again under the new id, including those the pull did
    // not cover.
    store().setDataKeys(newDek, oldDek);
    for (const RoamItemRow &row : store().allItems()) {
        const QString id = RoamCrypto::itemId(newDek, row.payload.key);
        if (id == row.itemId)
            continue;
        store().deleteItem(row.itemId);
        store().deleteBase(row.itemId);
        store().clearPending(row.itemId);
        store().upsertItem(id, row.payload);
    }
    // Unlike in recordEpoch, a failing write is not caught here, so the migration then counts as
    // incomplete.
    store().setMeta(RoamStore::kEpoch, QString::number(_epoch));
    store().setMeta(RoamStore::kLastSyncAt, QString::number(nowMs()));
}

// Finishes a migration that migrateSafely had to leave. It needs the old data key, which this
// engine keeps in memory alone; without it the work cannot be done and the incomplete mark stays.
// A failure is logged without changing the status, and both the mark and the old key remain for
// another attempt.
QCoro::Task<void> RoamEngine::resumeIncompleteRotation(QByteArray dek)
{
    if (!_rotationIncomplete)
        co_return;
    if (!_oldDek) {
        DebugLog::write(QStringLiteral("配置漫游：上次轮换的迁移没做完，旧密钥已不在内存，旧条目留在云端"));
        co_return;
    }
    QPointer<RoamEngine> self(this);
    try {
        auto migrating = migrateAfterRotation(dek, *_oldDek);
        co_await std::move(migrating);
    } catch (const std::exception &error) {
        if (self)
            DebugLog::write(QStringLiteral("配置漫游：续做轮换迁移失败（%1）").arg(typeName(error)));
        co_return;
    }
    if (!self)
        co_return;
    // The old key is dropped only after the migration has succeeded, and setDataKeys must follow
    // so that the store stops using it.
    _oldDek.reset();
    setDataKeys();
    _rotationIncomplete = false;
    RoamSyncStatus::Changes changes;
    changes.rotationIncomplete = false;
    publish(_status.copyWith(changes));
}

// Resets the service first and deletes the local keys afterwards. If the service fails, this
// device keeps its keys and can still read the cloud data. If the local deletion fails, the cloud
// is already empty; clearLocalKeys has halted the engine and published the error, and calling this
// again repeats both steps.
QCoro::Task<RoamResetResult> RoamEngine::resetCloud()
{
    if (_disposed)
        co_return RoamResetResult{false, std::nullopt, kDisposed};
    QPointer<RoamEngine> self(this);
    try {
        auto resetting = transport().reset();
        co_await std::move(resetting);
    } catch (const RoamException &error) {
        if (self)
            failFromException(error);
        co_return RoamResetResult{false, error.failure(), error.message()};
    } catch (const std::exception &error) {
        const QString message = QStringLiteral("重置云端失败（%1）").arg(typeName(error));
        if (self)
            fail(RoamPhase::error, message);
        co_return RoamResetResult{false, std::nullopt, message};
    }
    if (!self)
        co_return RoamResetResult{false, std::nullopt, kDisposed};
    auto clearing = clearLocalKeys(QStringLiteral("云端已重置，但本机密钥删除失败"));
    const std::optional<QString> failed = co_await std::move(clearing);
    if (failed)
        co_return RoamResetResult{false, std::nullopt, *failed};
    if (!self)
        co_return RoamResetResult{false, std::nullopt, kDisposed};
    // With no keys there is nothing to sync, so the engine stays halted until a key operation arms
    // it again through finishKeyOperation.
    halt();
    _epoch = 0;
    // A default status rather than copyWith, so that earlier errors, rotation marks and skipped
    // devices do not outlive the reset.
    publish(RoamSyncStatus{});
    co_return RoamResetResult{true, std::nullopt, std::nullopt};
}

} // namespace tavrin
