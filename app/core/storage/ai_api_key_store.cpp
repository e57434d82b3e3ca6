/*
 * Keeps one trimmed key in a secure store that is resolved on first use. Each operation catches
 * the store's errors and records them in the degraded flag. A key that could not be written is
 * held in memory, and read() falls back to it when the secure store fails.
 */
#include "core/storage/ai_api_key_store.h"

#include "core/storage/secure_storage.h"

#include "platform/diag/debug_log.h"
#include "platform/stores/secure_store.h"

AiApiKeyStore::AiApiKeyStore(SecureStoreResolver resolver)
    : _resolver(resolver ? std::move(resolver) : SecureStoreResolver(resolveSecureStorage))
{
}

std::shared_ptr<SecureStore> AiApiKeyStore::secureStore()
{
    // Kept after the first success. If the resolver throws, nothing is kept and the next operation
    // tries again.
    if (!_store)
        _store = _resolver();
    return _store;
}

QCoro::Task<std::optional<QString>> AiApiKeyStore::read()
{
    const auto self = shared_from_this();
    std::optional<QString> value;
    try {
        const auto store = secureStore();
        value = co_await store->read(entryKey);
    } catch (...) {
        // A later successful read does not clear this flag; only a write or a removal that
        // succeeds does.
        _degraded = true;
        DebugLog::write(QStringLiteral("AiApiKeyStore.read 失败（当作未配置）：") + describeCurrentError());
        std::optional<QString> unsaved = _unsaved; // a copy: returning the member would drop it
        co_return unsaved;
    }
    if (!value)
        co_return std::nullopt;
    QString trimmed = value->trimmed();
    if (trimmed.isEmpty())
        co_return std::nullopt;
    co_return trimmed;
}

QCoro::Task<void> AiApiKeyStore::write(QString value)
{
    const auto self = shared_from_this();
    const QString trimmed = value.trimmed();
    if (trimmed.isEmpty()) {
        co_await remove();
        co_return;
    }
    try {
        const auto store = secureStore();
        co_await store->write(entryKey, trimmed);
        _degraded = false;
        _unsaved.reset();
    } catch (...) {
        _degraded = true;
        _unsaved = trimmed;
        DebugLog::write(QStringLiteral("AiApiKeyStore.write 失败（本次运行仍可用）：") + describeCurrentError());
    }
}

QCoro::Task<void> AiApiKeyStore::remove()
{
    const auto self = shared_from_this();
    try {
        const auto store = secureStore();
        // Cleared before the removal is awaited, so that if it fails, read() does not hand out the
        // deleted key from memory.
        _unsaved.reset();
        co_await store->remove(entryKey);
        _degraded = false;
    } catch (...) {
        _degraded = true;
        DebugLog::write(QStringLiteral("AiApiKeyStore.delete 失败：") + describeCurrentError());
    }
}

QString AiApiKeyStore::toString() const
{
    return QStringLiteral("AiApiKeyStore(degraded=%1)").arg(_degraded ? QStringLiteral("true") : QStringLiteral("false"));
}
