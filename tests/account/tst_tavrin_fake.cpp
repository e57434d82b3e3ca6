// tavrin-fake as a user starts it: its image proxy answers every address it is asked for, and
// the program is still serving afterwards; with --state a restarted fake keeps its sign-ins,
// and a bad state file makes it start without them, saying so.

#include "support/lettra_test_main.h"
#include "support/raw_http.h"
#include "support/test_images.h"
#include "support/test_peer.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>
#include <QTcpServer>
#include <QTest>
#include <QUrl>

namespace {

// Port 0 lets the system pick a free port. The probe closes its socket when it goes out of scope,
// which frees the number for the fake to listen on; until then the fake's own listen would fail.
// Returns -1 when not even the probe could listen.
int tavrinFakeFreePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return -1;
    return probe.serverPort();
}

QByteArray tavrinFakeProxyTarget(const QString &address)
{
    return "/?" + QUrl::toPercentEncoding(address);
}

struct FakeAnswer {
    // Stays 0 when no HTTP status arrived, for instance on a refused connection, so a comparison
    // with 200 or 401 fails as it should.
    int status = 0;
    QByteArray body;
    QByteArray location;
};

// One POST to the fake on 127.0.0.1, redirects not followed.
FakeAnswer postToFake(int port, const QString &path, const QByteArray &body, const QByteArray &contentType,
                      const QList<QPair<QByteArray, QByteArray>> &headers = {})
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
    // The sign-in answers with a redirect to the app's own scheme, which carries the code in its
    // address. Following it would lose the Location header that signInAtFake reads.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    QNetworkReply *reply = network.post(request, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Ends the wait after ten seconds if the reply never finishes. The answer is then built from
    // whatever has arrived, with status 0 if that was nothing.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    FakeAnswer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
                      reply->rawHeader("Location")};
    // The reply is a child of the local manager, so it has to go first, while the manager still
    // exists. Status, body and header were copied into the answer before this.
    delete reply;
    return answer;
}

// What the client holds after signing in: the provider's tokens and its registered device.
struct SignedIn {
    QString accessToken;
    QString refreshToken;
    QString deviceId;
    // Kept as hex because the registration sends it that way; signedStatus turns it back into
    // bytes before using it as the key.
    QByteArray secretHex;
};

// Values are escaped before they go in, because addQueryItem expects text that is already encoded.
// A value a&b goes in as a%26b and stays one field; unescaped, the & would start a second one.
// Keys are added as they stand, so they must be plain names.
QByteArray formOf(const QList<QPair<QString, QString>> &fields)
{
    QUrlQuery query;
    for (const auto &[key, value] : fields)
        query.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    return query.toString(QUrl::FullyEncoded).toLatin1();
}

// The sign-in form, the code exchange and the device registration, as the client does them.
std::optional<SignedIn> signInAtFake(int port)
{
    const QString oidc = QStringLiteral("/realms/ardelon/protocol/openid-connect");
    // Two UUIDs of 32 hex digits each give a verifier of 64 characters, inside the 43 to 128 that
    // PKCE allows.
    const QString verifier = QUuid::createUuid().toString(QUuid::Id128) + QUuid::createUuid().toString(QUuid::Id128);
    // The form gets only this hash of the verifier; the verifier itself follows with the code
    // exchange, which ties the two requests together. The 32 bytes of SHA-256 make 43 characters
    // of base64url once the padding is dropped.
    const QString challenge = QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                                      .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    const QString redirect = QStringLiteral("tavrinmailpro://oauth2redirect");
    const FakeAnswer form = postToFake(port, oidc + QStringLiteral("/auth"),
                                       formOf({{"client_id", "tavrin-app"},
                                               {"code_challenge", challenge},
                                               {"code_challenge_method", "S256"},
                                               {"redirect_uri", redirect},
                                               {"state", "s1"},
                                               {"username", "mei"},
                                               {"password", "secret"}}),
                                       "application/x-www-form-urlencoded");
    // The code sits in the query of the redirect address. A refused sign-in has no such address,
    // the code comes out empty, and the function returns nothing.
    const QString code = QUrlQuery(QUrl(QString::fromLatin1(form.location))).queryItemValue(QStringLiteral("code"));
    if (code.isEmpty())
        return std::nullopt;
    // The redirect address has to be the same one the form was sent with, and the verifier the one
    // behind its challenge.
    const FakeAnswer tokens = postToFake(port, oidc + QStringLiteral("/token"),
                                         formOf({{"grant_type", "authorization_code"},
                                                 {"client_id", "tavrin-app"},
                                                 {"code", code},
                                                 {"code_verifier", verifier},
                                                 {"redirect_uri", redirect}}),
                                         "application/x-www-form-urlencoded");
    // An error body that is not JSON gives an empty object here and thus empty tokens; the check
    // at the end catches them.
    const QJsonObject issued = QJsonDocument::fromJson(tokens.body).object();
    // Each call makes up a new device id, so two sign-ins stand for two devices. The secret is the
    // same 32 bytes every time, so the id is what tells the devices apart.
    SignedIn session{issued.value(QStringLiteral("access_token")).toString(), issued.value(QStringLiteral("refresh_token")).toString(),
                     QUuid::createUuid().toString(QUuid::WithoutBraces), QByteArray(32, '\x5a').toHex()};
    const QJsonObject login{{QStringLiteral("v"), 1},
                            {QStringLiteral("accessToken"), session.accessToken},
                            {QStringLiteral("device"), QJsonObject{{QStringLiteral("id"), session.deviceId},
                                                                   {QStringLiteral("secret"), QString::fromLatin1(session.secretHex)},
                                                                   {QStringLiteral("name"), QStringLiteral("Laptop")},
                                                                   {QStringLiteral("platform"), QStringLiteral("linux")}}}};
    const FakeAnswer registered = postToFake(port, QStringLiteral("/v1/sso/login"), QJsonDocument(login).toJson(QJsonDocument::Compact),
                                             "application/json",
                                             {{"Authorization", "Bearer " + session.accessToken.toLatin1()}});
    // One check covers both steps: the exchange must have given an access token and the
    // registration must have been accepted. Callers therefore never get a session without a
    // registered device.
    if (session.accessToken.isEmpty() || registered.status != 200)
        return std::nullopt;
    return session;
}

