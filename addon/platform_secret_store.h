#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class SecureStore;

namespace tavrin {

// The add-on's access to the operating system's credential store: the very store the
// application uses, so the keys of both live side by side. Calls pass straight through (no
// caching, no retry); the store's errors reach the caller.
class PlatformSecretStore {
public:
    using Resolver = std::function<std::shared_ptr<SecureStore>()>;

    // The process-wide resolver; the application sets it once at start, tests replace it.
    static void setResolver(Resolver resolver);

    PlatformSecretStore() = default;
    // A store over `store` itself (tests).
    explicit PlatformSecretStore(std::shared_ptr<SecureStore> store);

    QCoro::Task<std::optional<QString>> read(QString key) const;
    QCoro::Task<void> write(QString key, QString value) const;
    QCoro::Task<void> remove(QString key) const;

private:
    std::shared_ptr<SecureStore> store() const;
    std::shared_ptr<SecureStore> _store;
};

} // namespace tavrin
