#pragma once

#include <QString>

#include <functional>
#include <memory>

class AccountApi;
class AuthApi;
class EmailApi;
class MyApi;
class OssApi;
class SettingApi;
class StarApi;

// The endpoint objects of one profile, bound to its two HTTP clients, and what the
// repositories read of the runtime that holds them. The profile's runtime fills one in.
struct ProfileApis {
    QString profileId;
    std::shared_ptr<AuthApi> authApi;
    std::shared_ptr<MyApi> myApi;
    std::shared_ptr<SettingApi> settingApi;
    std::shared_ptr<AccountApi> accountApi;
    std::shared_ptr<EmailApi> emailApi;
    std::shared_ptr<StarApi> starApi;
    std::shared_ptr<OssApi> ossApi;
    // Whether a non-empty sign-in token is cached for the profile (no secure-store access).
    std::function<bool()> hasToken;
    // Whether the runtime has been disposed; a disposed runtime counts as missing.
    std::function<bool()> isDisposed;
};

// Finds the live endpoints of a profile (the runtime registry's peek); null when none.
using ProfileApisLookup = std::function<std::shared_ptr<ProfileApis>(const QString &profileId)>;
