/*
 * Bundles what one profile needs to reach its server: two HTTP clients, the API objects on top of
 * them, token access and a cancel token. create() builds the clients with callbacks that look up
 * language and token when called, and the constructor puts the APIs on the JSON client, except
 * OssApi, which uses the download client. Disposal is final, whereas a plain cancelAll() can be
 * followed by a new sign-in period.
 */
#include "instance/profile_runtime.h"

#include "core/storage/prefs_store.h"
#include "core/storage/token_store.h"
#include "data/api/account_api.h"
#include "data/api/api_client.h"
#include "data/api/auth_api.h"
#include "data/api/auth_events.h"
#include "data/api/email_api.h"
#include "data/api/my_api.h"
#include "data/api/oss_api.h"
#include "data/api/setting_api.h"
#include "data/api/star_api.h"
#include "data/api/tolvo_factory.h"
#include "platform/http/tolvo.h"

std::shared_ptr<ProfileRuntime> ProfileRuntime::create(std::shared_ptr<AuthEvents> authEvents,
                                                       std::shared_ptr<PrefsStore> prefs, Profile profile,
                                                       std::shared_ptr<TokenStore> tokens, Clock *clock)
{
    if (!authEvents)
        authEvents = std::make_shared<AuthEvents>();
    TolvoFactory::LanguageReader language = [prefs]() {
        // Missing preferences, an unset code and an empty code all fall back to "zh".
        const auto code = prefs ? prefs->localeCode() : std::nullopt;
        return code && !code->isEmpty() ? *code : QStringLiteral("zh");
    };
    // Held weakly so that the client's callback does not keep the token store alive; once the
    // store is gone the reader reports no token.
    std::weak_ptr<TokenStore> weakTokens = tokens;
    // Copied because profile is moved into the runtime below, while the reader still needs the id.
    const QString profileId = profile.id;
    TolvoFactory::TokenReader token = [weakTokens, profileId]() -> std::optional<QString> {
        const auto store = weakTokens.lock();
        return store ? store->readCached(profileId) : std::nullopt;
    };
    auto jsonClient = TolvoFactory::build(*authEvents, profileId, std::move(language), std::move(token),
                                          profile.baseUrl, clock);
    auto downloadClient = TolvoFactory::buildDownloadTolvo(clock);
    return std::make_shared<ProfileRuntime>(std::move(profile), std::move(tokens), std::move(jsonClient),
                                            std::move(downloadClient), std::move(authEvents));
}

// _client is made from the _jsonClient member, since the parameter has already been moved from.
// That requires _jsonClient to be declared before _client, as members are initialised in
// declaration order.
ProfileRuntime::ProfileRuntime(Profile profile, std::shared_ptr<TokenStore> tokens, std::shared_ptr<Tolvo> jsonClient,
                               std::shared_ptr<Tolvo> downloadClient, std::shared_ptr<AuthEvents> authEvents)
    : _profile(std::move(profile)), _tokens(std::move(tokens)), _jsonClient(std::move(jsonClient)),
      _downloadClient(std::move(downloadClient)), _client(std::make_shared<ApiClient>(_jsonClient)),
      _authEvents(std::move(authEvents))
{
    _apis.profileId = _profile.id;
    _apis.authApi = std::make_shared<AuthApi>(_client);
    _apis.settingApi = std::make_shared<SettingApi>(_client);
    _apis.myApi = std::make_shared<MyApi>(_client);
    _apis.accountApi = std::make_shared<AccountApi>(_client);
    _apis.emailApi = std::make_shared<EmailApi>(_client);
    _apis.starApi = std::make_shared<StarApi>(_client);
    _apis.ossApi = std::make_shared<OssApi>(_downloadClient);
    // _apis lives inside this runtime, and apis() hands it out with the runtime as owner.
    _apis.hasToken = [this] { return hasToken(); };
    _apis.isDisposed = [this] { return _disposed; };
}

ProfileRuntime::~ProfileRuntime() = default;

std::shared_ptr<ProfileApis> ProfileRuntime::apis()
{
    // Points at _apis but shares ownership of the whole runtime, so holding the APIs keeps the
    // runtime alive. The runtime itself must already be owned by a shared_ptr.
    return std::shared_ptr<ProfileApis>(shared_from_this(), &_apis);
}

QCoro::Task<std::optional<QString>> ProfileRuntime::warmUp()
{
    // Nothing of this object is touched after the first suspension.
    const auto tokens = _tokens;
    const QString id = _profile.id;
    auto reading = tokens->read(id);
    std::optional<QString> token = co_await reading;
    // A second read happens only when the first gave no token or an empty one and the store asks
    // for a refresh; its result is returned as it is, even without a token.
    if ((!token || token->isEmpty()) && tokens->wantsRefresh(id)) {
        auto refreshing = tokens->readFresh(id);
        std::optional<QString> fresh = co_await refreshing;
        co_return fresh;
    }
    co_return token;
}

bool ProfileRuntime::hasToken() const
{
    // Looks only at the cached token, so it answers without suspending; an empty string counts as
    // no token.
    const auto token = _tokens->readCached(_profile.id);
    return token && !token->isEmpty();
}

QString ProfileRuntime::ossBase() const
{
    if (_profile.ossBase && !_profile.ossBase->isEmpty())
        return *_profile.ossBase;
    return _profile.resolveOssBase(std::nullopt);
}

QCoro::Task<void> ProfileRuntime::saveToken(QString token)
{
    // Comes before the write so that a cancel token left cancelled by cancelAll() is replaced for
    // the new session.
    beginSignInPeriod();
    // The local pointer keeps the store alive while the write is suspended, even if the runtime
    // goes away.
    const auto tokens = _tokens;
    auto writing = tokens->write(_profile.id, std::move(token));
    co_await writing;
}

QCoro::Task<void> ProfileRuntime::clearToken()
{
    const auto tokens = _tokens;
    auto removing = tokens->remove(_profile.id);
    co_await removing;
}

void ProfileRuntime::cancelAll()
{
    if (!_cancelToken.isCancelled())
        _cancelToken.cancel(QStringLiteral("runtime cancelled"));
}

void ProfileRuntime::beginSignInPeriod()
{
    // A cancelled token cannot be reused, so a new one takes its place. A disposed runtime keeps
    // the cancelled one.
    if (!_disposed && _cancelToken.isCancelled())
        _cancelToken = CancelToken();
}

void ProfileRuntime::dispose()
{
    if (_disposed)
        return;
    // Set before cancelling, so code that reacts to the cancellation already sees the runtime as
    // disposed and cannot begin a new sign-in period.
    _disposed = true;
    cancelAll();
    _jsonClient->close();
    _downloadClient->close();
}

QString ProfileRuntime::toString() const
{
    // The multi-argument arg() replaces all markers in one pass, so an id containing "%2" is
    // printed unchanged.
    return QStringLiteral("ProfileRuntime(%1, %2, disposed=%3)")
        .arg(_profile.id, _profile.baseUrl, _disposed ? QStringLiteral("true") : QStringLiteral("false"));
}
