/*
 * Keeps sign-in tokens in a memory map backed by the secure store, and passes push tokens and step
 * witnesses straight through to that store without caching them. A sign-in look-up goes to memory
 * first, then to the secure store, and its outcome is recorded in per-profile sets, so that read()
 * does not ask twice. readFresh() bypasses those records, while write() and remove() update them
 * before touching the secure store. Secure store errors end in degrade() and an empty or
 * memory-only result instead of reaching the caller.
 */
#include "core/storage/token_store.h"

#include "core/storage/secure_storage.h"

#include "platform/diag/debug_log.h"
#include "platform/stores/secure_store.h"

TokenStore::TokenStore(std::shared_ptr<SettingsChangeSignal> signal, SecureStoreResolver resolver)
    : _signal(signal ? std::move(signal) : std::make_shared<SettingsChangeSignal>()),
      _resolver(resolver ? std::move(resolver) : SecureStoreResolver(resolveSecureStorage))
{
}

std::shared_ptr<SecureStore> TokenStore::secureStore()
{
    // Resolved on first use and then held, so a later overrideSecureStorage() does not reach an
    // instance that already has its store.
    if (!_store)
        _store = _resolver();
    return _store;
}

QString TokenStore::degradedNotice(bool chinese)
{
    return chinese ? QStringLiteral("系统的安全存储不可用，这次的登录状态没法保存，重启后需要重新登录。")
                   : QStringLiteral("The system secure storage is unavailable, so the sign-in cannot be saved — you "
                                    "will need to sign in again after a restart.");
}

void TokenStore::degrade(const QString &line)
{
    // Sticky: a later successful read or removal leaves it set, and only a successful write() of a
    // sign-in token clears it.
    _degraded = true;
    DebugLog::write(line);
}

QCoro::Task<std::optional<QString>> TokenStore::read(QString profileId)
{
    if (profileId.isEmpty())
        co_return std::nullopt;
    if (const auto it = _memory.constFind(profileId); it != _memory.constEnd()) {
        QString token = *it;
        co_return token;
    }
    // One earlier look-up, write, removal or invalidation is enough to answer "none" here. With
    // nothing stored for "p1", the first read asks for "token_p1" and the second returns from this
    // line; only readFresh() asks again.
    if (_lookedUp.contains(profileId))
        co_return std::nullopt;
    // Holds this object across the co_await, since the caller may drop its last reference
    // meanwhile. shared_from_this() throws unless a shared_ptr already owns the object.
    const auto self = shared_from_this();
    const auto store = secureStore();
    std::optional<QString> stored;
    try {
        auto reading = store->read(tokenKey(profileId));
        stored = co_await reading;
    } catch (const SecureStoreError &e) {
        degrade(QStringLiteral("TokenStore.read 失败（降级为仅内存）：") + e.message());
        _readFailed.insert(profileId);
        // A failure counts as looked up too, so read() does not retry a failing store;
        // wantsRefresh() and readFailed() let the caller decide on a readFresh().
        _lookedUp.insert(profileId);
        _refresh.insert(profileId);
        co_return std::nullopt;
    }
    _lookedUp.insert(profileId);
    _readFailed.remove(profileId);
    if (stored && !stored->isEmpty()) {
        _memory.insert(profileId, *stored);
        _refresh.remove(profileId);
        co_return stored;
    }
    // The store answered but holds no token: wantsRefresh() turns true while readFailed() stays
    // false, which separates this case from an error.
    _refresh.insert(profileId);
    co_return std::nullopt;
}

std::optional<QString> TokenStore::readCached(const QString &profileId) const
{
    const auto it = _memory.constFind(profileId);
    if (it == _memory.constEnd())
        return std::nullopt;
    return *it;
}

QCoro::Task<std::optional<QString>> TokenStore::readFresh(QString profileId)
{
    if (profileId.isEmpty())
        co_return std::nullopt;
    const auto self = shared_from_this();
    // Cleared before asking and not set again below, so an empty or failed answer does not by
    // itself request another refresh, unlike in read().
    _refresh.remove(profileId);
    const auto store = secureStore();
    std::optional<QString> stored;
    try {
        auto reading = store->read(tokenKey(profileId));
        stored = co_await reading;
        _readFailed.remove(profileId);
    } catch (const SecureStoreError &e) {
        degrade(QStringLiteral("TokenStore.readFresh 失败：") + e.message());
        _readFailed.insert(profileId);
        stored.reset();
    }
    _lookedUp.insert(profileId);
    if (stored && !stored->isEmpty()) {
        _memory.insert(profileId, *stored);
        co_return stored;
    }
    // An empty answer and a failed one both drop the cached token, so readCached() then returns
    // none; readFailed() tells the two apart.
    _memory.remove(profileId);
    co_return std::nullopt;
}

