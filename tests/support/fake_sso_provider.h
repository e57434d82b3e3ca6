#pragma once

#include "support/test_peer.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QMutex>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

// The account service's identity provider for tests: OpenID Connect discovery, the
// authorisation address (which answers with a redirect to "tavrinmailpro://oauth2redirect"
// carrying a code bound to the request's PKCE challenge and state, at once or after its sign-in
// form was sent), the token endpoint
// (code exchange checked against the challenge; every sign-in is a session of its own, as each
// device keeps its own, whose refresh token rotates on every use) and logout (of one session). Plain http on 127.0.0.1; its routes live on its own peer or on a shared one.
class FakeSsoProvider {
public:
    // Routes on `peer` (its own plain-http peer when null).
    explicit FakeSsoProvider(TestPeer *peer = nullptr);
    ~FakeSsoProvider();

    TestPeer &peer() { return *_peer; }
    // "<base>/realms/ardelon".
    QString issuer() const;

    // The "expires_in" of the next token answers (undefined: left out).
    void setExpiresIn(const QJsonValue &value);
    // Refresh tokens shaped as offline tokens (a JWT with "typ": "Offline"), or opaque ones.
    void setOfflineTokens(bool offline);
    // The next token request gets `reply` instead (one per call, in order).
    void queueTokenReply(PeerReply reply);
    // The authorisation address answers with a sign-in page (user name, password, a button)
    // whose form, sent with both fields filled, gets the redirect; off: the redirect at once.
    void setSignInForm(bool form);
    // The sign-in page also carries a hostile script: a loop of alert(), a confirm() and a
    // prompt(), a notification and a geolocation request, and a download. What came of each is
    // sent back to "/hostile/report?<what>=<outcome>" ("dialogs", "notification",
    // "geolocation"); "/hostile/download" answers with an attachment ("payload.bin").
    void setHostilePage(bool hostile);
    // How the authorisation address sends the browser to another address.
    enum class Elsewhere { redirect, script, metaRefresh };
    // The authorisation address sends the browser on to `address` (a page of another host that
    // may pose as the sign-in page) by a 302, a script or a meta refresh; none: it answers
    // itself, as usual.
    void setSendsElsewhere(std::optional<QUrl> address, Elsewhere how = Elsewhere::redirect);
    // User names that signed in through the form, in order.
    QStringList formSignIns() const;
    // The discovery document's answer instead of the real one.
    void setDiscoveryReply(std::optional<PeerReply> reply);

    bool isValidAccessToken(const QString &token) const;
    // The refresh token handed out last (it works until used or logged out), or empty.
    QString currentRefreshToken() const;
    // Sign-ins whose refresh token still works.
    int liveSessions() const;
    // Refresh tokens the logout endpoint received, in order.
    QStringList loggedOut() const;
    // Token requests received (exchanges and refreshes).
    int tokenRequests() const;
    // Every issued access and refresh token (to check that none leaked anywhere).
    QStringList issuedTokens() const;

    // The sign-ins as JSON ("counter", "accessTokens", "refreshToken": the last one handed out,
    // "refreshTokens": every session's), for a provider started
    // again to keep them (tavrin-fake's --state). restoreSessions takes such an object; one of
    // another shape is refused (false) and nothing changes.
    QJsonObject sessions() const;
    bool restoreSessions(const QJsonObject &saved);

private:
    struct State;
    std::unique_ptr<TestPeer> _own;
    TestPeer *_peer;
    std::shared_ptr<State> _state;
};

// What a person does with the provider's sign-in form in a browser: sends it with a user name
// and a password; the provider's answer (its Location) points back at the app.
QUrl submitProviderForm(const QUrl &address, const QString &user, const QString &password);
