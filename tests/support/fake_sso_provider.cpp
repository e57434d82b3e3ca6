/*
 * Plays an OpenID Connect provider on a TestPeer: discovery, sign-in page, token endpoint and
 * logout. A browser request reaches authorize(), which sends it elsewhere, shows a form or goes on
 * to grant(); that ties a one-time code to the PKCE challenge and redirect address. token() then
 * trades the code, or later a refresh token, for new tokens through issue(). The route handlers
 * and the setters for tests meet in one mutex-guarded State. sessions() and restoreSessions()
 * carry the tokens over to another instance, and submitProviderForm() stands in for a user filling
 * in the form.
 */
#include "support/fake_sso_provider.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUrlQuery>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <QHash>
#include <QList>
#include <QSet>

// authorize(), grant() and token() lock the mutex themselves, while next(), newRefreshToken() and
// issue() expect it to be held. The mutex is not recursive, so mixing the two up deadlocks.
struct FakeSsoProvider::State {
    mutable QMutex mutex;
    QString issuer;
    // Numbers every code and token. It is saved with the sessions so that a restored provider does
    // not hand out the same values again.
    int counter = 0;
    // Kept as a JSON value so that a test can send a wrong type; an undefined value leaves the
    // field out of the reply.
    QJsonValue expiresIn = 900;
    bool offline = true;
    QList<PeerReply> queued;
    std::optional<PeerReply> discovery;
    // What a code was issued for; the token request has to match both fields.
    struct Grant {
        QString challenge;
        QString redirect;
    };
    QHash<QString, Grant> codes;
    // Neither a refresh nor a logout takes anything out, so an access token stays valid here once
    // issued.
    QSet<QString> accessTokens;
    // One live refresh token per sign-in (per device, as a real provider keeps them): a
    // refresh replaces only its own session's token, a logout ends only its own session.
    QSet<QString> refreshTokens;
    // The refresh token handed out last (tests follow one session through it).
    QString lastRefreshToken;
    // Every token sent to the logout endpoint, including ones that were not live.
    QStringList loggedOut;
    // Access and refresh tokens in the order issued; id tokens and codes are not recorded.
    QStringList issued;
    int tokenRequests = 0;
    bool form = false;
    bool hostile = false;
    std::optional<QUrl> elsewhere;
    Elsewhere elsewhereHow = Elsewhere::redirect;
    QStringList formSignIns;

