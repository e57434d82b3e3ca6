// The push relay client against a scripted relay over TLS on 127.0.0.1.

#include "core/error/app_exception.h"
#include "core/push/relay_client.h"
#include "platform/async/wait.h"
#include "support/lettra_test_main.h"
#include "support/test_peer.h"

#include <QJsonObject>
#include <QTest>

namespace {
// JSON written with single quotes, for readability (and for moc, which trips on raw strings).
QByteArray q(const char *text)
{
    // Every single quote becomes a double one, so a text passed here cannot hold an apostrophe
    // inside a JSON string.
    return QByteArray(text).replace('\'', '"');
}

// Runs the task to its end with syncWait and hands back what it threw, or nullptr when it
// succeeded. The task is taken by rvalue and moved on, so it can be waited for just once. Callers
// rethrow the pointer to check the exception's type and fields.
template<typename T>
std::exception_ptr failureOf(QCoro::Task<T> &&task)
{
    try {
        syncWait(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}
} // namespace

class TestRelay : public QObject {
    Q_OBJECT

    std::unique_ptr<TestPeer> _peer;

    // Needs the peer that init() made. The suffix is appended to the base URL as it is, extra
    // slashes included, so a test can feed an address that still needs normalizing. The peer's
    // certificate is self-signed, so it is passed in the options for the TLS handshake to succeed.
    RelayClient client(const QString &suffix = {})
    {
        return RelayClient(_peer->baseUrl() + suffix, RelayClient::Options{nullptr, {_peer->certificatePem()}});
    }

private slots:
    // Qt Test calls this before each test function and each data row, so routes and recorded
    // requests do not carry over from one row to the next.
    void init() { _peer = std::make_unique<TestPeer>(TestPeer::Tls::SelfSigned); }
    void cleanup() { _peer.reset(); }

    void normalize_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("normalized");
        // Blanks around the address go, a missing scheme becomes https, and both trailing slashes
        // are dropped, not just one.
        QTest::newRow("no scheme, blanks, slashes") << "  relay.example.com// " << "https://relay.example.com";
        QTest::newRow("http kept") << "http://relay.lan/" << "http://relay.lan";
        QTest::newRow("path prefix") << "https://x.org/relay/" << "https://x.org/relay";
        QTest::newRow("empty") << "   " << "";
    }
    void normalize()
    {
        QFETCH(QString, typed);
        QFETCH(QString, normalized);
        QCOMPARE(RelayClient::normalize(typed), normalized);
    }

    void registerSendsTheBodyInOrder()
    {
        // The HTTP status is 500 but the code in the body is 200. syncWait below would throw if
        // the client went by the status, so this pins down that the body's code decides.
        _peer->route(QStringLiteral("POST"), QStringLiteral("/prefix/register"),
                     PeerReply::json(q("{'code':200,'message':'ok','data':null}"), 500));
        auto relay = client(QStringLiteral("/prefix//"));
        syncWait(relay.registerDevice(QStringLiteral("dev"), QStringLiteral("code"), QStringLiteral("tok"),
                                      QStringLiteral("inst"), QStringLiteral("a@b.c")));
        const PeerRequest request = _peer->lastRequest();
        // Compared byte for byte, so key order counts. A QJsonObject would sort its keys and put
        // deviceId first. Note the mapping too: the second argument, "code", is sent as
        // deviceToken, and the third, "tok", as token.
        QCOMPARE(request.body, q("{'instanceId':'inst','deviceToken':'code','deviceId':'dev',"
                                          "'mailboxEmail':'a@b.c','token':'tok','platform':'windows'}"));
        QCOMPARE(request.header(QStringLiteral("Accept")), QStringLiteral("application/json"));
        QCOMPARE(request.header(QStringLiteral("User-Agent")), QStringLiteral("orvale-client"));
    }

    void answers_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<qint64>("removed");
        QTest::newRow("text") << q("{'removed':'3'}") << qint64(3);
        // Cut towards zero, not rounded: 2.9 gives 2.
        QTest::newRow("fraction") << q("{'removed':2.9}") << qint64(2);
        QTest::newRow("absent") << q("{}") << qint64(0);
        QTest::newRow("not an object") << QByteArray("[1]") << qint64(0);
    }
    void answers()
    {
        QFETCH(QByteArray, data);
        QFETCH(qint64, removed);
        // The row's data is spliced in unquoted, so "[1]" makes {"code":200,"data":[1]}, an answer
        // that succeeds but has no object to read a count from.
        _peer->route(QStringLiteral("POST"), QStringLiteral("/unregister"),
                     PeerReply::json(q("{'code':200,'data':") + data + "}"));
        auto relay = client();
        QCOMPARE(syncWait(relay.unregisterDevice(QStringLiteral("d"), QStringLiteral("c"), QStringLiteral("i"))), removed);
    }

