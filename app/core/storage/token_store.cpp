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
    if (!_store)
        _store = _resolver();
    return _store;
}

void TokenStore::degrade(const QString &line)
{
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
    if (_lookedUp.contains(profileId))
        co_return std::nullopt;
    const auto self = shared_from_this();
    const auto store = secureStore();
    std::optional<QString> stored;
    try {
        stored = co_await store->read(tokenKey(profileId));
    } catch (const SecureStoreError &e) {
        degrade(QStringLiteral("TokenStore.read 失败（降级为仅内存）：") + e.message());
        _lookedUp.insert(profileId);
        _refresh.insert(profileId);
        co_return std::nullopt;
    }
    _lookedUp.insert(profileId);
    if (stored && !stored->isEmpty()) {
        _memory.insert(profileId, *stored);
        _refresh.remove(profileId);
        co_return stored;
    }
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
    _refresh.remove(profileId);
    const auto store = secureStore();
    std::optional<QString> stored;
    try {
        stored = co_await store->read(tokenKey(profileId));
    } catch (const SecureStoreError &e) {
        degrade(QStringLiteral("TokenStore.readFresh 失败：") + e.message());
        stored.reset();
    }
    _lookedUp.insert(profileId);
    if (stored && !stored->isEmpty()) {
        _memory.insert(profileId, *stored);
        co_return stored;
    }
    _memory.remove(profileId);
    co_return std::nullopt;
}

QCoro::Task<void> TokenStore::write(QString profileId, QString token)
{
    if (profileId.isEmpty() || token.isEmpty())
        co_return;
    const auto self = shared_from_this();
    _memory.insert(profileId, token);
    _lookedUp.insert(profileId);
    _refresh.remove(profileId);
    const auto store = secureStore();
    try {
        co_await store->write(tokenKey(profileId), token);
        _degraded = false;
    } catch (const SecureStoreError &e) {
        degrade(QStringLiteral("TokenStore.write 失败（本次运行仍可用）：") + e.message());
    }
    _signal->notify();
}

QCoro::Task<void> TokenStore::remove(QString profileId)
{
    const auto self = shared_from_this();
    _memory.remove(profileId);
    _lookedUp.insert(profileId);
    const auto store = secureStore();
    try {
        co_await store->remove(tokenKey(profileId));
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
        const auto store = secureStore();
        value = co_await store->read(pushKey(instanceId));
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
        co_await store->write(pushKey(instanceId), token);
    } catch (...) {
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
        co_await store->remove(pushKey(instanceId));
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
        value = co_await store->read(pushStepKey(instanceId, step));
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
        if (witness.isEmpty())
            co_await store->remove(pushStepKey(instanceId, step));
        else
            co_await store->write(pushStepKey(instanceId, step), witness);
    } catch (...) {
        degrade(QStringLiteral("TokenStore.writePushStepWitness 失败：") + describeCurrentError());
    }
}
