/*
 * Creates, stores, recovers and rotates the roaming keys of one account, kept as JSON text in the
 * platform's secret store. New, recovered and paired keys all pass through persist, which refuses
 * incomplete ones, and load reads them back or yields the locked state. A rotation is first built
 * in memory, then staged, uploaded by the caller, and finally committed or discarded;
 * restoreStagedRotation settles an entry that an interrupted run left behind. The bundle and the
 * staged entry share one layout, so the same helpers write and parse both. Key states are passed
 * by value, and the object itself caches none.
 */
#include "roam/roam_keys.h"

#include "error_type.h"
#include "roam/roam_crypto.h"
#include "roam/roam_errors.h"

#include "platform/async/errors.h"
#include "platform/diag/debug_log.h"
#include "platform/json/json.h"

#include <QJsonArray>
#include <QJsonObject>

#include <exception>

namespace tavrin {
namespace {

constexpr int kKeySize = RoamCrypto::kKeySize;


// An absent, non-text, non-hex or wrongly sized value gives an empty array, which unlocked() then
// treats as missing. For instance, 62 hex digits decode to 31 bytes and are refused.
QByteArray keyField(const QJsonObject &object, const char *name)
{
    const QJsonValue value = object.value(QLatin1String(name));
    if (!value.isString())
        return {};
    const auto bytes = TavrinSigning::hexToBytes(value.toString());
    return bytes && bytes->size() == kKeySize ? *bytes : QByteArray();
}

// The result holds every key in plain hex, so it may go to the secret store and nowhere else,
// least of all to the log.
OrderedJson bundleJson(const RoamKeyState &state)
{
    return OrderedJson::object({{QStringLiteral("v"), 1},
                                {QStringLiteral("accountId"), state.accountId.value_or(QString())},
                                {QStringLiteral("dek"), RoamCrypto::hex(state.dek)},
                                {QStringLiteral("rk"), RoamCrypto::hex(state.rk)},
                                {QStringLiteral("priv"), RoamCrypto::hex(state.privateKey)},
                                {QStringLiteral("pub"), RoamCrypto::hex(state.publicKey)}});
}

// The keys of a stored bundle or staged rotation object of `accountId`; the empty state when a
// key is missing. The version and account are checked by the callers.
RoamKeyState keysOf(const QJsonObject &object, const QString &accountId)
{
    RoamKeyState state;
    state.dek = keyField(object, "dek");
    state.rk = keyField(object, "rk");
    state.privateKey = keyField(object, "priv");
    state.publicKey = keyField(object, "pub");
    // All or nothing: one damaged key locks the whole state, so callers do not meet a half-filled
    // one.
    if (!state.unlocked())
        return RoamKeyState::empty();
    state.accountId = accountId;
    return state;
}

// QJsonValue yields the number as a double, hence the comparison with 1.0; the text "1" is
// refused.
bool isVersionOne(const QJsonObject &object)
{
    const QJsonValue version = object.value(QStringLiteral("v"));
    return version.isDouble() && version.toDouble() == 1.0;
}

} // namespace

// Looks at sizes alone; accountId is not part of the answer, which is why persist checks it
// separately.
bool RoamKeyState::unlocked() const
{
    return dek.size() == kKeySize && rk.size() == kKeySize && privateKey.size() == kKeySize
           && publicKey.size() == kKeySize;
}

std::optional<QString> RoamKeyState::publicKeyHex() const
{
    if (publicKey.isEmpty())
        return std::nullopt;
    return RoamCrypto::hex(publicKey);
}

QString RoamKeyState::toString() const
{
    return QStringLiteral("RoamKeyState(unlocked: ") + (unlocked() ? QStringLiteral("true") : QStringLiteral("false"))
           + QLatin1Char(')');
}

// One shared instance that lives until the program ends; callers returning a state by value get
// their own copy.
const RoamKeyState &RoamKeyState::empty()
{
    static const RoamKeyState state;
    return state;
}

RoamRotation RoamRotation::withServerEpoch(qint64 epoch) const
{
    RoamRotation copy = *this;
    copy.serverEpoch = epoch;
    return copy;
}

QString RoamRotation::toString() const
{
    return QStringLiteral("RoamRotation(entries: %1, expectedEpoch: %2, serverEpoch: %3, skipped: %4)")
        .arg(entries.size())
        .arg(expectedEpoch)
        .arg(serverEpoch ? QString::number(*serverEpoch) : QStringLiteral("none"))
        .arg(skippedDeviceIds.size());
}

RoamKeys::RoamKeys(PlatformSecretStore store, RandomSource random) : _store(std::move(store)), _random(std::move(random)) {}

// Deleting is tested along with writing because clear and the rotation steps depend on it. Any
// exception from either step counts as an unusable store.
QCoro::Task<bool> RoamKeys::probe()
{
    try {
        auto writing = _store.write(kProbeKey, QStringLiteral("1"));
        co_await std::move(writing);
        auto removing = _store.remove(kProbeKey);
        co_await std::move(removing);
        co_return true;
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<RoamKeyState> RoamKeys::load(QString accountId)
{
    std::exception_ptr failure;
    try {
        auto reading = _store.read(kBundleKey);
        const auto stored = co_await std::move(reading);
        if (!stored || stored->isEmpty())
            co_return RoamKeyState::empty();
        const QJsonValue root = tryParseJson(stored->toUtf8());
        if (!root.isObject())
            co_return RoamKeyState::empty();
        const QJsonObject object = root.toObject();
        if (!isVersionOne(object)) {
            DebugLog::write(QStringLiteral("配置漫游：钥匙串版本不认识，按未解锁处理"));
            co_return RoamKeyState::empty();
        }
        // Tested before any key is decoded, so another account's keys do not enter a state. The
        // foreign entry is left in place, and the next persist overwrites it, since all accounts
        // share one bundle key.
        if (object.value(QStringLiteral("accountId")).toString() != accountId) {
            DebugLog::write(QStringLiteral("配置漫游：钥匙串属于另一个账号，按未解锁处理"));
            co_return RoamKeyState::empty();
        }
        co_return keysOf(object, accountId);
    } catch (...) {
        failure = std::current_exception();
    }
    DebugLog::write(QStringLiteral("配置漫游：钥匙串读取失败（") + typeOf(failure) + QStringLiteral("）"));
    co_return RoamKeyState::empty();
}

// Every path that saves the bundle ends here. Both checks run before the write, so a rejected
// state leaves the bundle already stored untouched; the error reaches the caller when the task is
// awaited.
QCoro::Task<void> RoamKeys::persist(RoamKeyState state)
{
    if (!state.accountId || state.accountId->isEmpty())
        throw StateError(QStringLiteral("缺少 accountId：钥匙串必须绑定账号"));
    if (!state.unlocked())
        throw StateError(QStringLiteral("密钥未就绪，不能落盘"));
    auto writing = _store.write(kBundleKey, QString::fromUtf8(bundleJson(state).toJson()));
    co_await std::move(writing);
}

// Replaces whatever bundle is stored without looking at it, so call it only for an account that
// has no keys yet.
QCoro::Task<RoamInitialKeys> RoamKeys::initialize(QString accountId)
{
    RoamInitialKeys keys;
    keys.recoveryCode = RoamCrypto::newRecoveryCode(_random);
    // The recovery key is derived from the code rather than drawn at random, so that
    // recoverFromCode can rebuild it from the code alone.
    keys.state.rk = RoamCrypto::rkFromRecoveryCode(keys.recoveryCode);
    keys.state.dek = RoamCrypto::randomBytes(_random, kKeySize);
    const RoamKeyPair pair = RoamCrypto::newKeyPair(_random);
    keys.state.privateKey = pair.privateKey;
    keys.state.publicKey = pair.publicKey;
    keys.state.accountId = accountId;
    // Saved before the code is returned: if the store fails, the caller gets an exception and no
    // recovery code that would belong to unsaved keys.
    auto persisting = persist(keys.state);
    co_await std::move(persisting);
    co_return keys;
}

QString RoamKeys::selfDeviceWrap(const QString &accountId, const RoamKeyState &state) const
{
    if (state.dek.size() != kKeySize || state.rk.size() != kKeySize || state.publicKey.size() != kKeySize)
        throw StateError(QStringLiteral("设备密钥未就绪，先 initialize/adoptFromPairing"));
    const auto wrapped = RoamCrypto::wrapForDevice(accountId, state.dek, state.publicKey, _random, state.rk);
    // The size test above cannot tell whether the bytes work as a public key; a key that does not
    // shows up here as an absent wrap.
    if (!wrapped)
        throw StateError(QStringLiteral("本机公钥无法生成包裹（设备密钥损坏），需要重新生成设备密钥"));
    return *wrapped;
}

// Seals the data key under the recovery key, so unlike selfDeviceWrap it needs no key pair.
QString RoamKeys::recoveryWrap(const QString &accountId, const RoamKeyState &state) const
{
    if (state.dek.size() != kKeySize || state.rk.size() != kKeySize)
        throw StateError(QStringLiteral("密钥未就绪"));
    return RoamCrypto::wrapForRecovery(accountId, state.dek, _random, state.rk);
}

QCoro::Task<std::optional<RoamKeyState>> RoamKeys::recoverFromCode(QString accountId, QString code, bool force,
                                                                   RoamKeyring keyring)
{
    // Adopting replaces the stored keys and the key pair, so a device that is already unlocked
    // keeps them unless the caller forces the change. With `force` the bundle is not even read.
    if (!force) {
        auto loading = load(accountId);
        const RoamKeyState current = co_await std::move(loading);
        if (current.unlocked()) {
            DebugLog::write(QStringLiteral("配置漫游：本机已解锁，忽略恢复码（要覆盖请显式 force）"));
            co_return std::nullopt;
        }
    }
    const auto normalized = RoamCrypto::normalizeRecoveryCode(code);
    if (!normalized || !keyring.recoveryWrapped || keyring.recoveryWrapped->isEmpty())
        co_return std::nullopt;
    const QByteArray rk = RoamCrypto::rkFromRecoveryCode(*normalized);
    const auto dek = RoamCrypto::unwrapForRecovery(accountId, *keyring.recoveryWrapped, rk);
    // A wrong code is noticed here, when its derived key fails to open the wrap; nothing has been
    // written by then.
    if (!dek)
        co_return std::nullopt;
    // No key pair is passed, so a new one is made. A wrap sealed to an earlier public key of this
    // device cannot be opened with the returned state.
    auto adopting = adoptFromPairing(accountId, *dek, rk);
    RoamKeyState state = co_await std::move(adopting);
    co_return state;
}

QCoro::Task<RoamKeyState> RoamKeys::adoptFromPairing(QString accountId, QByteArray dek, QByteArray rk,
                                                     std::optional<QByteArray> privateKey,
                                                     std::optional<QByteArray> publicKey)
{
    if (dek.size() != kKeySize)
        throw RoamArgumentError(QStringLiteral("dek 必须是 32 字节"));
    if (rk.size() != kKeySize)
        throw RoamArgumentError(QStringLiteral("rk 必须是 32 字节"));
    // Compares presence, not content: an empty array counts as given and is then refused by the
    // size checks below.
    if (privateKey.has_value() != publicKey.has_value())
        throw RoamArgumentError(QStringLiteral("配对静态密钥对必须同时给私钥和公钥"));
    if (privateKey && privateKey->size() != kKeySize)
        throw RoamArgumentError(QStringLiteral("配对私钥必须是 32 字节"));
    if (publicKey && publicKey->size() != kKeySize)
        throw RoamArgumentError(QStringLiteral("配对公钥必须是 32 字节"));
    RoamKeyState state;
    state.dek = dek;
    state.rk = rk;
    if (privateKey) {
        state.privateKey = *privateKey;
        state.publicKey = *publicKey;
    } else {
        const RoamKeyPair pair = RoamCrypto::newKeyPair(_random);
        state.privateKey = pair.privateKey;
        state.publicKey = pair.publicKey;
    }
    state.accountId = accountId;
    // The state is returned only after it has been stored, so a caller holding it knows the bundle
    // was written.
    auto persisting = persist(state);
    co_await std::move(persisting);
    co_return state;
}

void RoamKeys::requireSameAccount(const RoamKeyState &state, const QString &accountId)
{
    // A state that names no account passes; only a different account is refused.
    if (state.accountId && *state.accountId != accountId)
        throw StateError(QStringLiteral("密钥属于另一个账号，不能用于配置漫游密钥操作"));
}

RoamRotation RoamKeys::rotation(const QString &accountId, const RoamKeyring &keyring, const QString &deviceId,
                                const RoamKeyState &current) const
{
    requireSameAccount(current, accountId);
    if (!current.unlocked())
        throw StateError(QStringLiteral("密钥未就绪：先 initialize/adoptFromPairing/recoverFromCode"));
    RoamRotation rotation;
    rotation.recoveryCode = RoamCrypto::newRecoveryCode(_random);
    rotation.state.rk = RoamCrypto::rkFromRecoveryCode(rotation.recoveryCode);
    rotation.state.dek = RoamCrypto::randomBytes(_random, kKeySize);
    // Only the data and recovery keys change. Keeping the key pair means the public key sent with
    // the device entry is the one this device already had.
    rotation.state.privateKey = current.privateKey;
    rotation.state.publicKey = current.publicKey;
    rotation.state.accountId = accountId;
    // With devices a, b and c and deviceId b, the skipped set is {a, c}. If this device is not
    // listed, all of them are skipped.
    for (const auto &device : keyring.devices)
        if (device.deviceId != deviceId)
            rotation.skippedDeviceIds.insert(device.deviceId);
    // Uses the public key from the local state, not the one in the keyring, which may be empty or
    // malformed.
    const auto own = RoamCrypto::wrapForDevice(accountId, rotation.state.dek, current.publicKey, _random, rotation.state.rk);
    if (!own)
        throw StateError(QStringLiteral("无法为本机生成密钥包裹（本机公钥不是可用的 X25519 公钥）"));
    rotation.entries.append(RoamKeyEntry{QStringLiteral("device"), deviceId, *own, RoamCrypto::hex(current.publicKey)});
    rotation.entries.append(RoamKeyEntry{QStringLiteral("recovery"), QStringLiteral("v1"),
                                         RoamCrypto::wrapForRecovery(accountId, rotation.state.dek, _random, rotation.state.rk),
                                         std::nullopt});
    rotation.expectedEpoch = keyring.epoch;
    return rotation;
}

// Neither the entries nor the server epoch are saved, so a restored rotation has no entries and
// takes its server epoch from the keyring it is checked against.
QCoro::Task<void> RoamKeys::stageRotation(RoamRotation rotation, QString accountId)
{
    requireSameAccount(rotation.state, accountId);
    if (!rotation.state.unlocked())
        throw StateError(QStringLiteral("轮换材料缺少密钥，不能提交"));
    OrderedJson staged = bundleJson(rotation.state);
    // The code is stored with the keys because it exists nowhere else: after a restart,
    // restoreStagedRotation needs it both to check the recovery key and to hand it back to the
    // caller.
    staged.insert(QStringLiteral("code"), rotation.recoveryCode);
    staged.insert(QStringLiteral("expectedEpoch"), rotation.expectedEpoch);
    OrderedJson skipped = OrderedJson::array();
    QStringList ids(rotation.skippedDeviceIds.begin(), rotation.skippedDeviceIds.end());
    // QSet iterates in no fixed order; sorting makes the same set give the same list.
    ids.sort();
    for (const auto &id : ids)
        skipped.append(id);
    staged.insert(QStringLiteral("skipped"), skipped);
    auto writing = _store.write(kStagedKey, QString::fromUtf8(staged.toJson()));
    co_await std::move(writing);
}

QCoro::Task<void> RoamKeys::commitRotation(RoamRotation rotation, QString accountId)
{
    requireSameAccount(rotation.state, accountId);
    if (!rotation.state.unlocked())
        throw StateError(QStringLiteral("轮换材料缺少密钥，不能提交"));
    // The bundle must be written before the staging entry goes. If this write throws, the staged
    // copy survives for another attempt; in the reverse order, a failure could lose keys the
    // service has already accepted.
    auto persisting = persist(rotation.state);
    co_await std::move(persisting);
    auto removing = removeStagedQuietly();
    co_await std::move(removing);
}

// Leaves the bundle alone, so the device carries on with the keys it had before the rotation.
QCoro::Task<void> RoamKeys::discardStagedRotation()
{
    auto removing = _store.remove(kStagedKey);
    co_await std::move(removing);
}

// A leftover entry does no lasting harm to a commit: restoreStagedRotation finds its data key
// equal to the stored one and tries the removal again.
QCoro::Task<void> RoamKeys::removeStagedQuietly()
{
    std::exception_ptr failure;
    try {
        auto removing = _store.remove(kStagedKey);
        co_await std::move(removing);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    DebugLog::write(QStringLiteral("配置漫游：暂存的轮换密钥删除失败（") + typeOf(failure) + QStringLiteral("）"));
}

QCoro::Task<std::optional<RoamRotation>> RoamKeys::restoreStagedRotation(QString accountId, RoamKeyring keyring)
{
    std::optional<QString> stored;
    try {
        auto reading = _store.read(kStagedKey);
        stored = co_await std::move(reading);
    } catch (...) {
        DebugLog::write(QStringLiteral("配置漫游：暂存的轮换密钥读取失败（") + typeOf(std::current_exception()) + QStringLiteral("）"));
        // Returns without removing the entry, which may be the sole copy of keys the service
        // holds; a later call can try again.
        co_return std::nullopt;
    }
    if (!stored)
        co_return std::nullopt;

    std::optional<RoamRotation> restored;
    const QJsonValue root = tryParseJson(stored->toUtf8());
    // For text that is not a JSON object this gives an empty object, so the lookups find nothing
    // and the isObject test below rejects the entry.
    const QJsonObject object = root.toObject();
    const auto code = RoamCrypto::normalizeRecoveryCode(object.value(QStringLiteral("code")).toString());
    if (root.isObject() && isVersionOne(object) && object.value(QStringLiteral("accountId")).toString() == accountId
        && code) {
        RoamRotation rotation;
        rotation.state = keysOf(object, accountId);
        rotation.recoveryCode = *code;
        // JSON numbers come back as doubles, exact for integers up to 2^53; a missing epoch reads
        // as 0.
        rotation.expectedEpoch = qint64(object.value(QStringLiteral("expectedEpoch")).toDouble());
        for (const auto &id : object.value(QStringLiteral("skipped")).toArray())
            if (id.isString())
                rotation.skippedDeviceIds.insert(id.toString());
        // The code must lead to the staged recovery key, or the user would be given a code that
        // cannot open the recovery wrap.
        const bool usable = rotation.state.unlocked() && RoamCrypto::rkFromRecoveryCode(*code) == rotation.state.rk;
        auto loading = load(accountId);
        const RoamKeyState current = co_await std::move(loading);
        // True when commitRotation stored the bundle but could not remove the staging entry.
        // Comparing the data key is enough, as each rotation draws a new random one.
        const bool alreadyStored = current.unlocked() && current.dek == rotation.state.dek;
        // Proof that the upload went through: the staged recovery key opens the service's wrap and
        // yields the staged data key. If the service still has the earlier wrap, the unwrap gives
        // no value, which does not equal a present key.
        const bool serviceHoldsIt = keyring.recoveryWrapped
                                    && RoamCrypto::unwrapForRecovery(accountId, *keyring.recoveryWrapped, rotation.state.rk)
                                           == std::optional<QByteArray>(rotation.state.dek);
        if (usable && !alreadyStored && serviceHoldsIt)
            restored = rotation.withServerEpoch(keyring.epoch);
    }
    // Reached by damaged entries, those of another account, those already committed and those the
    // service does not hold; deleting them keeps later calls from judging them again.
    if (!restored) {
        auto removing = removeStagedQuietly();
        co_await std::move(removing);
        co_return std::nullopt;
    }
    DebugLog::write(QStringLiteral("配置漫游：找到服务端已接受、本机未保存的轮换密钥，等待重试保存"));
    co_return restored;
}

QCoro::Task<void> RoamKeys::clear()
{
    // The bundle goes first and its failure is thrown, so the caller learns that keys remain; in
    // that case the staging entry is not touched either.
    auto removing = _store.remove(kBundleKey);
    co_await std::move(removing);
    auto removingStaged = removeStagedQuietly();
    co_await std::move(removingStaged);
}

} // namespace tavrin
