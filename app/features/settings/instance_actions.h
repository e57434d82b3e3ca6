#pragma once

#include "providers/sync_providers.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AttachmentRepository;
class AuthRepository;
class Clock;
class ProfileRepository;
class ProviderScope;
class RuntimeRegistry;
class TokenStore;
struct Profile;

// What the instance actions of the settings change, taken from the scope once per action.
struct InstanceActionServices {
    std::shared_ptr<ProfileRepository> profiles;
    std::shared_ptr<RuntimeRegistry> registry;
    std::shared_ptr<TokenStore> tokens;
    std::shared_ptr<AttachmentRepository> attachments;
    // The instance's sign-in repository; may throw (no such profile).
    std::function<std::shared_ptr<AuthRepository>(const QString &profileId)> auth;
    // Gives the scheduler's priority to the profile.
    std::function<void(const QString &profileId)> prioritise;

    static InstanceActionServices of(ProviderScope &scope);
};

// Makes the profile the current one and gives it the scheduler's priority.
QCoro::Task<void> activateInstance(InstanceActionServices services, QString profileId);
// Signs out on the server (any failure ignored), then locally: token, cached server data and
// runtime go; drafts, queued mail and downloaded attachments stay.
QCoro::Task<void> signOutInstance(InstanceActionServices services, QString profileId);
// Ends the server session first (any failure ignored), then removes the runtime, the token,
// the profile with everything stored for it, and its downloaded attachments.
QCoro::Task<void> removeInstance(InstanceActionServices services, QString profileId);

// The sync state a settings row shows for a profile.
QString instanceStatusText(const Profile &profile, const std::optional<SyncOverview> &overview, bool zh,
                           const Clock &clock);
