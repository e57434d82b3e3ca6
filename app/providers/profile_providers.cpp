/*
 * Derives what the application needs to know about profiles from one watched list: lookups by id,
 * the signed-in ones and the current one, and from these the runtime, storage base, capabilities
 * and sign-in repository. A change of the list reaches them through the providers they watch.
 * Loading and failure are flattened to an empty list or no profile on the way, so a provider that
 * must tell "none" from "not known yet" reads the stream's value itself. The runtime and sign-in
 * providers take runtimes from the same registry.
 */
#include "providers/profile_providers.h"

#include "core/storage/prefs_store.h"
#include "data/repositories/account_repository.h"
#include "data/repositories/auth_repository.h"
#include "data/repositories/capability_repository.h"
#include "data/repositories/config_repository.h"
#include "data/repositories/profile_repository.h"
#include "instance/profile_runtime.h"
#include "instance/runtime_registry.h"
#include "platform/async/errors.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"
#include "providers/core_providers.h"
#include "providers/provider_streams.h"

namespace {

// The loaded profile list; empty while loading or after a failure.
QList<Profile> loadedProfiles(const AsyncValue<QList<Profile>> &value)
{
    // Loading is tested on its own, so a value still present during a reload is not used either.
    if (value.isLoading() || value.hasError() || !value.hasValue())
        return {};
    return *value.valueOrNull();
}

} // namespace

const StreamProvider<QList<Profile>> profilesProvider{
    "profilesProvider", [](Ref &ref) { return ref.watch(profileRepositoryProvider)->watchAll(); }};

const ProviderFamily<std::optional<Profile>, QString> profileByIdProvider{
    "profileByIdProvider", [](Ref &ref, const QString &id) -> std::optional<Profile> {
        // Because an unloaded list is empty here, no result means either an unknown id or a list
        // that is not there yet. Callers cannot tell the two apart.
        for (const auto &profile : loadedProfiles(ref.watch(profilesProvider)))
            if (profile.id == id)
                return profile;
        return std::nullopt;
    }};

const Provider<QList<Profile>> syncCandidatesProvider{
    "syncCandidatesProvider", [](Ref &ref) { return loadedProfiles(ref.watch(profilesProvider)); }};

const Provider<QList<Profile>> activeProfilesProvider{"activeProfilesProvider", [](Ref &ref) {
                                                          QList<Profile> active;
                                                          for (const auto &profile :
                                                               loadedProfiles(ref.watch(profilesProvider)))
                                                              if (profile.isLoggedIn())
                                                                  active.append(profile);
                                                          return active;
                                                      }};

const Provider<std::optional<QString>> activeProfileIdProvider{
    "activeProfileIdProvider", [](Ref &ref) { return ref.watch(prefsStoreProvider)->activeProfileId(); }};

const Provider<std::optional<Profile>> currentProfileProvider{
    "currentProfileProvider", [](Ref &ref) -> std::optional<Profile> {
        const auto profiles = loadedProfiles(ref.watch(profilesProvider));
        if (profiles.isEmpty())
            return std::nullopt;
        // With profiles a and b, a preference of b gives b, while a preference of c, or none,
        // falls through to a. Being signed in is not required, so the current profile can be a
        // signed-out one.
        if (const auto active = ref.watch(activeProfileIdProvider))
            for (const auto &profile : profiles)
                if (profile.id == *active)
                    return profile;
        return profiles.first();
    }};

const Provider<std::optional<QString>> currentProfileIdProvider{
    "currentProfileIdProvider", [](Ref &ref) -> std::optional<QString> {
        const auto current = ref.watch(currentProfileProvider);
        return current ? std::optional<QString>(current->id) : std::nullopt;
    }};

const Provider<bool> noInstancesProvider{"noInstancesProvider", [](Ref &ref) {
                                             const auto value = ref.watch(profilesProvider);
                                             // Does not go through loadedProfiles, whose empty
                                             // answer while loading would make a list still on its
                                             // way look like an application without profiles.
                                             if (value.isLoading() || value.hasError() || !value.hasValue())
                                                 return false;
                                             return value.valueOrNull()->isEmpty();
                                         }};

const ProviderFamily<std::shared_ptr<ProfileRuntime>, QString> runtimeProvider{
    "runtimeProvider", [](Ref &ref, const QString &id) -> std::shared_ptr<ProfileRuntime> {
        const auto profile = ref.watch(profileByIdProvider(id));
        // Watched before the check for a missing profile, so the provider depends on both the
        // lookup and the registry whichever way it returns.
        const auto registry = ref.watch(runtimeRegistryProvider);
        if (!profile)
            return nullptr;
        // Runs on each rebuild, so when the watched profile changes, the registry is handed its
        // new values and not those of the first call.
        return registry->ensure(*profile);
    }};

