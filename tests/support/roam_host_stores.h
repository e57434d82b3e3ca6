/*
 * Wires one set of memory-backed stores together, so that the host from makeHost and the test work
 * on the same objects. The members are initialised in declaration order and later ones take
 * earlier ones, so that order has to stay.
 */
#pragma once

// One device's stores behind the core's roaming host, all in memory.
#include "core/roaming/roam_config_host_impl.h"
#include "core/storage/ai_api_key_store.h"
#include "core/storage/prefs_store.h"
#include "core/storage/token_store.h"
#include "platform/async/clock.h"
#include "platform/stores/preference_backend.h"
#include "platform/stores/secure_store.h"
#include "support/memory_roam_profiles.h"

#include <memory>

struct RoamHostStores {
    std::shared_ptr<MemoryPreferenceBackend> backend = std::make_shared<MemoryPreferenceBackend>();
    std::shared_ptr<SettingsChangeSignal> signal = std::make_shared<SettingsChangeSignal>();
    std::shared_ptr<PrefsStore> prefs = std::make_shared<PrefsStore>(backend, signal);
    std::shared_ptr<MemorySecureStore> secure = std::make_shared<MemorySecureStore>();
    std::shared_ptr<TokenStore> tokens = std::make_shared<TokenStore>(signal, [s = secure] { return s; });
    std::shared_ptr<AiApiKeyStore> aiKeys = std::make_shared<AiApiKeyStore>([s = secure] { return s; });
    std::shared_ptr<MemoryProfiles> profiles = std::make_shared<MemoryProfiles>();
    int uuids = 0;

    // The host over these stores; the ids it makes are "<prefix>uuid-<n>".
    std::shared_ptr<RoamConfigHostImpl> makeHost(const QString &prefix, const Clock &clock)
    {
        // The id lambda captures `this`, so the struct must outlive the host and stay in place.
        // Hosts share the counter: with prefixes "a-" and "b-", two ids in a row are "a-uuid-1"
        // and "b-uuid-2".
        return std::make_shared<RoamConfigHostImpl>(
            prefs, tokens, profiles, aiKeys, [this, prefix] { return prefix + QStringLiteral("uuid-%1").arg(++uuids); }, clock);
    }
};
