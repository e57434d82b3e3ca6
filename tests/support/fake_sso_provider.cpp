#include "support/fake_sso_provider.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>

#include <QHash>
#include <QList>
#include <QSet>

struct FakeSsoProvider::State {
    mutable QMutex mutex;
    QString issuer;
    int counter = 0;
    QJsonValue expiresIn = 900;
    bool offline = true;
    QList<PeerReply> queued;
    std::optional<PeerReply> discovery;
    struct Grant {
        QString challenge;
        QString redirect;
    };
    QHash<QString, Grant> codes;
    QSet<QString> accessTokens;
    QString refreshToken;
    QStringList loggedOut;
    QStringList issued;
    int tokenRequests = 0;

    QString next(const char *kind)
    {
        const int n = ++counter;
        return QStringLiteral("%1-%2-%3").arg(QLatin1String(kind)).arg(n).arg(
            QString::fromLatin1(QCryptographicHash::hash(QByteArray::number(n) + kind, QCryptographicHash::Md5).toHex().left(12)));
    }

    QString newRefreshToken()
    {
        const QString plain = next("rt");
        if (!offline)
            return plain;
        const QByteArray payload =
            QJsonDocument(QJsonObject{{QStringLiteral("typ"), QStringLiteral("Offline")}, {QStringLiteral("jti"), plain}})
                .toJson(QJsonDocument::Compact)
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        return QStringLiteral("eyJhbGciOiJub25lIn0.") + QString::fromLatin1(payload) + QStringLiteral(".sig");
    }

    PeerReply issue()
    {
        const QString access = next("at");
        refreshToken = newRefreshToken();
        accessTokens.insert(access);
        issued << access << refreshToken;
        QJsonObject body{{QStringLiteral("access_token"), access},
                         {QStringLiteral("refresh_token"), refreshToken},
                         {QStringLiteral("id_token"), next("id")},
                         {QStringLiteral("token_type"), QStringLiteral("Bearer")}};
        if (!expiresIn.isUndefined())
            body.insert(QStringLiteral("expires_in"), expiresIn);
        return PeerReply::json(QJsonDocument(body).toJson(QJsonDocument::Compact));
    }

    static PeerReply oauthError(const char *error, int status = 400)
    {
        return PeerReply::json(QByteArray("{\"error\":\"") + error + "\"}", status);
    }

    PeerReply authorize(const PeerRequest &request)
    {
        const QString state = request.queryValue(QStringLiteral("state"));
        const QString challenge = request.queryValue(QStringLiteral("code_challenge"));
        const QString redirect = request.queryValue(QStringLiteral("redirect_uri"));
        if (request.queryValue(QStringLiteral("client_id")) != QLatin1String("tavrin-app") || challenge.isEmpty() ||
            request.queryValue(QStringLiteral("code_challenge_method")) != QLatin1String("S256") || redirect.isEmpty())
            return PeerReply::text("bad authorisation request", 400);
        QMutexLocker lock(&mutex);
        const QString code = next("code");
        codes.insert(code, Grant{challenge, redirect});
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("code"), code);
        query.addQueryItem(QStringLiteral("state"), state);
        return PeerReply::redirect((redirect + QLatin1Char('?') + query.toString(QUrl::FullyEncoded)).toUtf8());
    }

    PeerReply token(const PeerRequest &request)
    {
        QMutexLocker lock(&mutex);
        ++tokenRequests;
        if (!queued.isEmpty())
            return queued.takeFirst();
        const QUrlQuery form(QString::fromUtf8(request.body).replace(QLatin1Char('+'), QStringLiteral("%20")));
        const auto field = [&](const char *name) { return form.queryItemValue(QLatin1String(name), QUrl::FullyDecoded); };
        if (field("client_id") != QLatin1String("tavrin-app"))
            return oauthError("invalid_client", 401);
        const QString grant = field("grant_type");
        if (grant == QLatin1String("authorization_code")) {
            const auto found = codes.constFind(field("code"));
            if (found == codes.constEnd())
                return oauthError("invalid_grant");
            const Grant bound = *found;
            codes.remove(field("code"));
            const QString challenge = QString::fromLatin1(
                QCryptographicHash::hash(field("code_verifier").toLatin1(), QCryptographicHash::Sha256)
                    .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
            if (challenge != bound.challenge || field("redirect_uri") != bound.redirect)
                return oauthError("invalid_grant");
            return issue();
        }
        if (grant == QLatin1String("refresh_token")) {
            if (refreshToken.isEmpty() || field("refresh_token") != refreshToken)
                return oauthError("invalid_grant");
            return issue();
        }
        return oauthError("unsupported_grant_type");
    }
};

