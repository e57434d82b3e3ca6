#pragma once

#include "core/model/instance_capabilities.h"
#include "core/model/mailbox_account.h"
#include "core/model/profile.h"
#include "platform/state/provider.h"
#include "platform/state/stream_provider.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

class AuthRepository;
class ProfileRuntime;

// The stored profiles and what the screens derive from them. Families take a profile id.
// While the profile list is loading or has failed, list values are empty, lookups give
// nothing and noInstancesProvider is false.

// Every profile in sort order, following the profile table.
extern const StreamProvider<QList<Profile>> profilesProvider;
extern const ProviderFamily<std::optional<Profile>, QString> profileByIdProvider;
// Every profile (the sync controller decides which of them it can sync).
extern const Provider<QList<Profile>> syncCandidatesProvider;
// The signed-in profiles, in list order.
extern const Provider<QList<Profile>> activeProfilesProvider;
// The preference "tm_active_profile" as it was when the scope began.
extern const Provider<std::optional<QString>> activeProfileIdProvider;
// The active profile when it is in the list, else the first one; none without profiles.
extern const Provider<std::optional<Profile>> currentProfileProvider;
extern const Provider<std::optional<QString>> currentProfileIdProvider;
// True once the profile list has loaded and is empty.
extern const Provider<bool> noInstancesProvider;
// The profile's runtime (RuntimeRegistry::ensure); null when no profile has the id.
extern const ProviderFamily<std::shared_ptr<ProfileRuntime>, QString> runtimeProvider;
// The profile's attachment storage base; "" when no profile has the id.
extern const ProviderFamily<QString, QString> ossBaseProvider;
// The profile's stored mailboxes.
extern const StreamProviderFamily<QList<MailboxAccount>, QString> mailboxesProvider;
// The profile's stored capabilities; the all-unknown value while none are stored.
extern const StreamProviderFamily<InstanceCapabilities, QString> capabilitiesProvider;
// The current profile's capabilities; all-unknown without a current profile and while they
// load or failed.
extern const Provider<InstanceCapabilities> currentCapabilitiesProvider;
// Whether the current instance lets the user send (unknown states allow it).
extern const Provider<bool> canSendProvider;
// The sign-in repository of a profile; a StateError "实例不存在：<id>" when no profile has the id.
// After a sign-in it starts the capability probe without waiting for it.
extern const ProviderFamily<std::shared_ptr<AuthRepository>, QString> authRepositoryProvider;