    // Depends on the counter and the kind alone, so a run can be repeated with the same values. A
    // fresh provider's first sign-in uses 1 for the code ("code-1-…"), 2 for the access token, 3
    // for the refresh token and 4 for the id token.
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
        // An offline token has the three dotted parts of a JWT, so a client can read "typ" from
        // the middle one. The plain token goes in as "jti", which keeps each one unique; the last
        // part is a fixed text and no real signature.
        const QByteArray payload =
            QJsonDocument(QJsonObject{{QStringLiteral("typ"), QStringLiteral("Offline")}, {QStringLiteral("jti"), plain}})
                .toJson(QJsonDocument::Compact)
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        return QStringLiteral("eyJhbGciOiJub25lIn0.") + QString::fromLatin1(payload) + QStringLiteral(".sig");
    }

    // New tokens for a new session, or for the session whose refresh token `replacing` was.
    PeerReply issue(const QString &replacing = {})
    {
        const QString access = next("at");
        const QString refreshToken = newRefreshToken();
        // Refresh tokens rotate: the one just used stops working, and presenting it again gets
        // "invalid_grant".
        if (!replacing.isEmpty())
            refreshTokens.remove(replacing);
        refreshTokens.insert(refreshToken);
        lastRefreshToken = refreshToken;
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

    // The error is put between the quotes unescaped, so pass plain codes only.
    static PeerReply oauthError(const char *error, int status = 400)
    {
        return PeerReply::json(QByteArray("{\"error\":\"") + error + "\"}", status);
    }

    static QString escaped(const QString &text) { return text.toHtmlEscaped(); }

    // What a hostile or broken provider page may try; each outcome is sent back to the provider.
    static QString hostileScript()
    {
        // Waits for the load event, then tries dialogs, notifications, location and a download.
        // The dialogs block, so their report leaves only after the last one has closed, for
        // example as "dialogs=confirm:false,prompt:null"; the permission results follow whenever
        // their callbacks run.
        return QStringLiteral(
            "<script>"
            "function report(what,outcome){fetch('/hostile/report?'+what+'='+encodeURIComponent(outcome));}"
            "window.addEventListener('load',function(){"
            "for(var i=0;i<25;i++){alert('Your session is at risk '+i);}"
            "var asked=confirm('Allow this page?');var typed=prompt('Enter your password again');"
            "report('dialogs','confirm:'+asked+',prompt:'+typed);"
            "if(window.Notification){Notification.requestPermission().then(function(p){report('notification',p);});}"
            "else{report('notification','unavailable');}"
            "if(navigator.geolocation){navigator.geolocation.getCurrentPosition("
            "function(){report('geolocation','granted');},function(e){report('geolocation','denied:'+e.code);});}"
            "else{report('geolocation','unavailable');}"
            "var a=document.createElement('a');a.href='/hostile/download';a.download='payload.bin';"
            "document.body.appendChild(a);a.click();"
            "});</script>");
    }

    // Carries the authorisation request along as hidden fields, so the later POST holds everything
    // grant() needs without the server keeping anything between the two.
    static PeerReply signInPage(const QList<std::pair<QString, QString>> &query, const QString &path, bool retry, bool hostile = false)
    {
        QString hidden;
        for (const auto &[key, value] : query) {
            // On a retry the fields come from the posted form. Leaving these two out keeps the
            // password off the page and avoids sending each name twice.
            if (key != QLatin1String("username") && key != QLatin1String("password"))
                hidden += QStringLiteral("<input type=\"hidden\" name=\"%1\" value=\"%2\">").arg(escaped(key), escaped(value));
        }
        // All four values go in with one arg() call, so a "%1" inside a hidden value is not
        // replaced in turn. A percent sign in the style must not be followed by a digit, or it
        // would be read as a place marker.
        const QString page = QStringLiteral(
            "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Sign in</title><style>"
            "body{font-family:sans-serif;background:#f4f5f7;margin:0;padding:40px 16px;color:#1b1c1f}"
            ".card{max-width:360px;margin:0 auto;background:#fff;border-radius:12px;padding:28px 32px;box-shadow:0 1px 4px #0002}"
            "h1{font-size:22px;margin:0 0 20px}label{display:block;font-size:14px;margin:14px 0 6px}"
            "input[type=text],input[type=password]{width:100%;box-sizing:border-box;padding:9px 10px;font-size:15px;"
            "border:1px solid #9aa0a6;border-radius:6px}button{margin-top:22px;width:100%;padding:10px;font-size:15px;"
            "border:0;border-radius:6px;background:#3a5ba9;color:#fff}.error{color:#b3261e;font-size:14px}"
            "</style>%4</head><body><div class=\"card\"><h1>Sign in to ARDELON</h1>%1"
            "<form method=\"post\" action=\"%2\">%3"
            "<label for=\"username\">User name or email</label><input type=\"text\" id=\"username\" name=\"username\" autofocus>"
            "<label for=\"password\">Password</label><input type=\"password\" id=\"password\" name=\"password\">"
            "<button type=\"submit\" id=\"sign-in\">Sign in</button></form></div>"
            // The page's full title says the user name field has the keyboard: a test that types
            // once it sees the title loses no key to a page still settling its focus.
            "<script>window.addEventListener('load',function(){setTimeout(function(){"
            "var u=document.getElementById('username');if(document.activeElement!==u){u.focus();}"
            "document.title='Sign in to ARDELON';},0);});</script></body></html>")
                                 .arg(retry ? QStringLiteral("<p class=\"error\">Enter your user name and password.</p>") : QString(),
                                      escaped(path), hidden, hostile ? hostileScript() : QString());
        return PeerReply::text(page.toUtf8(), 200, "text/html; charset=utf-8");
    }

    // The redirect is an HTTP answer; the other two ways are pages with status 200 that move on by
    // themselves once the browser has loaded them.
    static PeerReply sendElsewhere(const QUrl &address, Elsewhere how)
    {
        const QByteArray target = address.toString(QUrl::FullyEncoded).toUtf8();
        if (how == Elsewhere::redirect)
            return PeerReply::redirect(target);
        const QByteArray head = how == Elsewhere::metaRefresh ? "<meta http-equiv=\"refresh\" content=\"0; url=" + target + "\">"
                                                              : "<script>window.location.replace('" + target + "');</script>";
        return PeerReply::text("<!DOCTYPE html><html><head><meta charset=\"utf-8\">" + head + "</head><body></body></html>", 200,
                               "text/html; charset=utf-8");
    }

    // With neither a form nor another address set, a GET is granted at once, as if the user were
    // already signed in.
    PeerReply authorize(const PeerRequest &request)
    {
        bool showForm = false;
        bool withScript = false;
        std::optional<QUrl> onward;
        Elsewhere how = Elsewhere::redirect;
        {
            // Copies the settings and lets go of the mutex, since grant() locks it again further
            // down.
            QMutexLocker lock(&mutex);
            showForm = form;
            withScript = hostile;
            onward = elsewhere;
            how = elsewhereHow;
        }
        // Takes precedence over the form, but only for a GET; a posted form is still handled.
        if (onward && request.method == QLatin1String("GET"))
            return sendElsewhere(*onward, how);
        if (showForm && request.method == QLatin1String("GET"))
            return signInPage(request.query, request.path, false, withScript);
        if (request.method == QLatin1String("POST")) {
            // The sign-in form: its hidden fields carry the authorisation request.
            QList<std::pair<QString, QString>> fields;
            // Forms write a space as "+", which QUrlQuery leaves alone, so it is turned into "%20"
            // before parsing. A real plus arrives as "%2B" and survives: "a+b%2Bc" reads as "a
            // b+c".
            const QUrlQuery posted(QString::fromUtf8(request.body).replace(QLatin1Char('+'), QStringLiteral("%20")));
            for (const auto &[key, value] : posted.queryItems(QUrl::FullyDecoded))
                fields.append({key, value});
            const auto field = [&](const char *name) { return posted.queryItemValue(QLatin1String(name), QUrl::FullyDecoded); };
            // Any name and password will do as long as neither is empty. A name of spaces counts
            // as empty; a password of spaces does not.
            if (field("username").trimmed().isEmpty() || field("password").isEmpty())
                return signInPage(fields, request.path, true);
            {
                // The inner block ends the lock before grant() takes it.
                QMutexLocker lock(&mutex);
                formSignIns << field("username").trimmed();
            }
            // grant() reads the query, but a posted form has the request in its body, so a copy of
            // the request gets the form's fields as its query.
            PeerRequest asked = request;
            asked.query = fields;
            return grant(asked);
        }
        return grant(request);
    }

    PeerReply grant(const PeerRequest &request)
    {
        const QString state = request.queryValue(QStringLiteral("state"));
        const QString challenge = request.queryValue(QStringLiteral("code_challenge"));
        const QString redirect = request.queryValue(QStringLiteral("redirect_uri"));
        // Only S256 is taken as the challenge method. A bad request gets a 400 page and no
        // redirect, so the client's redirect address hears nothing of it.
        if (request.queryValue(QStringLiteral("client_id")) != QLatin1String("tavrin-app") || challenge.isEmpty() ||
            request.queryValue(QStringLiteral("code_challenge_method")) != QLatin1String("S256") || redirect.isEmpty())
            return PeerReply::text("bad authorisation request", 400);
        QMutexLocker lock(&mutex);
        const QString code = next("code");
        codes.insert(code, Grant{challenge, redirect});
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("code"), code);
        // Goes back unchanged so that the client can match the answer to its request.
        query.addQueryItem(QStringLiteral("state"), state);
        // The redirect address must have no query of its own, because the "?" is added in any
        // case.
        return PeerReply::redirect((redirect + QLatin1Char('?') + query.toString(QUrl::FullyEncoded)).toUtf8());
    }

    PeerReply token(const PeerRequest &request)
    {
        QMutexLocker lock(&mutex);
        // Counts scripted and refused requests too.
        ++tokenRequests;
        // A scripted reply comes before every check and leaves codes and refresh tokens untouched,
        // so after a scripted failure the client can try again with the same ones.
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
            // A copy, because removing the code invalidates the iterator. The code is removed
            // before the checks, so a wrong verifier uses it up as well.
            const Grant bound = *found;
            codes.remove(field("code"));
            // PKCE: the verifier's SHA-256 in unpadded base64url, 43 characters for 32 bytes, must
            // equal the challenge that came with the authorisation request.
            const QString challenge = QString::fromLatin1(
                QCryptographicHash::hash(field("code_verifier").toLatin1(), QCryptographicHash::Sha256)
                    .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
            if (challenge != bound.challenge || field("redirect_uri") != bound.redirect)
                return oauthError("invalid_grant");
            return issue();
        }
        if (grant == QLatin1String("refresh_token")) {
            const QString presented = field("refresh_token");
            if (presented.isEmpty() || !refreshTokens.contains(presented))
                return oauthError("invalid_grant");
            // Passing the old token makes this a rotation within one session, so the number of
            // live sessions stays the same.
            return issue(presented);
        }
        return oauthError("unsupported_grant_type");
    }
};

