#pragma once

#include "addon_service_config.h"
#include "ai/tavrin_signing.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace tavrin {

// The identity provider the add-on signs in with: OpenID Connect, authorisation code with
// PKCE (S256), public client "tavrin-app", redirect to the custom scheme "tavrinmailpro".
struct SsoConfig {
    QString issuer = AddonServiceConfig().ssoIssuer;
    QString clientId = QStringLiteral("tavrin-app");
    QString redirect = QStringLiteral("tavrinmailpro://oauth2redirect");
    QString scope = QStringLiteral("openid profile email offline_access");

    // The configuration of `service` (its provider address joins the service's settings).
    static SsoConfig forService(const AddonServiceConfig &service);

    QUrl authorizeUri() const;
    QUrl tokenUri() const;
    QUrl logoutUri() const;
    QUrl registrationsUri() const;
    QUrl discoveryUri() const;

    QString toString() const;

private:
    QUrl derived(const QString &path) const;
};

// What the user asked for; the wire text is the "mode" of the sign-in location.
enum class SsoLoginMode { signIn, register_ };

QString ssoLoginModeWire(SsoLoginMode mode);
// `register_` for exactly "register", `signIn` for anything else.
SsoLoginMode ssoLoginModeFromWire(const std::optional<QString> &wire);

// The secrets of one sign-in attempt, kept in memory only.
struct SsoPkce {
    QString verifier;
    QString challenge;
    QString state;

    // Verifier and state are independent 32-byte random tokens (URL-safe Base64, no padding).
    static SsoPkce generate(const RandomSource &random);
    // RFC 7636 S256: URL-safe Base64 of SHA-256 of the verifier's ASCII bytes, no padding.
    static QString challengeFor(const QString &verifier);

    // Never prints the verifier.
    QString toString() const;
};

// The parameters of one redirect back from the provider, each trimmed; blank counts as absent.
struct SsoRedirect {
    std::optional<QString> code;
    std::optional<QString> state;
    std::optional<QString> error;
    std::optional<QString> errorDescription;

    bool isError() const { return error.has_value(); }
    bool hasCode() const { return !isError() && code.has_value(); }
    // Never prints the code.
    QString toString() const;
};

// Trimmed text; absent when absent or blank.
std::optional<QString> cleanText(const std::optional<QString> &text);

// The provider's sign-in (or registration) address for one attempt.
QUrl buildAuthorizeUrl(const SsoConfig &config, SsoLoginMode mode, const SsoPkce &pkce);

// Reads "code", "state", "error" and "error_description" from the query (the last of a
// repeated parameter counts). Never fails.
SsoRedirect parseSsoRedirect(const QUrl &uri);

// Whether `uri` goes to this application's redirect address: same scheme and host (compared
// in lower case); path, query and fragment are not looked at.
bool matchesRedirect(const QUrl &uri, const SsoConfig &config = {});

// Encodes a query component as forms do: space as "+", everything outside the unreserved
// characters percent-encoded from UTF-8.
QByteArray formComponent(const QString &text);
// "k=v&k2=v2" from `fields` in order, each part encoded by formComponent.
QByteArray formEncode(const QList<std::pair<QString, QString>> &fields);

} // namespace tavrin
