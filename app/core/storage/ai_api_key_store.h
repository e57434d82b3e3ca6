#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class SecureStore;

// The user's AI provider key in the secure store (entry "ai_api_key"). Never throws: a failing
// secure store counts as "no key", marks the store degraded and writes a debug line that
// carries the error, never the key. Nothing is read at creation.
//
// Create it with std::make_shared: each operation keeps the store alive until it finishes.
class AiApiKeyStore : public std::enable_shared_from_this<AiApiKeyStore> {
public:
    using SecureStoreResolver = std::function<std::shared_ptr<SecureStore>()>;
    static inline const QString entryKey = QStringLiteral("ai_api_key");

    explicit AiApiKeyStore(SecureStoreResolver resolver = {});

    // The stored key trimmed; none when absent, empty or unreadable.
    QCoro::Task<std::optional<QString>> read();
    // Stores the trimmed key; an empty one deletes the entry.
    QCoro::Task<void> write(QString value);
    QCoro::Task<void> remove();

    bool isDegraded() const { return _degraded; }
    QString toString() const;

private:
    std::shared_ptr<SecureStore> secureStore();

    SecureStoreResolver _resolver;
    std::shared_ptr<SecureStore> _store;
    bool _degraded = false;
    // A key the secure store refused to keep: it still serves this run.
    std::optional<QString> _unsaved;
};