    void verifyAndHealth()
    {
        // codeOk is the text "true" while urlOk is a real boolean. The text is not converted: it
        // reads as no value, which stays distinct from false.
        _peer->route(QStringLiteral("POST"), QStringLiteral("/verify-webhook"),
                     PeerReply::json(q("{'code':200,'data':{'webhookUrl':'https://r/h','codeOk':'true','urlOk':false,"
                                     "'lastEventAt':'2026-01-01T00:00:00Z'}}")));
        _peer->route(QStringLiteral("GET"), QStringLiteral("/health"),
                     PeerReply::json(q("{'code':200,'data':{'fcmConfigured':'true','instances':2}}")));
        _peer->route(QStringLiteral("POST"), QStringLiteral("/devices"),
                     PeerReply::json(q("{'code':200,'data':{'mailboxes':[{'mailboxEmail':'a@b'},3,{'mailboxEmail':''},{}]}}")));
        auto relay = client();
        // The two null strings are left out of the body altogether, not sent as empty values.
        const RelayVerifyResult verify = syncWait(relay.verifyWebhook(QString(), QStringLiteral("i"), QString()));
        QCOMPARE(_peer->lastRequest().body, q("{'instanceId':'i'}"));
        QCOMPARE(verify.webhookUrl, QStringLiteral("https://r/h"));
        QCOMPARE(verify.codeOk, std::nullopt);
        QCOMPARE(verify.urlOk, std::optional<bool>(false));
        QCOMPARE(verify.lastEventAt, std::optional<QString>(QStringLiteral("2026-01-01T00:00:00Z")));
        // The answer holds "true" as text, which counts as not configured here. httpsRequired()
        // covers the JSON boolean true, which does count.
        QVERIFY(!syncWait(relay.health()).pushConfigured);
        // Of the four list entries just the first survives: the number 3, the empty address and
        // the object without an address are skipped without failing the call.
        QCOMPARE(syncWait(relay.devices(QStringLiteral("d"), QStringLiteral("c"), QStringLiteral("i"))),
                 QStringList{QStringLiteral("a@b")});
    }

    void failures()
    {
        // A gateway page is not JSON, so there is no code to read. The HTTP status has to show up
        // in the message, and the raw page is kept as the detail.
        _peer->route(QStringLiteral("GET"), QStringLiteral("/health"),
                     PeerReply::text("<html>Bad Gateway</html>", 502, "text/html"));
        // Here the body is well formed and its code reports the failure, so the exception carries
        // that code and the relay's own message unchanged.
        _peer->route(QStringLiteral("POST"), QStringLiteral("/devices"),
                     PeerReply::json(q("{'code':401,'message':'配对码不对','data':{'x':1}}")));
        auto relay = client();
        try {
            std::rethrow_exception(failureOf(relay.health()));
        } catch (const ServerException &e) {
            QVERIFY2(e.message().contains(QStringLiteral("502")), qPrintable(e.message()));
            QCOMPARE(e.detail(), std::optional<QString>(QStringLiteral("<html>Bad Gateway</html>")));
        }
        try {
            std::rethrow_exception(failureOf(relay.devices(QStringLiteral("d"), QStringLiteral("c"), QStringLiteral("i"))));
        } catch (const ApiException &e) {
            QCOMPARE(e.code(), std::optional<int>(401));
            QCOMPARE(e.message(), QStringLiteral("配对码不对"));
        }
        RelayClient refused(QStringLiteral("http://127.0.0.1:%1").arg(closedLocalPort()));
        QVERIFY_THROWS_EXCEPTION(NetworkException, syncWait(refused.health()));
    }

    void createInstance()
    {
        _peer->route(QStringLiteral("POST"), QStringLiteral("/admin/instances"),
                     PeerReply::json(q("{'code':200,'data':{'instanceId':'s1','deviceCode':'dc','webhookSecret':'ws'}}")));
        auto relay = client();
        // The token is trimmed before it goes into the header, where a line break could not stand.
        // The blank second argument is treated as not given, which leaves an empty JSON object as
        // the body.
        const RelayInstance slot = syncWait(relay.createInstance(QStringLiteral("  admin-token \n"), QStringLiteral("  ")));
        QCOMPARE(slot, (RelayInstance{QStringLiteral("s1"), QStringLiteral("dc"), QStringLiteral("ws")}));
        QCOMPARE(_peer->lastRequest().body, q("{}"));
        QCOMPARE(_peer->lastRequest().header(QStringLiteral("Authorization")), QStringLiteral("Bearer admin-token"));
    }

    // Plain http only to this machine; the administrator token never over http.
    void httpsRequired()
    {
        TestPeer plain;
        plain.route(QStringLiteral("GET"), QStringLiteral("/health"),
                    PeerReply::json(q("{'code':200,'data':{'fcmConfigured':true}}")));
        QVERIFY(syncWait(RelayClient(plain.baseUrl()).health()).pushConfigured);

        // The detail is what proves the point here: it names the https rule, so the test cannot
        // pass merely because relay.lan fails to resolve.
        RelayClient lan(QStringLiteral("http://relay.lan"));
        try {
            std::rethrow_exception(failureOf(lan.health()));
        } catch (const NetworkException &e) {
            QCOMPARE(e.message(), QStringLiteral("网络不可用"));
            QCOMPARE(e.detail(), std::optional<QString>(QStringLiteral("推送中转地址必须是 https（本机地址除外）")));
        }
        // Forgets the health request made above, so that a count of 0 below shows createInstance()
        // was refused before anything was sent, even to the local address that health() may use
        // over http.
        plain.clearRequests();
        RelayClient local(plain.baseUrl());
        QVERIFY_THROWS_EXCEPTION(NetworkException, syncWait(local.createInstance(QStringLiteral("t"), QString())));
        QCOMPARE(plain.requestCount(), 0);
    }
};

LETTRA_TEST_MAIN(tst_relay, TestRelay)
#include "tst_relay.moc"