QCoro::Task<void> TokenStore::write(QString profileId, QString token)
{
    if (profileId.isEmpty() || token.isEmpty())
        co_return;
    const auto self = shared_from_this();
    // Memory is filled before the first suspension, so readCached() can serve the new token while
    // the secure store is still writing, and keeps serving it if that write fails.
    _memory.insert(profileId, token);
    _lookedUp.insert(profileId);
    _refresh.remove(profileId);
    _readFailed.remove(profileId);
    const auto store = secureStore();
    try {
        auto writing = store->write(tokenKey(profileId), token);
        co_await writing;
        // The token is now persisted, so the warning about signing in again after a restart no
        // longer applies.
        _degraded = false;
    } catch (const SecureStoreError &e) {
        degrade(QStringLiteral("TokenStore.write 失败（本次运行仍可用）：") + e.message());
    }
    // Reached after a failed store write as well, because the token in memory has changed either
    // way.
    _signal->notify();
}

QCoro::Task<void> TokenStore::remove(QString profileId)
{
    const auto self = shared_from_this();
    _memory.remove(profileId);
    // Marks the profile as settled, so read() answers "none" without asking the secure store, even
    // if the deletion below fails.
    _lookedUp.insert(profileId);
    _readFailed.remove(profileId);
    const auto store = secureStore();
    try {
        auto removing = store->remove(tokenKey(profileId));
        co_await removing;
    } catch (const SecureStoreError &e) {
        degrade(QStringLiteral("TokenStore.delete 失败：") + e.message());
    }
    _signal->notify();
}

void TokenStore::invalidateMemory(const QString &profileId)
{
    if (profileId.isEmpty())
        return;
    _memory.remove(profileId);
    // Without this mark, the next read() would fetch the same token back from the secure store. It
    // stays out of use until readFresh() or write() puts one in memory.
    _lookedUp.insert(profileId);
    _refresh.insert(profileId);
}

QCoro::Task<std::optional<QString>> TokenStore::readPushToken(QString instanceId)
{
    if (instanceId.isEmpty())
        co_return std::nullopt;
    const auto self = shared_from_this();
    std::optional<QString> value;
    try {
        // Resolving inside the try lets the catch-all cover the resolver as well, so any exception
        // from either becomes a degraded state and an empty result.
        const auto store = secureStore();
        auto reading = store->read(pushKey(instanceId));
        value = co_await reading;
    } catch (...) {
        degrade(QStringLiteral("TokenStore.readPushToken 失败：") + describeCurrentError());
        co_return std::nullopt;
    }
    if (!value || value->isEmpty())
        co_return std::nullopt;
    co_return value;
}

QCoro::Task<void> TokenStore::writePushToken(QString instanceId, QString token)
{
    if (instanceId.isEmpty() || token.isEmpty())
        co_return;
    const auto self = shared_from_this();
    try {
        const auto store = secureStore();
        auto writing = store->write(pushKey(instanceId), token);
        co_await writing;
    } catch (...) {
        // No memory copy exists to fall back on, so after a failure a later readPushToken() finds
        // only what the secure store already held. The change signal stays silent for push
        // entries.
        degrade(QStringLiteral("TokenStore.writePushToken 失败：") + describeCurrentError());
    }
}

QCoro::Task<void> TokenStore::deletePushToken(QString instanceId)
{
    if (instanceId.isEmpty())
        co_return;
    const auto self = shared_from_this();
    try {
        const auto store = secureStore();
        auto removing = store->remove(pushKey(instanceId));
        co_await removing;
    } catch (...) {
        degrade(QStringLiteral("TokenStore.deletePushToken 失败：") + describeCurrentError());
    }
}

QCoro::Task<std::optional<QString>> TokenStore::readPushStepWitness(QString instanceId, QString step)
{
    if (instanceId.isEmpty() || step.isEmpty())
        co_return std::nullopt;
    const auto self = shared_from_this();
    std::optional<QString> value;
    try {
        const auto store = secureStore();
        // The step comes before the instance in the key: instance "abc" with step "s1" is looked
        // up as "pushstep_s1_abc".
        auto reading = store->read(pushStepKey(instanceId, step));
        value = co_await reading;
    } catch (...) {
        degrade(QStringLiteral("TokenStore.readPushStepWitness 失败：") + describeCurrentError());
        co_return std::nullopt;
    }
    if (!value || value->isEmpty())
        co_return std::nullopt;
    co_return value;
}

QCoro::Task<void> TokenStore::writePushStepWitness(QString instanceId, QString step, QString witness)
{
    if (instanceId.isEmpty() || step.isEmpty())
        co_return;
    const auto self = shared_from_this();
    try {
        const auto store = secureStore();
        // Removing the entry, not storing an empty text, leaves nothing behind;
        // readPushStepWitness() reports none for both.
        if (witness.isEmpty()) {
            auto removing = store->remove(pushStepKey(instanceId, step));
            co_await removing;
        } else {
            auto writing = store->write(pushStepKey(instanceId, step), witness);
            co_await writing;
        }
    } catch (...) {
        degrade(QStringLiteral("TokenStore.writePushStepWitness 失败：") + describeCurrentError());
    }
}
