/*
 * Hands out the process's secure store: the one last given to overrideSecureStorage() unless that
 * is null, else a KeychainSecureStore built on first need and then kept.
 */
#include "core/storage/secure_storage.h"

#include "platform/stores/secure_store.h"

namespace {
std::shared_ptr<SecureStore> &overridden()
{
    static std::shared_ptr<SecureStore> store;
    return store;
}
} // namespace

std::shared_ptr<SecureStore> resolveSecureStorage()
{
    if (auto store = overridden())
        return store;
    static const std::shared_ptr<SecureStore> platform = std::make_shared<KeychainSecureStore>();
    return platform;
}

void overrideSecureStorage(std::shared_ptr<SecureStore> store)
{
    overridden() = std::move(store);
}
