/*
 * Hands stores built over the start-up database to the extension registry, each only when its
 * factory is given and its place is still empty.
 */
#include "bootstrap/core_services.h"

#include "bootstrap/bootstrap_data.h"
#include "core/roaming/roam_config_host_impl.h"
#include "core/storage/ai_api_key_store.h"

#include "extension/app_extension_registry.h"

void attachCoreServices(const BootstrapData &data, AppExtensionRegistry &registry, const CoreServiceFactories &factories)
{
    if (data.failure || !data.database)
        return;
    // The registry is asked before the factory runs, so a repeated call builds no second store.
    if (factories.mailStore && !registry.mailStore())
        registry.attachMailStore(factories.mailStore(data.database));
    if (factories.draftStore && !registry.draftStore())
        registry.attachDraftStore(factories.draftStore(data.database));
    // A result lacking either settings store still attaches the two stores above.
    if (factories.roamProfiles && !registry.roamConfigHost() && data.prefsStore && data.tokenStore) {
        registry.registerRoamConfigHost(std::make_shared<RoamConfigHostImpl>(
            data.prefsStore, data.tokenStore, factories.roamProfiles(data.database), std::make_shared<AiApiKeyStore>()));
    }
}