// The account summary with the access token: 200 while the fake accepts it.
int summaryStatus(int port, const SignedIn &session)
{
    const QJsonObject body{{QStringLiteral("v"), 1}, {QStringLiteral("accessToken"), session.accessToken},
                           {QStringLiteral("deviceId"), session.deviceId}};
    return postToFake(port, QStringLiteral("/v1/sso/summary"), QJsonDocument(body).toJson(QJsonDocument::Compact),
                      "application/json", {{"Authorization", "Bearer " + session.accessToken.toLatin1()}})
        .status;
}

// A request signed with the device's secret: 200 while the fake knows the device.
int signedStatus(int port, const SignedIn &session)
{
    const QByteArray body = "{}";
    const QByteArray ts = QByteArray::number(QDateTime::currentSecsSinceEpoch());
    // A new nonce for each call, so that two requests within the same second still differ in what
    // they sign.
    const QByteArray nonce = QUuid::createUuid().toString(QUuid::Id128).toLatin1();
    // The signed text is method, path, time, nonce and the hex SHA-256 of the body, one per line
    // with no newline at the end. Path, body, time and nonce must be exactly those sent below; a
    // change to one of them here alone makes the signature wrong.
    const QByteArray canonical = "POST\n/v1/usage\n" + ts + "\n" + nonce + "\n"
                                 + QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex();
    const QByteArray signature =
        QMessageAuthenticationCode::hash(canonical, QByteArray::fromHex(session.secretHex), QCryptographicHash::Sha256).toHex();
    return postToFake(port, QStringLiteral("/v1/usage"), body, "application/json",
                      {{"x-tavrin-device", session.deviceId.toLatin1()},
                       {"x-tavrin-ts", ts},
                       {"x-tavrin-nonce", nonce},
                       {"x-tavrin-sig", signature}})
        .status;
}

// A refresh of the session's tokens, as the client does at its start: the new refresh token,
// or empty when the provider turned it down.
QString refreshAtFake(int port, const QString &refreshToken)
{
    // The answer holds a new refresh token, which the caller has to store in place of the old one.
    // Only that token is returned; a caller that needs the new access token must post the request
    // itself, as stateKeepsTheSignIns does.
    const FakeAnswer answer = postToFake(port, QStringLiteral("/realms/ardelon/protocol/openid-connect/token"),
                                         formOf({{"grant_type", "refresh_token"},
                                                 {"client_id", "tavrin-app"},
                                                 {"refresh_token", refreshToken}}),
                                         "application/x-www-form-urlencoded");
    if (answer.status != 200)
        return {};
    return QJsonDocument::fromJson(answer.body).object().value(QStringLiteral("refresh_token")).toString();
}

