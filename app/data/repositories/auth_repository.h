#pragma once

#include "core/model/profile.h"
#include "data/models/user_info.h"
#include "data/models/website_config.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>

class AccountRepository;
class Clock;
class ConfigRepository;
class ProfileRepository;
class RuntimeLookup;
class TokenStore;
struct ProfileApis;

// The sign-in and sign-out of one profile's runtime, and what a successful sign-in stores.
// One exists per profile, built from the profile's runtime.
class AuthRepository {
public:
    // Started after a sign-in was applied (the capability probe), with the user and the site
    // configuration the sign-in read.
    using LoggedIn = std::function<void(const UserInfo &user, const WebsiteConfig &config)>;

    struct LoginResult {
        WebsiteConfig config;
        Profile profile; // the runtime's profile with the signed-in user's data
        UserInfo user;
    };

    struct Services {
        std::shared_ptr<RuntimeLookup> registry;
        std::shared_ptr<TokenStore> tokens;
        std::shared_ptr<ProfileRepository> profiles;
        std::shared_ptr<AccountRepository> accounts;
        std::shared_ptr<ConfigRepository> config;
        Clock *clock = nullptr; // the system clock when null
    };

    // `profile` is the profile the runtime was created with; `runtime` its endpoints.
    AuthRepository(Profile profile, std::shared_ptr<ProfileApis> runtime, Services services, LoggedIn onLoggedIn = {});
    ~AuthRepository();

    const QString &profileId() const { return _profile.id; }

    // Signs in and stores the token (and nothing else): the site configuration without
    // sign-in, the login, the user, the configuration with sign-in (the first one when that
    // fails). Fails with the first failing call.
    QCoro::Task<LoginResult> login(QString address, QString password);
    // login, then stores the user in the profile, the primary mailbox and the configuration,
    // makes the profile active and starts onLoggedIn after returning. When the signed-in user
    // is not the profile's stored user, the profile's data is wiped first (all but drafts).
    QCoro::Task<void> loginAndApply(QString address, QString password);
    // Signs out on the server (a refusal is ignored), deletes the token and discards the
    // runtime.
    QCoro::Task<void> logout();

private:
    struct Deps;
    static QCoro::Task<LoginResult> loginOn(std::shared_ptr<Deps> d, QString address, QString password);

    Profile _profile;
    std::shared_ptr<Deps> _deps;
};
