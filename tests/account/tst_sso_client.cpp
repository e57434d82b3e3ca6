// The sign-in's HTTP client and OpenID Connect client against the fake provider.
#include "account_world.h"

#include "platform/async/wait.h"
#include "platform/diag/debug_log.h"
#include "support/lettra_test_main.h"

#include <QtTest>

using namespace tavrin;

namespace {
// Checks how the sign-in's client deals with the provider: reading token answers, turning failed
// exchanges into codes, finding endpoints by discovery, bounding what the HTTP layer reads, and
// ending a session. Parsing runs on fixed times, with at() giving UTC moments from milliseconds
// and previousTokens() the older set that a refresh builds on. The provider tests take a client
// from an AccountWorld, whose replies are scripted before the call and whose clock is moved by
// hand, so cache and timeout limits can be hit exactly.
QDateTime at(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}
// The values start with old- so that a field carried over can be told from one in the new answer.
// expiresAt is left unset, since it has to come from the parsed body.
SsoTokens previousTokens()
{
    SsoTokens tokens;
    tokens.accessToken = QStringLiteral("old-at");
    tokens.refreshToken = QStringLiteral("old-rt");
    tokens.idToken = QStringLiteral("old-id");
    tokens.refreshExpiresAt = at(5'000'000);
    return tokens;
}
} // namespace

