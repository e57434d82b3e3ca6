#pragma once

#include "account/io_sso_http_client.h"
#include "account/sso_config.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <stdexcept>

class Clock;

namespace tavrin {

// What the client takes from the provider's discovery document.
struct SsoDiscovery {
    QString issuer;
    QUrl token;

    static SsoDiscovery fallbackFor(const SsoConfig &config) { return {config.issuer, config.tokenUri()}; }
    // The document's "token_endpoint" (required) and "issuer" (the configured one when absent).
    static std::optional<SsoDiscovery> parse(const QString &body, const SsoConfig &config);
    QString toString() const { return QStringLiteral("SsoDiscovery(issuer: %1, token: %2)").arg(issuer, token.toString()); }
};

// The account service's token set.
struct SsoTokens {
    QString accessToken;
    std::optional<QString> refreshToken;
    std::optional<QString> idToken;
    QDateTime expiresAt;
    std::optional<QDateTime> refreshExpiresAt;
    QString tokenType = QStringLiteral("Bearer");
    std::optional<QString> issuer;

    bool hasRefreshToken() const { return refreshToken && !refreshToken->trimmed().isEmpty(); }
    // The access token expires within 60 seconds of `now` (exactly 60 counts).
    bool expiresWithin(const QDateTime &now) const { return expiresAt <= now.addSecs(60); }
    // The refresh token is a JWT whose payload's "typ" is "Offline" (the signature is not
    // checked: this only steers a hint).
    bool refreshTokenIsOffline() const;
    // Hides every token.
    QString toString() const;
};

// A failure of the provider exchange: "sso_unavailable", "token_rejected", "invalid_grant",
// "refresh_rejected", "session_expired" or "bad_response".
class SsoException : public std::runtime_error {
public:
    SsoException(QString code, std::optional<QString> detail = std::nullopt);
    const QString &code() const { return _code; }
    const std::optional<QString> &detail() const { return _detail; }
    QString toString() const;

private:
    QString _code;
    std::optional<QString> _detail;
};

// The OpenID Connect client of the identity provider: discovery (cached 600 s, with the
// configured addresses as fallback), code exchange, refresh and end of session. A copy shares
// the discovery cache and the HTTP client.
class SsoClient {
public:
    static constexpr qint64 kDiscoveryCacheMs = 600'000;

    SsoClient(SsoConfig config, std::shared_ptr<SsoHttpClient> http, Clock *clock = nullptr);

    const SsoConfig &config() const;
    QCoro::Task<SsoDiscovery> discovery() const;
    QCoro::Task<SsoTokens> exchangeCode(QString code, QString verifier) const;
    QCoro::Task<SsoTokens> refresh(QString refreshToken, SsoTokens previous) const;
    // Ends the provider session of `refreshToken`; never fails.
    QCoro::Task<void> endSession(QString refreshToken) const;

    static std::optional<SsoTokens> parseTokenResponse(const QString &body, const QDateTime &now,
                                                       const std::optional<SsoTokens> &previous = std::nullopt);

private:
    struct State;
    static QCoro::Task<SsoDiscovery> discover(std::shared_ptr<State> state);
    static QCoro::Task<SsoTokens> postToken(std::shared_ptr<State> state, QList<std::pair<QString, QString>> fields,
                                            QString rejection, std::optional<SsoTokens> previous);
    std::shared_ptr<State> _state;
};

} // namespace tavrin
