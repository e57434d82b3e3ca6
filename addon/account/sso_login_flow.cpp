/*
 * Carries a sign-in from the authorisation request to a stored session. begin makes the secrets
 * and the address to open; complete takes the redirect, exchanges its code for tokens, registers
 * the device and saves the session, in that order. The pending attempt links the two calls and is
 * used up by the first complete. Expected failures of the exchange, the device identity and the
 * registration come out as SsoLoginException with a short code.
 */
#include "account/sso_login_flow.h"

#include "platform/async/task.h"
#include "platform/diag/debug_log.h"

namespace tavrin {
namespace {

std::optional<SsoLoginFlow::Options> &pendingOptions()
{
    static std::optional<SsoLoginFlow::Options> options;
    return options;
}

} // namespace

struct SsoLoginFlow::Shared {
    explicit Shared(Options given) : options(std::move(given)) {}
    Options options;
};

SsoLoginFlow &SsoLoginFlow::instance()
{
    // Made once and never deleted, so the flow stays usable while other statics are destroyed at
    // exit.
    static SsoLoginFlow *flow = [] {
        if (auto &options = pendingOptions())
            return new SsoLoginFlow(*options);
        Options options{SsoClient(SsoConfig{}, nullptr), std::make_shared<SsoApi>(SsoApi::Options{AddonServiceConfig().baseAddress})};
        options.accounts = &AccountStore::instance();
        return new SsoLoginFlow(std::move(options));
    }();
    return *flow;
}

void SsoLoginFlow::configure(Options options)
{
    // Read only when instance() first makes the flow; call this earlier, as later options do not
    // reach an existing flow.
    pendingOptions() = std::move(options);
}

SsoLoginFlow::SsoLoginFlow(Options options) : _shared(std::make_shared<Shared>(std::move(options)))
{
    if (!_shared->options.accounts)
        _shared->options.accounts = &AccountStore::instance();
}

SsoAuthorizeRequest SsoLoginFlow::begin(SsoLoginMode mode)
{
    const SsoPkce pkce = SsoPkce::generate(_shared->options.random);
    // Replaces an attempt still pending, whose redirect then fails with "state_mismatch". If the
    // random source throws, the older attempt stays.
    _pending = pkce;
    return SsoAuthorizeRequest{buildAuthorizeUrl(_shared->options.client.config(), mode, pkce), mode};
}

QCoro::Task<SsoLoginResult> SsoLoginFlow::complete(QUrl redirect)
{
    if (!_pending)
        throw SsoLoginException(QStringLiteral("session_expired"));
    const SsoPkce pkce = *_pending;
    // Used up before any check or wait: a repeated redirect gets "session_expired", and a redirect
    // that fails below also costs the attempt.
    _pending.reset();
    // The coroutine holds its own reference to the options, so they live through every wait even
    // if the flow is destroyed meanwhile.
    const std::shared_ptr<Shared> shared = _shared;
    const Options &options = shared->options;

    const SsoRedirect parsed = parseSsoRedirect(redirect);
    if (parsed.isError()) {
        DebugLog::write(QStringLiteral("SSO 回调带错误：") + *parsed.error + QStringLiteral("（") +
                        parsed.errorDescription.value_or(QStringLiteral("null")) + QStringLiteral("）"));
        throw SsoLoginException(QStringLiteral("authorization_denied"));
    }
    // An absent state is unequal too, so a redirect without one stops here, before its code is
    // used.
    if (parsed.state != pkce.state)
        throw SsoLoginException(QStringLiteral("state_mismatch"));
    if (!parsed.hasCode())
        throw SsoLoginException(QStringLiteral("bad_response"));

    SsoTokens tokens;
    // C++ does not allow co_await in a catch block, so handlers only note the code and the cleanup
    // and throw follow outside.
    std::optional<QString> failure;
    try {
        auto exchanging = options.client.exchangeCode(*parsed.code, pkce.verifier);
        tokens = co_await std::move(exchanging);
    } catch (const SsoException &error) {
        failure = error.code();
    }
    if (failure)
        throw SsoLoginException(*failure);

    // From here on a failure leaves live tokens behind: end that provider session (not awaited).
    const auto endTokens = [&] {
        // The provider session is ended through its refresh token; without one there is nothing to
        // send.
        if (tokens.hasRefreshToken())
            startDetached(options.client.endSession(*tokens.refreshToken), [](std::exception_ptr) {});
    };

    DeviceIdentity identity;
    try {
        auto ensuring = options.identities.ensure();
        identity = co_await std::move(ensuring);
    } catch (const DeviceIdentityUnavailable &error) {
        DebugLog::write(QStringLiteral("设备身份不可用，账号登录未完成：") + error.toString());
        failure = QStringLiteral("keychain_unavailable");
    }
    if (failure) {
        endTokens();
        throw SsoLoginException(*failure);
    }

    SsoLoginResult result;
    try {
        auto registering = options.api->login(tokens.accessToken, identity);
        result = co_await std::move(registering);
    } catch (const SsoApiException &error) {
        failure = error.code();
    }
    if (failure) {
        endTokens();
        // Only this code also drops the locally stored session; after other failures an earlier
        // session stays as it was.
        if (*failure == QLatin1String("device_removed") && options.accounts) {
            auto clearing = options.accounts->clearSession();
            co_await std::move(clearing);
        }
        throw SsoLoginException(*failure);
    }

    if (options.accounts) {
        auto saving = options.accounts->saveSession(result.account, tokens);
        co_await std::move(saving);
    }
    if (options.afterSignIn) {
        // The session is already saved, so a std::exception from these steps is only logged and
        // the sign-in still succeeds.
        try {
            options.afterSignIn();
        } catch (const std::exception &error) {
            DebugLog::write(QStringLiteral("登录后的后续步骤启动失败：") + QString::fromUtf8(error.what()));
        }
    }
    co_return result;
}

std::optional<QString> ssoRouteForUri(const QUrl &uri, const SsoLoginFlow &flow)
{
    // Compares with the default redirect address, not with the one in the flow's own
    // configuration.
    if (!matchesRedirect(uri))
        return std::nullopt;
    if (!flow.hasPending())
        return QStringLiteral("/account/login?expired=1");
    // Kept encoded so that a "%26" inside a value does not split it: a query "code=1&state=2"
    // gives "/account/login?code=1&state=2".
    const QString query = uri.query(QUrl::FullyEncoded);
    return query.isEmpty() ? QStringLiteral("/account/login") : QStringLiteral("/account/login?") + query;
}

} // namespace tavrin