FakeSsoProvider::FakeSsoProvider(TestPeer *peer) : _state(std::make_shared<State>())
{
    if (!peer) {
        _own = std::make_unique<TestPeer>();
        peer = _own.get();
    }
    _peer = peer;
    _state->issuer = _peer->baseUrl() + QStringLiteral("/realms/ardelon");
    const QString realm = QStringLiteral("/realms/ardelon");
    const QString oidc = realm + QStringLiteral("/protocol/openid-connect");
    std::shared_ptr<State> state = _state;
    _peer->route(QStringLiteral("GET"), realm + QStringLiteral("/.well-known/openid-configuration"), [state](const PeerRequest &) {
        QMutexLocker lock(&state->mutex);
        if (state->discovery)
            return *state->discovery;
        const QJsonObject document{
            {QStringLiteral("issuer"), state->issuer},
            {QStringLiteral("authorization_endpoint"), state->issuer + QStringLiteral("/protocol/openid-connect/auth")},
            {QStringLiteral("token_endpoint"), state->issuer + QStringLiteral("/protocol/openid-connect/token")}};
        return PeerReply::json(QJsonDocument(document).toJson(QJsonDocument::Compact));
    });
    for (const QString &page : {QStringLiteral("/auth"), QStringLiteral("/registrations")})
        _peer->route(QStringLiteral("GET"), oidc + page, [state](const PeerRequest &request) { return state->authorize(request); });
    _peer->route(QStringLiteral("POST"), oidc + QStringLiteral("/token"), [state](const PeerRequest &request) { return state->token(request); });
    _peer->route(QStringLiteral("POST"), oidc + QStringLiteral("/logout"), [state](const PeerRequest &request) {
        const QUrlQuery form(QString::fromUtf8(request.body));
        const QString token = form.queryItemValue(QStringLiteral("refresh_token"), QUrl::FullyDecoded);
        QMutexLocker lock(&state->mutex);
        state->loggedOut << token;
        if (token == state->refreshToken)
            state->refreshToken.clear();
        return PeerReply::text("", 204);
    });
}

FakeSsoProvider::~FakeSsoProvider() = default;

QString FakeSsoProvider::issuer() const
{
    return _state->issuer;
}

void FakeSsoProvider::setExpiresIn(const QJsonValue &value)
{
    QMutexLocker lock(&_state->mutex);
    _state->expiresIn = value;
}

void FakeSsoProvider::setOfflineTokens(bool offline)
{
    QMutexLocker lock(&_state->mutex);
    _state->offline = offline;
}

void FakeSsoProvider::queueTokenReply(PeerReply reply)
{
    QMutexLocker lock(&_state->mutex);
    _state->queued.append(std::move(reply));
}

void FakeSsoProvider::setDiscoveryReply(std::optional<PeerReply> reply)
{
    QMutexLocker lock(&_state->mutex);
    _state->discovery = std::move(reply);
}

bool FakeSsoProvider::isValidAccessToken(const QString &token) const
{
    QMutexLocker lock(&_state->mutex);
    return _state->accessTokens.contains(token);
}

QString FakeSsoProvider::currentRefreshToken() const
{
    QMutexLocker lock(&_state->mutex);
    return _state->refreshToken;
}

QStringList FakeSsoProvider::loggedOut() const
{
    QMutexLocker lock(&_state->mutex);
    return _state->loggedOut;
}

int FakeSsoProvider::tokenRequests() const
{
    QMutexLocker lock(&_state->mutex);
    return _state->tokenRequests;
}

QStringList FakeSsoProvider::issuedTokens() const
{
    QMutexLocker lock(&_state->mutex);
    return _state->issued;
}