// A given peer is only borrowed and gets the routes added to it; without one, the provider creates
// and owns its own.
FakeSsoProvider::FakeSsoProvider(TestPeer *peer) : _state(std::make_shared<State>())
{
    if (!peer) {
        _own = std::make_unique<TestPeer>();
        peer = _own.get();
    }
    _peer = peer;
    // Written once, before the first route exists, which is why issuer() can read it without the
    // lock.
    _state->issuer = _peer->baseUrl() + QStringLiteral("/realms/ardelon");
    const QString realm = QStringLiteral("/realms/ardelon");
    const QString oidc = realm + QStringLiteral("/protocol/openid-connect");
    std::shared_ptr<State> state = _state;
    _peer->route(QStringLiteral("GET"), realm + QStringLiteral("/.well-known/openid-configuration"), [state](const PeerRequest &) {
        QMutexLocker lock(&state->mutex);
        // Stays in force for every request until it is reset, unlike the token replies, which are
        // used up one by one.
        if (state->discovery)
            return *state->discovery;
        // These addresses have to agree with the paths registered below.
        const QJsonObject document{
            {QStringLiteral("issuer"), state->issuer},
            {QStringLiteral("authorization_endpoint"), state->issuer + QStringLiteral("/protocol/openid-connect/auth")},
            {QStringLiteral("token_endpoint"), state->issuer + QStringLiteral("/protocol/openid-connect/token")}};
        return PeerReply::json(QJsonDocument(document).toJson(QJsonDocument::Compact));
    });
    // Registration behaves exactly like sign-in. The form posts back to the path it was served
    // from, hence both methods on both pages.
    for (const QString &page : {QStringLiteral("/auth"), QStringLiteral("/registrations")}) {
        for (const QString &method : {QStringLiteral("GET"), QStringLiteral("POST")})
            _peer->route(method, oidc + page, [state](const PeerRequest &request) { return state->authorize(request); });
    }
    // The hostile script's reports need no answer; what counts is the query of the request.
    _peer->route(QStringLiteral("GET"), QStringLiteral("/hostile/report"), PeerReply::text("", 204));
    // The attachment header makes a browser treat the bytes as a download instead of showing them.
    _peer->route(QStringLiteral("GET"), QStringLiteral("/hostile/download"),
                 PeerReply::text(QByteArray(4096, 'x'), 200, "application/octet-stream")
                     .withHeader("Content-Disposition", "attachment; filename=\"payload.bin\""));
    _peer->route(QStringLiteral("POST"), oidc + QStringLiteral("/token"), [state](const PeerRequest &request) { return state->token(request); });
    _peer->route(QStringLiteral("POST"), oidc + QStringLiteral("/logout"), [state](const PeerRequest &request) {
        const QUrlQuery form(QString::fromUtf8(request.body));
        const QString token = form.queryItemValue(QStringLiteral("refresh_token"), QUrl::FullyDecoded);
        QMutexLocker lock(&state->mutex);
        // Noted even when the token is unknown, and the answer is 204 either way.
        state->loggedOut << token;
        state->refreshTokens.remove(token);
        // Logging out another session leaves the last token alone. If the last one goes, the field
        // becomes empty and does not fall back to a session that is still live.
        if (token == state->lastRefreshToken)
            state->lastRefreshToken.clear();
        return PeerReply::text("", 204);
    });
}

