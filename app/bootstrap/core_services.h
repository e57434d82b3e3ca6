#pragma once

#include <functional>
#include <memory>

class AppDatabase;
class AppExtensionRegistry;
class DraftStore;
class MailStore;
class RoamProfileStore;
struct BootstrapData;

// How the core's services for the extensions are made over a start-up result's database.
// A missing factory leaves that service unattached.
struct CoreServiceFactories {
    std::function<std::shared_ptr<MailStore>(std::shared_ptr<AppDatabase>)> mailStore;
    std::function<std::shared_ptr<DraftStore>(std::shared_ptr<AppDatabase>)> draftStore;
    std::function<std::shared_ptr<RoamProfileStore>(std::shared_ptr<AppDatabase>)> roamProfiles;
};

// Attaches the mail store, the draft store and the roaming configuration host of a start-up
// result to the registry. A result whose database failed to open attaches nothing, so that a
// retry that succeeds later attaches its own working stores instead of leaving the registry
// bound to a database that never opened. The registry keeps the first of each, so calling
// this again for the same or a later good result changes nothing.
void attachCoreServices(const BootstrapData &data, AppExtensionRegistry &registry, const CoreServiceFactories &factories);
