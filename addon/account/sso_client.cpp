/*
 * Gets and refreshes OAuth tokens from the sign-in provider and ends its sessions. exchangeCode()
 * and refresh() differ only in form fields, rejection code and previous tokens; both run
 * postToken(), which asks discover() for the token address, posts the form and hands a 200 body to
 * parseTokenResponse(). Failures there surface as SsoException codes, while discovery falls back
 * to values made from the config and endSession() only logs. The coroutines hold the shared State,
 * which also keeps the discovery cache.
 */
#include "account/sso_client.h"

#include "platform/async/clock.h"
#include "platform/diag/debug_log.h"
#include "platform/json/json.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <typeinfo>

namespace tavrin {
namespace {

// Numbers, null and missing keys count as absent, so the callers' fallbacks apply to them.
std::optional<QString> stringOf(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return cleanText(value.toString());
}

// An integer leniently: integers and other numbers (truncated), texts of decimal digits.
std::optional<qint64> lenientInt(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (!std::isfinite(number) || std::fabs(number) > 9.0e15)
            return std::nullopt;
        return qint64(std::trunc(number));
    }
    if (value.isString()) {
        bool ok = false;
        const qint64 parsed = value.toString().trimmed().toLongLong(&ok);
        if (ok)
            return parsed;
    }
    return std::nullopt;
}

std::optional<QJsonObject> objectOf(const QString &body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

QString ssoClientErrorType(const std::exception &error)
{
    return QString::fromLatin1(typeid(error).name());
}

// Ten years of 365 days, or 315,360,000 s: a ceiling on lifetimes, so that an absurd number from
// the provider cannot push expiry times out of range.
constexpr qint64 kMaxSeconds = 10LL * 365 * 24 * 3600;

} // namespace

// Looks for "typ": "Offline" in the middle part of a three-part JWT. A missing token, one in
// another format or one that does not decode gives false.
bool SsoTokens::refreshTokenIsOffline() const
{
    if (!refreshToken)
        return false;
    const QStringList parts = refreshToken->split(QLatin1Char('.'));
    if (parts.size() != 3)
        return false;
    // Puts back the '=' padding that JWT parts leave off: 10 characters become 12.
    QByteArray middle = parts.at(1).toLatin1();
    while (middle.size() % 4 != 0)
        middle.append('=');
    const auto decoded = QByteArray::fromBase64Encoding(middle,
                                                        QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return false;
    const auto payload = objectOf(QString::fromUtf8(*decoded));
    if (!payload)
        return false;
    const QJsonValue type = payload->value(QStringLiteral("typ"));
    return type.isString() && type.toString() == QLatin1String("Offline");
}

QString SsoTokens::toString() const
{
    return QStringLiteral("SsoTokens(access: <已隐藏>, refresh: %1, expires: %2)")
        .arg(hasRefreshToken() ? QStringLiteral("<有>") : QStringLiteral("null"), expiresAt.toString(Qt::ISODateWithMs));
}

// The base class is built first and reads both arguments before they are moved; what() becomes,
// for example, "SsoException(session_expired/invalid_grant)".
SsoException::SsoException(QString code, std::optional<QString> detail)
    : std::runtime_error(("SsoException(" + code + (detail ? "/" + *detail : QString()) + ")").toStdString()),
      _code(std::move(code)), _detail(std::move(detail))
{
}

QString SsoException::toString() const
{
    return QString::fromStdString(what());
}

std::optional<SsoDiscovery> SsoDiscovery::parse(const QString &body, const SsoConfig &config)
{
    const auto root = objectOf(body);
    if (!root)
        return std::nullopt;
    const auto token = stringOf(root->value(QStringLiteral("token_endpoint")));
    if (!token)
        return std::nullopt;
    const QUrl tokenUri(*token);
    // An address without a scheme is relative and cannot be requested, so the whole document is
    // rejected; a missing issuer is merely replaced from the config.
    if (!tokenUri.isValid() || tokenUri.scheme().isEmpty())
        return std::nullopt;
    return SsoDiscovery{stringOf(root->value(QStringLiteral("issuer"))).value_or(config.issuer), tokenUri};
}

// Running coroutines keep the HTTP client and the cache alive after the SsoClient is gone.
// cachedAtMs has meaning only while `cached` is set.
struct SsoClient::State {
    SsoConfig config;
    std::shared_ptr<SsoHttpClient> http;
    Clock *clock = nullptr;
    std::optional<SsoDiscovery> cached;
    qint64 cachedAtMs = 0;

    Clock &now() const { return clock ? *clock : Clock::system(); }
};

// A null `http` gets an IoSsoHttpClient on the same clock. The clock is not owned and must outlive
// the state.
SsoClient::SsoClient(SsoConfig config, std::shared_ptr<SsoHttpClient> http, Clock *clock)
    : _state(std::make_shared<State>())
{
    _state->config = std::move(config);
    _state->http = http ? std::move(http) : std::make_shared<IoSsoHttpClient>(clock);
    _state->clock = clock;
}

const SsoConfig &SsoClient::config() const
{
    return _state->config;
}

QCoro::Task<SsoDiscovery> SsoClient::discovery() const
{
    return discover(_state);
}

// A failed fetch or a status other than 200 yields the fallback without caching it, so the next
// call tries again. A 200 whose body does not parse caches the fallback like a real answer, for
// kDiscoveryCacheMs.
QCoro::Task<SsoDiscovery> SsoClient::discover(std::shared_ptr<State> state)
{
    const qint64 now = state->now().nowMs();
    if (state->cached && now - state->cachedAtMs < kDiscoveryCacheMs) {
        SsoDiscovery cached = *state->cached; // a copy: returning the member would empty the cache
        co_return cached;
    }
    const SsoDiscovery fallback = SsoDiscovery::fallbackFor(state->config);
    SsoHttpResponse response;
    try {
        auto sending = sendWithin(*state->http, SsoHttpRequest{SsoHttpMethod::get, state->config.discoveryUri(), {}, {}},
                                  15000, state->now());
        response = co_await std::move(sending);
    } catch (...) {
        co_return fallback;
    }
    if (response.statusCode != 200)
        co_return fallback;
    const SsoDiscovery found = SsoDiscovery::parse(response.body, state->config).value_or(fallback);
    state->cached = found;
    // Read again after the fetch, so the cache's age starts at the answer and not at the request.
    state->cachedAtMs = state->now().nowMs();
    co_return found;
}

// `rejection` is the code for a refused request and also tells the two callers apart. On
// "invalid_grant" from the provider, a refresh ends as "session_expired" and a code exchange as
// "invalid_grant"; another 4xx error, such as "invalid_client", keeps `rejection`.
QCoro::Task<SsoTokens> SsoClient::postToken(std::shared_ptr<State> state, QList<std::pair<QString, QString>> fields,
                                            QString rejection, std::optional<SsoTokens> previous)
{
    auto discovering = discover(state);
    const SsoDiscovery found = co_await std::move(discovering);
    SsoHttpRequest request{SsoHttpMethod::post,
                           found.token,
                           {{QStringLiteral("content-type"), QStringLiteral("application/x-www-form-urlencoded")},
                            {QStringLiteral("accept"), QStringLiteral("application/json")}},
                           QString::fromLatin1(formEncode(fields))};
    SsoHttpResponse response;
    // The time-out handler has to stand first, as SsoHttpTimeout is itself a std::exception; other
    // failures add their type name as detail.
    try {
        auto sending = sendWithin(*state->http, std::move(request), 20000, state->now());
        response = co_await std::move(sending);
    } catch (const SsoHttpTimeout &) {
        throw SsoException(QStringLiteral("sso_unavailable"));
    } catch (const std::exception &error) {
        throw SsoException(QStringLiteral("sso_unavailable"), ssoClientErrorType(error));
    }
    if (response.statusCode != 200) {
        std::optional<QString> providerError;
        if (const auto root = objectOf(response.body))
            providerError = stringOf(root->value(QStringLiteral("error")));
        // A 5xx is an outage and no verdict on the token, so it is sorted out before a rejection
        // code is chosen.
        if (response.statusCode >= 500)
            throw SsoException(QStringLiteral("sso_unavailable"), providerError);
        QString code = rejection;
        if (providerError == QStringLiteral("invalid_grant"))
            code = rejection == QLatin1String("refresh_rejected") ? QStringLiteral("session_expired")
                                                                  : QStringLiteral("invalid_grant");
        throw SsoException(code, providerError);
    }
    // The clock is read after the answer, so lifetimes count from its arrival.
    auto tokens = parseTokenResponse(response.body, state->now().nowUtc(), previous);
    if (!tokens)
        throw SsoException(QStringLiteral("bad_response"));
    tokens->issuer = found.issuer;
    co_return *tokens;
}

// The verifier and redirect have to match those of the authorization request, or the provider
// refuses the code. There are no previous tokens to carry over.
QCoro::Task<SsoTokens> SsoClient::exchangeCode(QString code, QString verifier) const
{
    return postToken(_state,
                     {{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                      {QStringLiteral("client_id"), _state->config.clientId},
                      {QStringLiteral("code"), code},
                      {QStringLiteral("redirect_uri"), _state->config.redirect},
                      {QStringLiteral("code_verifier"), verifier}},
                     QStringLiteral("token_rejected"), std::nullopt);
}

// `previous` fills in what the provider leaves out of its answer, such as an unchanged refresh
// token.
QCoro::Task<SsoTokens> SsoClient::refresh(QString refreshToken, SsoTokens previous) const
{
    return postToken(_state,
                     {{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                      {QStringLiteral("client_id"), _state->config.clientId},
                      {QStringLiteral("refresh_token"), refreshToken}},
                     QStringLiteral("refresh_rejected"), std::move(previous));
}

// Best effort: a blank token sends nothing, a failure is logged and swallowed, and the answer's
// status is ignored, so the caller cannot tell whether the session ended.
QCoro::Task<void> SsoClient::endSession(QString refreshToken) const
{
    if (refreshToken.trimmed().isEmpty())
        co_return;
    const std::shared_ptr<State> state = _state;
    SsoHttpRequest request{SsoHttpMethod::post,
                           state->config.logoutUri(),
                           {{QStringLiteral("content-type"), QStringLiteral("application/x-www-form-urlencoded")}},
                           QString::fromLatin1(formEncode({{QStringLiteral("client_id"), state->config.clientId},
                                                           {QStringLiteral("refresh_token"), refreshToken}}))};
    try {
        auto sending = sendWithin(*state->http, std::move(request), 15000, state->now());
        co_await std::move(sending);
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("撤销 SSO 会话失败（忽略）：") + ssoClientErrorType(error));
    }
}

std::optional<SsoTokens> SsoClient::parseTokenResponse(const QString &body, const QDateTime &now,
                                                       const std::optional<SsoTokens> &previous)
{
    const auto root = objectOf(body);
    if (!root)
        return std::nullopt;
    const auto access = stringOf(root->value(QStringLiteral("access_token")));
    if (!access)
        return std::nullopt;
    SsoTokens tokens;
    tokens.accessToken = *access;
    // A missing or unreadable value gives 300 s; the clamp turns 0 or -5 into 1, so expiresAt lies
    // after `now`.
    const qint64 expiresIn = std::clamp<qint64>(lenientInt(root->value(QStringLiteral("expires_in"))).value_or(300), 1, kMaxSeconds);
    tokens.expiresAt = now.addSecs(expiresIn);
    // A value below 1 counts as absent: the previous expiry stays, or none is set.
    const auto refreshIn = lenientInt(root->value(QStringLiteral("refresh_expires_in")));
    if (refreshIn && *refreshIn >= 1)
        tokens.refreshExpiresAt = now.addSecs(std::min(*refreshIn, kMaxSeconds));
    else if (previous)
        tokens.refreshExpiresAt = previous->refreshExpiresAt;
    // A new refresh token replaces the old one; when none is sent, the old one is kept, or the
    // next refresh would have nothing to send.
    tokens.refreshToken = stringOf(root->value(QStringLiteral("refresh_token")));
    if (!tokens.refreshToken && previous)
        tokens.refreshToken = previous->refreshToken;
    tokens.idToken = stringOf(root->value(QStringLiteral("id_token")));
    if (!tokens.idToken && previous)
        tokens.idToken = previous->idToken;
    tokens.tokenType = stringOf(root->value(QStringLiteral("token_type"))).value_or(QStringLiteral("Bearer"));
    return tokens;
}

} // namespace tavrin
