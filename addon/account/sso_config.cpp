/*
 * Prepares a browser sign-in and reads the address that ends it. SsoPkce::generate makes the
 * secrets, buildAuthorizeUrl sends the state and challenge to the provider, and matchesRedirect
 * and parseSsoRedirect deal with what comes back. The verifier is not part of the sign-in address,
 * so the caller has to keep it until the code is exchanged. The endpoint addresses are the issuer
 * plus a fixed path, and nothing here keeps state between calls.
 */
#include "account/sso_config.h"


#include <QCryptographicHash>
#include <QUrlQuery>

namespace tavrin {
namespace {

QString base64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString randomToken(const RandomSource &random)
{
    // 32 bytes make 44 Base64 characters, 43 without the padding: the shortest verifier RFC 7636
    // allows. A short read throws, so no attempt starts with a weaker token.
    const QByteArray bytes = random(32);
    if (bytes.size() != 32)
        throw std::runtime_error("secure random source gave too few bytes");
    return base64Url(bytes);
}

QString orNull(const std::optional<QString> &text)
{
    return text ? *text : QStringLiteral("null");
}

} // namespace

SsoConfig SsoConfig::forService(const AddonServiceConfig &service)
{
    SsoConfig config;
    config.issuer = service.ssoIssuer;
    return config;
}

QUrl SsoConfig::derived(const QString &path) const
{
    QString base = issuer;
    // Paths begin with "/", so one closing slash is dropped: issuers ending in "/r" and "/r/" give
    // the same address. Only one is removed.
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + path);
}

QUrl SsoConfig::authorizeUri() const { return derived(QStringLiteral("/protocol/openid-connect/auth")); }
QUrl SsoConfig::tokenUri() const { return derived(QStringLiteral("/protocol/openid-connect/token")); }
QUrl SsoConfig::logoutUri() const { return derived(QStringLiteral("/protocol/openid-connect/logout")); }
QUrl SsoConfig::registrationsUri() const { return derived(QStringLiteral("/protocol/openid-connect/registrations")); }
QUrl SsoConfig::discoveryUri() const { return derived(QStringLiteral("/.well-known/openid-configuration")); }

QString SsoConfig::toString() const
{
    // The multi-argument arg() fills all places in one pass, so a "%2" inside the issuer is not
    // taken for a place marker.
    return QStringLiteral("SsoConfig(issuer: %1, clientId: %2, redirect: %3, scope: %4)")
        .arg(issuer, clientId, redirect, scope);
}

QString ssoLoginModeWire(SsoLoginMode mode)
{
    return mode == SsoLoginMode::register_ ? QStringLiteral("register") : QStringLiteral("login");
}

SsoLoginMode ssoLoginModeFromWire(const std::optional<QString> &wire)
{
    return wire && *wire == QLatin1String("register") ? SsoLoginMode::register_ : SsoLoginMode::signIn;
}

SsoPkce SsoPkce::generate(const RandomSource &random)
{
    SsoPkce pkce;
    pkce.verifier = randomToken(random);
    pkce.challenge = challengeFor(pkce.verifier);
    // The state travels openly in the address; drawing it separately keeps it from telling
    // anything about the verifier.
    pkce.state = randomToken(random);
    return pkce;
}

QString SsoPkce::challengeFor(const QString &verifier)
{
    // The hash covers the Base64 text of the verifier, not the 32 random bytes behind it, because
    // the text is what the provider later receives and hashes.
    return base64Url(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256));
}

QString SsoPkce::toString() const
{
    return QStringLiteral("SsoPkce(state: %1, verifier: <已隐藏>)").arg(state);
}

QString SsoRedirect::toString() const
{
    return QStringLiteral("SsoRedirect(state: %1, error: %2, code: %3)")
        .arg(orNull(state), orNull(error), code ? QStringLiteral("<有>") : QStringLiteral("null"));
}

std::optional<QString> cleanText(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return trimmed;
}

QByteArray formComponent(const QString &text)
{
    // Spaces are left alone at first, so a real "+" is already "%2B" when they become "+": "a b+c"
    // turns into "a b%2Bc", then "a+b%2Bc". The other order would make the two indistinguishable.
    QByteArray out = text.toUtf8().toPercentEncoding(QByteArray(" "));
    out.replace(' ', '+');
    return out;
}

QByteArray formEncode(const QList<std::pair<QString, QString>> &fields)
{
    QByteArray out;
    for (const auto &[key, value] : fields) {
        if (!out.isEmpty())
            out += '&';
        out += formComponent(key) + '=' + formComponent(value);
    }
    return out;
}

QUrl buildAuthorizeUrl(const SsoConfig &config, SsoLoginMode mode, const SsoPkce &pkce)
{
    QList<std::pair<QString, QString>> fields{
        {QStringLiteral("response_type"), QStringLiteral("code")},
        {QStringLiteral("client_id"), config.clientId},
        {QStringLiteral("redirect_uri"), config.redirect},
        {QStringLiteral("scope"), config.scope},
        {QStringLiteral("state"), pkce.state},
        {QStringLiteral("code_challenge"), pkce.challenge},
        {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
    };
    // In OpenID Connect, prompt=login asks for a fresh login even if the browser still has a
    // provider session. Registration goes without it.
    if (mode == SsoLoginMode::signIn)
        fields.append({QStringLiteral("prompt"), QStringLiteral("login")});
    QUrl url = mode == SsoLoginMode::register_ ? config.registrationsUri() : config.authorizeUri();
    // The query is already percent-encoded; strict mode takes it as it stands instead of trying to
    // repair it.
    url.setQuery(QString::fromLatin1(formEncode(fields)), QUrl::StrictMode);
    return url;
}

SsoRedirect parseSsoRedirect(const QUrl &uri)
{
    // Form-style "+" in a query means a space.
    QString raw = uri.query(QUrl::FullyEncoded);
    // Must happen before decoding, while a real plus is still "%2B": "a+b%2Bc" reads as "a b+c".
    raw.replace(QLatin1Char('+'), QStringLiteral("%20"));
    const QUrlQuery query(raw);
    const auto last = [&](const QString &key) -> std::optional<QString> {
        const QStringList values = query.allQueryItemValues(key, QUrl::FullyDecoded);
        if (values.isEmpty())
            return std::nullopt;
        // Only the last value is looked at, so "code=x&code=" counts as no code; the earlier one
        // is not a fallback.
        return cleanText(values.last());
    };
    SsoRedirect redirect;
    redirect.code = last(QStringLiteral("code"));
    redirect.state = last(QStringLiteral("state"));
    redirect.error = last(QStringLiteral("error"));
    redirect.errorDescription = last(QStringLiteral("error_description"));
    return redirect;
}

bool matchesRedirect(const QUrl &uri, const SsoConfig &config)
{
    const QUrl target(config.redirect);
    if (!uri.isValid() || uri.scheme().toLower() != target.scheme().toLower())
        return false;
    const QString host = uri.host().toLower();
    // A redirect written without "//", such as "scheme:name", has no host and keeps the name in
    // its path, so that is compared with the host of the incoming address.
    if (target.host().isEmpty())
        return host == target.path().toLower();
    return host == target.host().toLower();
}

} // namespace tavrin