const ProviderFamily<QString, QString> ossBaseProvider{
    "ossBaseProvider", [](Ref &ref, const QString &id) {
        const auto profile = ref.watch(profileByIdProvider(id));
        const auto config = ref.watch(configRepositoryProvider);
        return profile ? config->ossBaseOf(*profile) : QString();
    }};

const StreamProviderFamily<QList<MailboxAccount>, QString> mailboxesProvider{
    "mailboxesProvider", [](Ref &ref, const QString &id) { return ref.watch(accountRepositoryProvider)->watch(id); }};

const StreamProviderFamily<InstanceCapabilities, QString> capabilitiesProvider{
    "capabilitiesProvider", [](Ref &ref, const QString &id) {
        const auto source = ref.watch(capabilityRepositoryProvider)->watch(id);
        // A profile with nothing stored yields the unprobed value, so listeners get a usable set
        // of capabilities and need not handle an absent one.
        return mapStream<InstanceCapabilities>(ref, source, [](const std::optional<InstanceCapabilities> &stored) {
            return stored.value_or(InstanceCapabilities::unprobed());
        });
    }};

const Provider<InstanceCapabilities> currentCapabilitiesProvider{
    "currentCapabilitiesProvider", [](Ref &ref) {
        // The id selects which capability stream is watched, so a switch of the current profile
        // moves this provider to the other stream. Without an id no stream is opened.
        const auto id = ref.watch(currentProfileIdProvider);
        if (!id)
            return InstanceCapabilities::unprobed();
        const auto value = ref.watch(capabilitiesProvider(*id));
        // Answers with the unprobed value at once, so those who read it, such as canSendProvider,
        // have neither a loading nor an error state to handle.
        if (value.isLoading() || value.hasError() || !value.hasValue())
            return InstanceCapabilities::unprobed();
        return *value.valueOrNull();
    }};

const Provider<bool> canSendProvider{"canSendProvider",
                                     [](Ref &ref) { return ref.watch(currentCapabilitiesProvider).canSend(); }};

const ProviderFamily<std::shared_ptr<AuthRepository>, QString> authRepositoryProvider{
    "authRepositoryProvider", [](Ref &ref, const QString &id) {
        const auto registry = ref.watch(runtimeRegistryProvider);
        const auto profile = ref.watch(profileByIdProvider(id));
        AuthRepository::Services services;
        services.registry = registry;
        services.tokens = ref.watch(tokenStoreProvider);
        // The result is dropped; the call is here for the dependency alone, which rebuilds the
        // repository when the preference store is replaced.
        ref.watch(prefsStoreProvider);
        services.profiles = ref.watch(profileRepositoryProvider);
        services.accounts = ref.watch(accountRepositoryProvider);
        services.config = ref.watch(configRepositoryProvider);
        // Also reached while the profile list loads or after it failed, since the lookup gives
        // nothing then. The lookup is watched above, so the provider is built again when the
        // profile appears.
        if (!profile)
            throw StateError(QStringLiteral("实例不存在：") + id);
        const auto runtime = registry->ensure(*profile);
        // Read and not watched: a new capability repository does not rebuild the sign-in
        // repository, and the callback keeps the one it was given.
        const auto capabilities = ref.read(capabilityRepositoryProvider);
        // The callback is handed to the sign-in repository and must not keep the runtime alive by
        // itself. If the runtime is gone when a sign-in completes, no probe is started.
        const std::weak_ptr<ProfileRuntime> weakRuntime = runtime;
        auto onLoggedIn = [capabilities, weakRuntime](const UserInfo &user, const WebsiteConfig &config) {
            const auto live = weakRuntime.lock();
            if (!live)
                return;
            // The probe runs on after the scope may have ended: it holds the repository (and
            // with it the store it writes to) until it is done.
            auto probing = [](std::shared_ptr<CapabilityRepository> repository, ProfileApis apis, UserInfo user,
                              WebsiteConfig config) -> QCoro::Task<void> {
                // Works on its parameters only, which are copied into the coroutine frame.
                // Captures would live in the lambda object, which is destroyed when onLoggedIn
                // returns, possibly while the probe is still suspended.
                auto probe = repository->probe(std::move(apis), std::move(user), std::move(config));
                co_await probe;
            };
            // Detached, so the sign-in does not wait for the probe, and a failed probe ends in the
            // debug log without failing the sign-in. The APIs, user and configuration are passed
            // as copies, so the probe needs neither the runtime nor the caller's references
            // afterwards.
            startDetached(probing(capabilities, *live->apis(), user, config), [](std::exception_ptr error) {
                DebugLog::write(QStringLiteral("能力探测失败（保持乐观）：") + describeError(error));
            });
        };
        return std::make_shared<AuthRepository>(*profile, runtime->apis(), std::move(services), std::move(onLoggedIn));
    }};