FakeSsoProvider::~FakeSsoProvider() = default;

void FakeSsoProvider::setSignInForm(bool form)
{
    QMutexLocker lock(&_state->mutex);
    _state->form = form;
}

// The script is part of the sign-in form, so it shows only together with setSignInForm(true), and
// not on the page that follows an incomplete entry.
void FakeSsoProvider::setHostilePage(bool hostile)
{
    QMutexLocker lock(&_state->mutex);
    _state->hostile = hostile;
}

// Both values change under one lock, so no request sees the new address with the old way of
// getting there. An empty optional switches this off.
void FakeSsoProvider::setSendsElsewhere(std::optional<QUrl> address, Elsewhere how)
{
    QMutexLocker lock(&_state->mutex);
    _state->elsewhere = std::move(address);
    _state->elsewhereHow = how;
}

QStringList FakeSsoProvider::formSignIns() const
{
    QMutexLocker lock(&_state->mutex);
    return _state->formSignIns;
}

QString FakeSsoProvider::issuer() const
{
    return _state->issuer;
}

void FakeSsoProvider::setExpiresIn(const QJsonValue &value)
{
    QMutexLocker lock(&_state->mutex);
    _state->expiresIn = value;
}

// Affects tokens issued from now on; those already live keep their form and go on working.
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

