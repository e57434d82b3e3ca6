/*
 * Each call looks up the store anew and forwards to it: a store given to the constructor wins,
 * else the process-wide resolver is asked.
 */
#include "platform_secret_store.h"

#include "platform/stores/secure_store.h"

namespace tavrin {
namespace {
PlatformSecretStore::Resolver &resolver()
{
    // Being local to the function, it is built on first use, so a setResolver call during static
    // initialization finds it ready.
    static PlatformSecretStore::Resolver current;
    return current;
}
} // namespace

void PlatformSecretStore::setResolver(Resolver value)
{
    resolver() = std::move(value);
}

PlatformSecretStore::PlatformSecretStore(std::shared_ptr<SecureStore> store) : _store(std::move(store)) {}

std::shared_ptr<SecureStore> PlatformSecretStore::store() const
{
    if (_store)
        return _store;
    if (auto store = resolver() ? resolver()() : nullptr)
        return store;
    throw SecureStoreError(QStringLiteral("no secure store is available"));
}

QCoro::Task<std::optional<QString>> PlatformSecretStore::read(QString key) const
{
    // Held for the whole call, so the store outlives the wait even if the resolver is replaced
    // meanwhile.
    const auto target = store();
    co_return co_await target->read(std::move(key));
}

QCoro::Task<void> PlatformSecretStore::write(QString key, QString value) const
{
    const auto target = store();
    co_await target->write(std::move(key), std::move(value));
}

QCoro::Task<void> PlatformSecretStore::remove(QString key) const
{
    const auto target = store();
    co_await target->remove(std::move(key));
}

} // namespace tavrin