// A world or peer is local to the test that uses it, so cached discovery results and queued
// replies do not reach the next one.
class TstSsoClient : public QObject {
    Q_OBJECT
private slots:
    void tokenAnswers_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<qint64>("seconds"); // -1: unusable
        // The lifetime may also arrive as text; it is trimmed first, so " 900 " is 900.
        QTest::newRow("expires_in text with spaces") << R"({"access_token":"a","expires_in":" 900 "})" << qint64(900);
        // Zero and negative lifetimes are raised to 1 second, a missing one becomes 300, and a
        // fraction is cut off, so 59.9 gives 59.
        QTest::newRow("expires_in 0") << R"({"access_token":"a","expires_in":0})" << qint64(1);
        QTest::newRow("expires_in negative") << R"({"access_token":"a","expires_in":-20})" << qint64(1);
        QTest::newRow("expires_in absent") << R"({"access_token":"a"})" << qint64(300);
        QTest::newRow("expires_in fraction") << R"({"access_token":"a","expires_in":59.9})" << qint64(59);
        // An answer that is no JSON object, or whose access token is blank, gives no tokens at
        // all; the previous set is not returned in its place.
        QTest::newRow("array") << "[]" << qint64(-1);
        QTest::newRow("blank access token") << R"({"access_token":"  "})" << qint64(-1);
        QTest::newRow("not JSON") << "<html>" << qint64(-1);
    }
    // The current time is an argument, so the expiry can be compared exactly: with now at 1000000
    // ms and 900 s, expiresAt is 1900000 ms.
    void tokenAnswers()
    {
        QFETCH(QString, body);
        QFETCH(qint64, seconds);
        const QDateTime now = at(1'000'000);
        const auto tokens = SsoClient::parseTokenResponse(body, now, previousTokens());
        QCOMPARE(tokens.has_value(), seconds >= 0);
        if (!tokens)
            return;
        QCOMPARE(tokens->expiresAt, now.addSecs(seconds));
        // Without new ones the previous refresh token, its expiry and the ID token stay.
        QCOMPARE(tokens->refreshToken, std::optional<QString>(QStringLiteral("old-rt")));
        QCOMPARE(tokens->refreshExpiresAt, std::optional<QDateTime>(at(5'000'000)));
        QCOMPARE(tokens->idToken, std::optional<QString>(QStringLiteral("old-id")));
        // The rows carry no token type, so this is the default.
        QCOMPARE(tokens->tokenType, QStringLiteral("Bearer"));
        // The object still holds the refresh token, but its printed form must leave it out.
        QVERIFY(!tokens->toString().contains(QStringLiteral("old-rt")));
    }

    void tokenTimesAndKinds()
    {
        SsoTokens tokens;
        tokens.expiresAt = at(160'000);
        // The limit is 60 seconds and includes its edge. The token ends at 160 s: asked at 100 s
        // it has 60 s left and counts as expiring, asked at 99 s it has 61 s left and does not.
        QVERIFY(tokens.expiresWithin(at(100'000)));
        QVERIFY(!tokens.expiresWithin(at(99'000)));
        // Only the middle part of the token is real; h and s are fillers. The kind is read from
        // the typ field in that part, without any signature check.
        const QByteArray offline = QByteArray(R"({"typ":"Offline"})").toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        tokens.refreshToken = QStringLiteral("h.") + QString::fromLatin1(offline) + QStringLiteral(".s");
        QVERIFY(tokens.refreshTokenIsOffline());
        // A middle part that is not base64url, and a token without dots, must answer false and not
        // throw.
        tokens.refreshToken = QStringLiteral("h.@@@.s");
        QVERIFY(!tokens.refreshTokenIsOffline());
        tokens.refreshToken = QStringLiteral("opaque");
        QVERIFY(!tokens.refreshTokenIsOffline());
    }

    // The same answer means different things to the two calls: invalid_grant on a refresh becomes
    // session_expired, while on a code exchange it keeps its name. The detail column is the
    // provider's own error word, or empty if it gave none.
    void failures_data()
    {
        QTest::addColumn<bool>("refresh");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("detail");
        QTest::newRow("refresh 400 invalid_grant") << true << 400 << QByteArray(R"({"error":"invalid_grant"})") << "session_expired" << "invalid_grant";
        QTest::newRow("refresh 401 other") << true << 401 << QByteArray(R"({"error":"unauthorized_client"})") << "refresh_rejected" << "unauthorized_client";
        QTest::newRow("exchange 400 invalid_grant") << false << 400 << QByteArray(R"({"error":"invalid_grant"})") << "invalid_grant" << "invalid_grant";
        // A 503 is sso_unavailable with or without a readable body; only the detail differs.
        QTest::newRow("exchange 503 with error") << false << 503 << QByteArray(R"({"error":"temporarily_unavailable"})") << "sso_unavailable" << "temporarily_unavailable";
        QTest::newRow("exchange 503 bare") << false << 503 << QByteArray("down") << "sso_unavailable" << "";
        // A redirect is no token answer and counts as a rejection, while a 200 whose body is not
        // an object is a bad_response.
        QTest::newRow("exchange 302") << false << 302 << QByteArray() << "token_rejected" << "";
        QTest::newRow("200 array") << false << 200 << QByteArray("[]") << "bad_response" << "";
    }
    void failures()
    {
        QFETCH(bool, refresh);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, code);
        QFETCH(QString, detail);
        AccountWorld world;
        // Queued before the client exists, so that the first token request meets this reply.
        world.provider.queueTokenReply(PeerReply::json(body, status));
        const SsoClient client = world.newClient();
        try {
            if (refresh)
                syncWait(client.refresh(QStringLiteral("rt"), previousTokens()));
            else
                syncWait(client.exchangeCode(QStringLiteral("code"), QStringLiteral("verifier")));
            QFAIL("the exchange must fail");
        } catch (const SsoException &error) {
            QCOMPARE(error.code(), code);
            QCOMPARE(error.detail().value_or(QString()), detail);
        }
        // The token request is the last one sent, after any discovery request the client made
        // first.
        const PeerRequest sent = world.provider.peer().lastRequest();
        QCOMPARE(sent.header(QStringLiteral("content-type")), QStringLiteral("application/x-www-form-urlencoded"));
        QCOMPARE(sent.header(QStringLiteral("accept")), QStringLiteral("application/json"));
        // The order of the form fields is part of the check, and the redirect address must be
        // percent-encoded, with :// as %3A%2F%2F.
        QVERIFY(sent.body.startsWith(refresh ? "grant_type=refresh_token&client_id=tavrin-app&refresh_token=rt"
                                             : "grant_type=authorization_code&client_id=tavrin-app&code=code&redirect_uri=tavrinmailpro%3A%2F%2Foauth2redirect&code_verifier=verifier"));
    }

    // An empty discovery object names no endpoints, so the client falls back to the addresses
    // derived from the configuration. That fallback is cached like a real answer, for 600 seconds
    // of the world's clock.
    void discoveryFallbackIsCached()
    {
        AccountWorld world;
        world.provider.setDiscoveryReply(PeerReply::json("{}"));
        const SsoClient client = world.newClient();
        // Counts by the end of the path, so other requests to the provider would not change the
        // result.
        const auto discoveries = [&] {
            int count = 0;
            for (const auto &request : world.provider.peer().requests())
                count += request.path.endsWith(QLatin1String("openid-configuration"));
            return count;
        };
        QCOMPARE(syncWait(client.discovery()).token, world.config().tokenUri());
        QCOMPARE(syncWait(client.discovery()).token, world.config().tokenUri());
        QCOMPARE(discoveries(), 1);
        // At 599 s the cached result still serves; one second more makes 600 and brings a second
        // discovery request.
        world.clock.advanceSeconds(599);
        syncWait(client.discovery());
        QCOMPARE(discoveries(), 1);
        world.clock.advanceSeconds(1);
        syncWait(client.discovery());
        QCOMPARE(discoveries(), 2);
    }

    // A discovery that stalls also ends in the derived addresses, here after 15 seconds, but this
    // result must not be kept: the next call has to ask again and get the provider's real answer.
    void discoveryTimeoutIsNotCached()
    {
        AccountWorld world;
        world.provider.setDiscoveryReply(PeerReply::stalledBody(200, "application/json", "{"));
        const SsoClient client = world.newClient();
        auto pending = client.discovery();
        // The request must be under way before the clock moves. An advance made too early could
        // come before the timeout starts counting, and the call would then hang.
        QVERIFY(world.provider.peer().waitForRequests(1));
        QTest::qWait(50);
        world.clock.advanceSeconds(15);
        QCOMPARE(syncWait(std::move(pending)).token, world.config().tokenUri());
        // Takes the scripted reply away, so the provider answers with its own document, whose
        // issuer is compared below.
        world.provider.setDiscoveryReply(std::nullopt);
        world.provider.peer().release();
        QCOMPARE(syncWait(client.discovery()).issuer, world.provider.issuer());
        QCOMPARE(world.provider.peer().requestCount(), 2);
    }

    // Tests the HTTP layer on its own, against a bare peer. A redirect is handed back as it is, a
    // long body is cut, and broken text is repaired; none of these is an error at this level.
    void httpClientReadsBoundedAnswers()
    {
        TestPeer peer;
        peer.route(QStringLiteral("GET"), QStringLiteral("/moved"), PeerReply::redirect("https://elsewhere.example/", 302));
        // Offers 200000 bytes: 12 chunks of 16384 make 196608, and the last write adds the
        // remaining 3392. A failed write ends the stream early, as the client may hang up once it
        // has read enough.
        peer.route(QStringLiteral("GET"), QStringLiteral("/big"), PeerReply::stream([](PeerStreamWriter &writer) {
            const QByteArray chunk(16384, 'a');
            for (int sent = 0; sent + chunk.size() <= 200000; sent += chunk.size())
                if (!writer.write(chunk))
                    return;
            writer.write(QByteArray(200000 % 16384, 'a'));
        }));
        // The literal is in two parts because a b directly after \xff would be read as another
        // digit of the hex escape.
        peer.route(QStringLiteral("GET"), QStringLiteral("/bad-utf8"), PeerReply::text("a\xff" "b"));
        IoSsoHttpClient client;
        const auto get = [&](const QString &path) {
            return syncWait(client.send(SsoHttpRequest{SsoHttpMethod::get, QUrl(peer.url(path)), {}, {}}));
        };
        QCOMPARE(get(QStringLiteral("/moved")).statusCode, 302);
        QCOMPARE(peer.requestCount(), 1);
        // The cut body comes back as a normal answer, so callers have to cope with text that stops
        // in the middle.
        QCOMPARE(get(QStringLiteral("/big")).body.size(), 65536);
        QCOMPARE(get(QStringLiteral("/bad-utf8")).body, QStringLiteral("a\uFFFDb"));
        QVERIFY(peer.lastRequest().body.isEmpty());
        // Plain http works for the local peer above, but with another host send() must throw.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 syncWait(client.send(SsoHttpRequest{SsoHttpMethod::get, QUrl("http://example.com/x"), {}, {}})));
    }

    // A logout that cannot be delivered is logged and swallowed, so a caller can end a session
    // without handling errors. An exception from either call would fail this test.
    void endSessionNeverFails()
    {
        AccountWorld world;
        const SsoClient client = world.newClient();
        syncWait(client.endSession(QStringLiteral("rt-1")));
        QCOMPARE(world.provider.loggedOut(), QStringList{QStringLiteral("rt-1")});
        QCOMPARE(world.provider.peer().lastRequest().header(QStringLiteral("accept")), QString());
        SsoConfig closed;
        closed.issuer = QStringLiteral("http://127.0.0.1:%1/realms/ardelon").arg(closedLocalPort());
        DebugLogCapture log;
        // The temporary client lives until the end of the whole expression, so it outlasts the
        // task that syncWait runs. Nothing listens at the address, which forces the failure; its
        // log line must not contain the token.
        syncWait(SsoClient(closed, nullptr).endSession(QStringLiteral("rt-2")));
        QVERIFY(log.contains(QStringLiteral("撤销 SSO 会话失败（忽略）：")));
        QVERIFY(!log.contains(QStringLiteral("rt-2")));
    }
};

LETTRA_TEST_GUILESS_MAIN(tst_sso_client, TstSsoClient)
#include "tst_sso_client.moc"