// Started with --state: what it says on stdout and stderr until it serves (or stops).
struct Started {
    // Owned here, so the process goes with the struct: QProcess kills a running program in its
    // destructor. A test that returns early at a failed check, before its stop(), leaves no fake
    // behind on the port.
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QByteArray out;
    QByteArray err;
};
std::unique_ptr<Started> startWithState(int port, const QString &state)
{
    auto started = std::make_unique<Started>();
    started->process->start(QStringLiteral(LETTRA_TAVRIN_FAKE),
                            {QStringLiteral("--port"), QString::number(port), QStringLiteral("--state"), state});
    // The output is still empty at this point, so a program that could not be started shows up in
    // the caller's check for "serving".
    if (!started->process->waitForStarted(10000))
        return started;
    // The two channels are gathered apart, since the tests look for warnings on stderr alone. The
    // wait also ends when the program stops, so a fake that exits at once does not cost the full
    // ten seconds, and what it said is there for the failure message.
    QTest::qWaitFor([&] {
        started->out += started->process->readAllStandardOutput();
        started->err += started->process->readAllStandardError();
        return started->out.contains("serving") || started->process->state() != QProcess::Running;
    }, 10000);
    return started;
}
void stop(Started &started)
{
    // Killed rather than asked to quit, so the fake cannot save anything on its way out: what the
    // next start finds was written while it ran. Waiting for the end matters as well, because the
    // tests start the second fake on the same port.
    started.process->kill();
    started.process->waitForFinished(5000);
}

} // namespace

// The proxy rows share one fake, started in initTestCase and killed in cleanupTestCase, and fetch
// from _site, a small server inside the test. The tests about kept sign-ins leave that fake alone:
// each starts its own through startWithState, on its own port and with a state file in its own
// temporary directory.
class TstTavrinFake : public QObject {
    Q_OBJECT

    QProcess _fake;
    int _port = -1;
    TestPeer _site;

private slots:
    void initTestCase()
    {
        _site.route(QStringLiteral("GET"), QStringLiteral("/pic.png"), PeerReply::text(pngBytes(), 200, "image/png"));
        _site.route(QStringLiteral("GET"), QStringLiteral("/page"),
                    PeerReply::text("<html><body>not a picture</body></html>", 200, "text/html"));
        // 20,971,520 bytes that claim to be a PNG but are none, for the row with the large answer.
        _site.route(QStringLiteral("GET"), QStringLiteral("/big.png"),
                    PeerReply::text(QByteArray(20 * 1024 * 1024, 'x'), 200, "image/png"));
        _port = tavrinFakeFreePort();
        QVERIFY(_port > 0);
        // One stream for both channels, so that `said` also holds an error message when the start
        // fails.
        _fake.setProcessChannelMode(QProcess::MergedChannels);
        _fake.start(QStringLiteral(LETTRA_TAVRIN_FAKE), {QStringLiteral("--port"), QString::number(_port)});
        QVERIFY(_fake.waitForStarted(10000));
        QByteArray said;
        // The expression runs again at each poll and appends what is new, so "serving" is found
        // even if it arrives in two pieces. It is also satisfied by a program that has stopped;
        // the next line tells the two cases apart.
        QTRY_VERIFY_WITH_TIMEOUT((said += _fake.readAll()).contains("serving") || _fake.state() != QProcess::Running, 10000);
        QVERIFY2(_fake.state() == QProcess::Running, said.constData());
    }

    void cleanupTestCase()
    {
        _fake.kill();
        _fake.waitForFinished(5000);
    }

