#pragma once

#include "features/ai/ai_settings.h"
#include "platform/state/async_notifier.h"
#include "platform/state/provider.h"

#include <memory>
#include <optional>

class AiService;
class AiTransport;

// The AI objects of the application scope. The settings live in the preference store, the
// key in the secure store; screens reach them only through these providers.

// One store per scope over the preference store and a fresh key store (its secure store is
// opened at first use).
extern const Provider<std::shared_ptr<AiSettingsStore>> aiSettingsStoreProvider;
// The daily call counter, on the system clock.
extern const Provider<std::shared_ptr<AiUsageCounter>> aiUsageProvider;
// The AI transport the first registered extension offers, or null; fixed at its first read.
extern const Provider<std::shared_ptr<AiTransport>> aiTransportProvider;

// The application's one AI service over the settings store, the usage counter and the
// extension's transport.
extern const Provider<std::shared_ptr<AiService>> aiServiceProvider;

// What a compose page needs of the AI: the service, the settings (none while they load) and
// whether the AI tools are offered: the managed channel configured (SuggestFlow's rule) or
// usable own-key settings (the defaults while they load).
struct ComposeAiContext {
    std::shared_ptr<AiService> service;
    std::optional<AiSettings> settings;
    bool available = false;
};
extern const Provider<ComposeAiContext> composeAiProvider;

// Publishes the current AI settings: reloaded from the stores after every preference or token
// write, replaced by save and setApiKey. Writing the key fires no change signal, so setApiKey
// publishes the new key flag itself.
class AiSettingsController : public AsyncNotifier<AiSettings>,
                             public std::enable_shared_from_this<AiSettingsController> {
public:
    QCoro::Task<AiSettings> build(Ref ref) override;

    // Persists the settings; publishes them with the known key flag (while a load is running
    // the load's result is left to publish).
    QCoro::Task<void> save(AiSettings settings);
    // Stores the key (an empty text removes it) and publishes the settings with the key flag
    // read back from the key store.
    QCoro::Task<void> setApiKey(QString key);

    // Whether a key is stored, as last learned; none while a load runs.
    std::optional<bool> knownKey() const { return _knownKey; }

private:
    std::optional<bool> _knownKey;
};
extern const AsyncNotifierProvider<AiSettingsController> aiSettingsProvider;
