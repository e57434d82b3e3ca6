/*
 * Wires the AI objects together and keeps the published settings in step with the stores. The
 * settings store and usage counter sit on the preference store, the service combines them with the
 * transport, and the compose context bundles the service with the current settings.
 * AiSettingsController loads on build and publishes again after its own writes; its key flag is
 * cleared when a load begins, which tells save whether it may publish.
 */
#include "features/ai/ai_providers.h"

#include "core/storage/ai_api_key_store.h"
#include "extension/app_extension_registry.h"
#include "features/ai/ai_service.h"
#include "features/suggest/suggest_flow.h"
#include "platform/async/clock.h"
#include "providers/core_providers.h"

const Provider<std::shared_ptr<AiSettingsStore>> aiSettingsStoreProvider{"aiSettingsStoreProvider", [](Ref &ref) {
    return std::make_shared<AiSettingsStore>(ref.watch(prefsStoreProvider), std::make_shared<AiApiKeyStore>());
}};

const Provider<std::shared_ptr<AiUsageCounter>> aiUsageProvider{"aiUsageProvider", [](Ref &ref) {
    return std::make_shared<AiUsageCounter>(ref.watch(prefsStoreProvider), Clock::system());
}};

const Provider<std::shared_ptr<AiTransport>> aiTransportProvider{"aiTransportProvider", [](Ref &) {
    return AppExtensionRegistry::instance().aiTransport();
}};

const Provider<std::shared_ptr<AiService>> aiServiceProvider{"aiServiceProvider", [](Ref &ref) {
    return std::make_shared<AiService>(ref.watch(aiSettingsStoreProvider), ref.watch(aiUsageProvider),
                                       ref.watch(aiTransportProvider), Clock::system());
}};

const AsyncNotifierProvider<AiSettingsController> aiSettingsProvider{"aiSettingsProvider"};



QCoro::Task<AiSettings> AiSettingsController::build(Ref ref)
{
    // Watching the revision is what makes build run again after a preference write.
    ref.watch(prefsRevisionProvider);
    const auto store = ref.watch(aiSettingsStoreProvider);
    // The shared pointer keeps the controller alive while the coroutine is suspended.
    const auto self = shared_from_this();
    _knownKey.reset();
    auto load = store->load();
    AiSettings settings = co_await load;
    self->_knownKey = settings.hasApiKey;
    co_return settings;
}

QCoro::Task<void> AiSettingsController::save(AiSettings settings)
{
    const auto self = shared_from_this();
    // The store is fetched before the first suspension, so ref is not needed afterwards, when the
    // controller may already be disposed.
    const auto store = ref().read(aiSettingsStoreProvider);
    auto write = store->save(settings);
    co_await write;
    if (self->isDisposed() || !self->_knownKey)
        co_return;
    // The flag in the caller's settings is overwritten: saving settings cannot change whether a
    // key counts as stored.
    settings.hasApiKey = *self->_knownKey;
    self->setData(std::move(settings));
}

QCoro::Task<void> AiSettingsController::setApiKey(QString key)
{
    const auto self = shared_from_this();
    const auto store = ref().read(aiSettingsStoreProvider);
    auto write = store->setApiKey(std::move(key));
    co_await write;
    // Reading back makes the flag reflect what the store holds, not what was passed in.
    auto read = store->readApiKey();
    const auto stored = co_await read;
    if (self->isDisposed())
        co_return;
    self->_knownKey = stored.has_value();
    // If the state has no value yet, the defaults are published with the new flag.
    AiSettings settings = self->state().valueOrNull().value_or(AiSettings{});
    settings.hasApiKey = *self->_knownKey;
    self->setData(std::move(settings));
}

const Provider<ComposeAiContext> composeAiProvider{"composeAiProvider", [](Ref &ref) {
    ref.watch(aiTransportProvider);
    const std::optional<AiSettings> settings = ref.watch(aiSettingsProvider).valueOrNull();
    const bool available = SuggestFlow::channelConfigured(ref) || settings.value_or(AiSettings{}).isUsable();
    return ComposeAiContext{ref.watch(aiServiceProvider), settings, available};
}};