// Empty before the first sign-in, and after the session that was served last has logged out.
QString FakeSsoProvider::currentRefreshToken() const
{
    QMutexLocker lock(&_state->mutex);
    return _state->lastRefreshToken;
}

// One live refresh token stands for one session: two sign-ins and a refresh give 2, and a logout
// after that gives 1.
int FakeSsoProvider::liveSessions() const
{
    QMutexLocker lock(&_state->mutex);
    return int(_state->refreshTokens.size());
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

// The sets are sorted because their order varies, so equal sessions give equal JSON. Pending
// codes, settings and the recorded lists are not saved.
QJsonObject FakeSsoProvider::sessions() const
{
    QMutexLocker lock(&_state->mutex);
    QStringList tokens(_state->accessTokens.begin(), _state->accessTokens.end());
    tokens.sort();
    QStringList refresh(_state->refreshTokens.begin(), _state->refreshTokens.end());
    refresh.sort();
    return QJsonObject{{QStringLiteral("counter"), _state->counter},
                       {QStringLiteral("accessTokens"), QJsonArray::fromStringList(tokens)},
                       {QStringLiteral("refreshToken"), _state->lastRefreshToken},
                       {QStringLiteral("refreshTokens"), QJsonArray::fromStringList(refresh)}};
}

// Checks everything before it takes the lock and writes, so a false result leaves the provider as
// it was.
bool FakeSsoProvider::restoreSessions(const QJsonObject &saved)
{
    const QJsonValue counter = saved.value(QStringLiteral("counter"));
    const QJsonValue tokens = saved.value(QStringLiteral("accessTokens"));
    const QJsonValue refresh = saved.value(QStringLiteral("refreshToken"));
    // The upper limit of 1e9 keeps the counter well inside an int, with room to count on.
    if (!counter.isDouble() || counter.toDouble() < 0 || counter.toDouble() > 1e9 || !tokens.isArray() || !refresh.isString())
        return false;
    // Fails on the first entry that is empty or not a string; duplicates merge into one.
    const auto stringSet = [](const QJsonValue &list, QSet<QString> *into) {
        for (const QJsonValue &token : list.toArray()) {
            if (!token.isString() || token.toString().isEmpty())
                return false;
            into->insert(token.toString());
        }
        return true;
    };
    QSet<QString> accepted;
    if (!stringSet(tokens, &accepted))
        return false;
    // A file of the days of one session per user names only "refreshToken".
    const QJsonValue sessionTokens = saved.value(QStringLiteral("refreshTokens"));
    QSet<QString> live;
    // Only a missing key counts as the older form, where "refreshToken" is the one live session,
    // or none if it is empty. A key of the wrong type is refused and does not fall back to that.
    if (sessionTokens.isUndefined()) {
        if (!refresh.toString().isEmpty())
            live.insert(refresh.toString());
    } else if (!sessionTokens.isArray() || !stringSet(sessionTokens, &live)) {
        return false;
    }
    QMutexLocker lock(&_state->mutex);
    _state->counter = counter.toInt();
    _state->accessTokens = accepted;
    _state->refreshTokens = live;
    _state->lastRefreshToken = refresh.toString();
    return true;
}

// Posts the form straight away, without loading the page first, and returns the address the
// provider redirects to. Blocks until the reply is in.
QUrl submitProviderForm(const QUrl &address, const QString &user, const QString &password)
{
    // The authorisation query moves from the address into the body, just as the page's hidden
    // fields would carry it.
    QUrlQuery form(address.query());
    form.addQueryItem(QStringLiteral("username"), user);
    form.addQueryItem(QStringLiteral("password"), password);
    QUrl target = address;
    target.setQuery(QString());
    QNetworkAccessManager network;
    QNetworkRequest request(target);
    // Qt 6 would otherwise follow the redirect itself and request the client's address, and the
    // Location header with the code would be lost.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    QNetworkReply *reply = network.post(request, form.query(QUrl::FullyEncoded).toUtf8());
    // The reply finishes only through event processing, so connecting after post() misses nothing.
    // This needs an application object in the calling test.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Deletion waits for a later event loop pass, so the header can still be read below. Without a
    // Location, as when the form is shown again, the result is an empty URL.
    reply->deleteLater();
    return QUrl(QString::fromUtf8(reply->rawHeader("Location")), QUrl::StrictMode);
}