    // Signed in, killed and started again on the same state file: the access token, the
    // device's signed requests and the refresh token still work, and new tokens are new.
    void stateKeepsTheSignIns()
    {
        // The directory is new, so the first fake finds no state file and has to create it.
        QTemporaryDir dir;
        const QString state = dir.filePath(QStringLiteral("sign-ins.json"));
        const int port = tavrinFakeFreePort();
        std::unique_ptr<Started> first = startWithState(port, state);
        QVERIFY2(first->out.contains("serving"), first->out + first->err);
        const std::optional<SignedIn> session = signInAtFake(port);
        QVERIFY(session);
        QCOMPARE(summaryStatus(port, *session), 200);
        // Written within a moment of the sign-in; the kill gives it no chance to write later.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(state) && [&] {
            QFile file(state);
            return file.open(QIODevice::ReadOnly) && file.readAll().contains(session->deviceId.toLatin1());
        }(), 5000);
        stop(*first);

        // Same port and same file, but a new process: whatever it knows of the session it has from
        // the file.
        std::unique_ptr<Started> second = startWithState(port, state);
        QVERIFY2(second->out.contains("serving"), second->out + second->err);
        // A usable state file must load without a word on stderr. The bad files further down are
        // recognised by their warning there.
        QVERIFY2(second->err.isEmpty(), second->err.constData());
        QCOMPARE(summaryStatus(port, *session), 200);
        QCOMPARE(signedStatus(port, *session), 200);
        // Posted by hand because the test needs the new access token, and refreshAtFake returns
        // only the refresh token.
        const FakeAnswer refreshed = postToFake(port, QStringLiteral("/realms/ardelon/protocol/openid-connect/token"),
                                                formOf({{"grant_type", "refresh_token"},
                                                        {"client_id", "tavrin-app"},
                                                        {"refresh_token", session->refreshToken}}),
                                                "application/x-www-form-urlencoded");
        QCOMPARE(refreshed.status, 200);
        const QString renewed = QJsonDocument::fromJson(refreshed.body).object().value(QStringLiteral("access_token")).toString();
        QVERIFY(!renewed.isEmpty());
        // A restarted fake that lost track of the tokens it had given out could issue the same one
        // twice.
        QVERIFY(renewed != session->accessToken);
        stop(*second);
    }

    // Two devices sign in to the same user: each keeps a session of its own. Signing in the
    // second does not end the first; both refresh, before and after the fake restarts on its
    // state file; the logout of one leaves the other signed in.
    void everyDeviceKeepsItsOwnSession()
    {
        QTemporaryDir dir;
        const QString state = dir.filePath(QStringLiteral("sign-ins.json"));
        const int port = tavrinFakeFreePort();
        std::unique_ptr<Started> first = startWithState(port, state);
        QVERIFY2(first->out.contains("serving"), first->out + first->err);
        std::optional<SignedIn> laptop = signInAtFake(port);
        std::optional<SignedIn> desktop = signInAtFake(port);
        QVERIFY(laptop && desktop);
        QVERIFY(laptop->deviceId != desktop->deviceId);
        // The laptop refreshes after the desktop has signed in, so an empty answer means the
        // second sign-in pushed out the first. The new token replaces the old one for the steps
        // that follow.
        laptop->refreshToken = refreshAtFake(port, laptop->refreshToken);
        QVERIFY2(!laptop->refreshToken.isEmpty(), "the second sign-in ended the first device's session");
        // Waits until the refreshed token itself is in the file. If the fake were killed earlier,
        // the file could still hold the token from before the refresh, and the laptop's next
        // refresh would fail for the wrong reason.
        QTRY_VERIFY_WITH_TIMEOUT([&] {
            QFile file(state);
            return file.open(QIODevice::ReadOnly) && file.readAll().contains(laptop->refreshToken.toLatin1());
        }(), 5000);
        stop(*first);

        std::unique_ptr<Started> second = startWithState(port, state);
        QVERIFY2(second->out.contains("serving"), second->out + second->err);
        // The loop goes over pointers so that each refreshed token lands in laptop and desktop
        // themselves. With copies, the logout below would send a token that had already been
        // exchanged.
        for (std::optional<SignedIn> *device : {&laptop, &desktop}) {
            (*device)->refreshToken = refreshAtFake(port, (*device)->refreshToken);
            QVERIFY(!(*device)->refreshToken.isEmpty());
            // Only the refresh tokens were replaced, so the summary after this line still uses the
            // access token from the sign-in: it has to outlast both the restart and the refreshes.
            QCOMPARE(signedStatus(port, **device), 200);
            QCOMPARE(summaryStatus(port, **device), 200);
        }
        // The laptop signs out: only its session ends.
        QCOMPARE(postToFake(port, QStringLiteral("/realms/ardelon/protocol/openid-connect/logout"),
                            formOf({{"client_id", "tavrin-app"}, {"refresh_token", laptop->refreshToken}}),
                            "application/x-www-form-urlencoded")
                     .status,
                 204);
        // The order counts: the laptop's token must be dead after its logout, and only then does
        // the desktop's refresh prove that the logout ended one session and not both.
        QVERIFY(refreshAtFake(port, laptop->refreshToken).isEmpty());
        QVERIFY(!refreshAtFake(port, desktop->refreshToken).isEmpty());
        stop(*second);
    }

    // A state file that cannot be used: the fake starts without sign-ins, says so on stderr,
    // serves, and replaces the file at the next sign-in.
    void badStateStartsEmpty_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not JSON") << QByteArray("{ broken");
        // Valid JSON, but the version is not 1, the number the fake writes itself and the test
        // waits for at the end.
        QTest::newRow("another version") << QByteArray(R"({"version":7})");
        QTest::newRow("tokens of the wrong type")
            << QByteArray(R"({"version":1,"signIn":{"counter":"x","accessTokens":{},"refreshToken":1},"service":{}})");
        // Here the sign-in half is well formed and names the token at-1-x, while the service half
        // is wrong. A loader that took over the first half before checking the second would accept
        // that token and answer 200 instead of 401.
        QTest::newRow("devices of the wrong type")
            << QByteArray(R"({"version":1,"signIn":{"counter":3,"accessTokens":["at-1-x"],"refreshToken":"rt"},)"
                          R"("service":{"deviceId":"d","secret":"zz","otherDevices":[],"devices":{}}})");
        // The length is given because the content starts with a NUL; without it the array would be
        // empty.
        QTest::newRow("binary") << QByteArray("\x00\xff\xfe garbage", 12);
    }
    void badStateStartsEmpty()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString state = dir.filePath(QStringLiteral("sign-ins.json"));
        QFile file(state);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        // Closing writes out the buffered content, so the fake started next reads the whole file.
        file.close();
        const int port = tavrinFakeFreePort();
        std::unique_ptr<Started> started = startWithState(port, state);
        QVERIFY2(started->out.contains("serving"), started->out + started->err);
        QVERIFY2(started->err.contains("warning: cannot use the sign-ins kept in"), started->err.constData());
        // Nothing of the file was taken: a token named in it is refused.
        QCOMPARE(summaryStatus(port, SignedIn{QStringLiteral("at-1-x"), {}, QStringLiteral("d"), {}}), 401);
        const std::optional<SignedIn> session = signInAtFake(port);
        QVERIFY(session);
        // Polls, as the file is replaced some time after the sign-in. Content that does not parse
        // gives an empty object, whose missing version is not equal to 1, so the wait goes on.
        QTRY_VERIFY_WITH_TIMEOUT([&] {
            QFile saved(state);
            return saved.open(QIODevice::ReadOnly) && QJsonDocument::fromJson(saved.readAll()).object().value(
                                                          QStringLiteral("version")) == QJsonValue(1);
        }(), 5000);
        QCOMPARE(started->process->state(), QProcess::Running);
        stop(*started);
    }

    // Pictures on this machine are fetched, those of other hosts drawn; what cannot be fetched
    // is refused with an answer. The program stays up through all of them.
    void proxyAnswersEveryAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("status");
        // True asks for a body that decodes as an image. False only leaves that check out; it does
        // not demand that the body be something else.
        QTest::addColumn<bool>("picture");
        const QString site = _site.baseUrl();
        QTest::newRow("this machine") << site + QStringLiteral("/pic.png") << 200 << true;
        QTest::newRow("another host") << QStringLiteral("http://127.0.0.2:18790/pic.png") << 200 << true;
        QTest::newRow("another host, sized") << QStringLiteral("https://images.example/a.png?w=300&h=120") << 200 << true;
        // The port was free a moment ago and the probe has let go of it, so nothing answers there
        // and the proxy reports 502.
        QTest::newRow("unreachable port") << QStringLiteral("http://127.0.0.1:%1/pic.png").arg(tavrinFakeFreePort()) << 502 << false;
        QTest::newRow("not a picture") << site + QStringLiteral("/page") << 200 << false;
        QTest::newRow("20 MB") << site + QStringLiteral("/big.png") << 200 << false;
        // A mailto address has no host to fetch from, so it is refused as a bad request rather
        // than as a failed fetch.
        QTest::newRow("not an address") << QStringLiteral("mailto:a@b.c") << 400 << false;
    }
    void proxyAnswersEveryAddress()
    {
        QFETCH(QString, address);
        QFETCH(int, status);
        QFETCH(bool, picture);
        const RawHttpResult result = rawHttpRequest(_port, "GET", tavrinFakeProxyTarget(address));
        // Checked before the status, so that a connection dropped without an answer is reported as
        // such and not as a wrong number.
        QVERIFY2(result.answered, "the fake gave no answer");
        QCOMPARE(result.status, status);
        if (picture)
            QVERIFY(!QImage::fromData(result.body).isNull());
        // Checked after every row, so a crash is blamed on the address that caused it and not on
        // the next one, which would find the shared fake gone.
        QCOMPARE(_fake.state(), QProcess::Running);
    }
};

LETTRA_TEST_GUILESS_MAIN(tst_tavrin_fake, TstTavrinFake)
#include "tst_tavrin_fake.moc"
