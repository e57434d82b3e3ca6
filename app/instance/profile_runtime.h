#pragma once

#include "core/model/profile.h"
#include "data/api/profile_apis.h"
#include "platform/async/cancel_token.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

class ApiClient;
class AuthEvents;
class Clock;
class PrefsStore;
class TokenStore;
class Tolvo;

// Everything one profile needs to talk to its server: the JSON client and the download client
// of the instance, the endpoint objects over them and the warm-up of the profile's sign-in
// token. The runtime registry owns one per profile; repositories reach the endpoints through
// apis(). Closing the runtime (dispose) aborts every request still in flight on its clients.
//
// Cancellation is kept per sign-in period: cancelAll() (an ended sign-in, or dispose) cancels
// the current period's token for good, and a new sign-in on the same runtime (saveToken, or
// the registry finding the session valid again) starts a new period with a fresh token, so
// the dead token of an earlier period never fails later work of the profile.
class ProfileRuntime : public std::enable_shared_from_this<ProfileRuntime> {
public:
    // Builds the two clients with TolvoFactory: the JSON client announces sign-in expiries on
    // `authEvents` under the profile's id, sends the raw "tm_locale" preference as language
    // ("zh" when unset) and the token the token store holds in memory, both read per request.
    // `clock` runs the clients' time-outs (the system clock when null).
    static std::shared_ptr<ProfileRuntime> create(std::shared_ptr<AuthEvents> authEvents,
                                                  std::shared_ptr<PrefsStore> prefs, Profile profile,
                                                  std::shared_ptr<TokenStore> tokens, Clock *clock = nullptr);

    ProfileRuntime(Profile profile, std::shared_ptr<TokenStore> tokens, std::shared_ptr<Tolvo> jsonClient,
                   std::shared_ptr<Tolvo> downloadClient, std::shared_ptr<AuthEvents> authEvents = nullptr);
    ~ProfileRuntime();
    ProfileRuntime(const ProfileRuntime &) = delete;
    ProfileRuntime &operator=(const ProfileRuntime &) = delete;

    // The profile value the runtime was created with; later changes of the stored profile do
    // not reach it.
    const Profile &profile() const { return _profile; }
    const QString &id() const { return _profile.id; }
    const std::shared_ptr<TokenStore> &tokens() const { return _tokens; }
    const std::shared_ptr<Tolvo> &jsonClient() const { return _jsonClient; }
    const std::shared_ptr<Tolvo> &downloadClient() const { return _downloadClient; }
    const std::shared_ptr<ApiClient> &client() const { return _client; }
    const std::shared_ptr<AuthApi> &authApi() const { return _apis.authApi; }
    const std::shared_ptr<SettingApi> &settingApi() const { return _apis.settingApi; }
    const std::shared_ptr<MyApi> &myApi() const { return _apis.myApi; }
    const std::shared_ptr<AccountApi> &accountApi() const { return _apis.accountApi; }
    const std::shared_ptr<EmailApi> &emailApi() const { return _apis.emailApi; }
    const std::shared_ptr<StarApi> &starApi() const { return _apis.starApi; }
    const std::shared_ptr<OssApi> &ossApi() const { return _apis.ossApi; }

    // The endpoints as the repositories see them. The handle keeps this runtime alive.
    std::shared_ptr<ProfileApis> apis();

    // The cancellation token of the current sign-in period.
    CancelToken cancelToken() const { return _cancelToken; }
    bool isDisposed() const { return _disposed; }

    // Loads the profile's token into memory: the token store's read, and when that gives
    // nothing while the store asks for a refresh (after an ended sign-in), a fresh read of
    // the secure store.
    QCoro::Task<std::optional<QString>> warmUp();
    // Memory only: whether the token store holds a non-empty token for the profile.
    bool hasToken() const;
    // The stored object-storage base, else the one derived from the server address.
    QString ossBase() const;
    // Stores a new sign-in token; starts a new sign-in period.
    QCoro::Task<void> saveToken(QString token);
    QCoro::Task<void> clearToken();

    // Cancels the current period's token (reason "runtime cancelled"); nothing when it already is.
    void cancelAll();
    // Gives a live runtime whose period token was cancelled a fresh one.
    void beginSignInPeriod();
    // Only the first call acts: marks the runtime disposed, cancels, and closes both clients,
    // which aborts their requests in flight.
    void dispose();

    // "ProfileRuntime(id, base address, disposed=false)".
    QString toString() const;

private:
    Profile _profile;
    std::shared_ptr<TokenStore> _tokens;
    std::shared_ptr<Tolvo> _jsonClient;
    std::shared_ptr<Tolvo> _downloadClient;
    std::shared_ptr<ApiClient> _client;
    // Kept because the JSON client announces expiries on it.
    std::shared_ptr<AuthEvents> _authEvents;
    ProfileApis _apis;
    CancelToken _cancelToken;
    bool _disposed = false;
};
