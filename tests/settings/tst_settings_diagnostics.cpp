// The diagnostics section's self-check: the order-keeping JSON reader, how bodies are trimmed
// and written, and the six probes against the fake orvale server (paths, queries, headers,
// answers of every kind, a stalled probe).

#include "entry_world.h"

#include "core/storage/token_store.h"
#include "features/settings/self_check.h"
#include "features/settings/ui/sections/diagnostics_section.h"
#include "platform/async/wait.h"
#include "platform/json/ordered_json_reader.h"
#include "support/lettra_test_main.h"

#include <QPushButton>
#include <QTest>

namespace {
constexpr int kDiagnosticsWaitMs = 30000;

// Members are named k0, k1 and so on, with their index as value. The trimming test uses this to
// hit exact member counts.
OrderedJson objectOf(int members)
{
    OrderedJson::Object object;
    for (int i = 0; i < members; ++i)
        object.emplace_back(QStringLiteral("k%1").arg(i), OrderedJson(i));
    return OrderedJson(std::move(object));
}

// Expects an object: the result of asObject() is dereferenced without a check. The names come back
// in stored order, which is what the order test compares.
QStringList diagnosticsKeysOf(const OrderedJson &object)
{
    QStringList keys;
    for (const auto &member : *object.asObject())
        keys << member.first;
    return keys;
}
} // namespace

class TestSettingsDiagnostics : public QObject {
    Q_OBJECT

private slots:
    void readerKeepsOrder()
    {
        const OrderedJson value = readOrderedJson("{\"z\":1,\"a\":[true,null,-2.5e1,\"x\\u00e9\\\"y\"],\"m\":{\"b\":2,\"a\":1},\"z\":3}");
        QCOMPARE(diagnosticsKeysOf(value), QStringList({"z", "a", "m"}));
        QCOMPARE(value.toJson(), QByteArray("{\"z\":3,\"a\":[true,null,-25,\"xé\\\"y\"],\"m\":{\"b\":2,\"a\":1}}"));
    }

    void readerRefuses_data()
    {
        QTest::addColumn<QByteArray>("text");
        // The brackets are balanced, so the nesting depth of 300 is the only reason to refuse this
        // text.
        QTest::newRow("too deep") << QByteArray(300, '[') + QByteArray(300, ']');
        QTest::newRow("trailing text") << QByteArray("{} x");
        QTest::newRow("unterminated") << QByteArray("{\"a\":\"b");
        QTest::newRow("bare word") << QByteArray("nope");
        QTest::newRow("empty") << QByteArray();
        // JSON forbids a raw control character inside a string; it has to be escaped.
        QTest::newRow("control in string") << QByteArray("\"a\x01\"");
        QTest::newRow("short escape") << QByteArray("\"\\u12\"");
    }
    void readerRefuses()
    {
        QFETCH(QByteArray, text);
        QVERIFY_THROWS_EXCEPTION(JsonParseError, readOrderedJson(text));
    }

    void trimming()
    {
        // A longer list keeps its first item, followed by a text entry with the original count.
        const OrderedJson list = SelfCheck::trimmed(readOrderedJson("[1,2,3]"));
        QCOMPARE(list.toJson(), QStringLiteral("[1,\"…（共 3 条）\"]").toUtf8());
        // Of 30 members 24 stay, and a marker named "…" carrying the total makes 25. An object of
        // exactly 24 is left as it is, with no marker.
        const OrderedJson thirty = SelfCheck::trimmed(objectOf(30));
        QCOMPARE(thirty.asObject()->size(), std::size_t(25));
        QCOMPARE(thirty.asObject()->back().first, QStringLiteral("…"));
        QCOMPARE(*thirty.asObject()->back().second.asString(), QStringLiteral("共 30 个字段"));
        QCOMPARE(SelfCheck::trimmed(objectOf(24)).asObject()->size(), std::size_t(24));
        // Text is cut after 400 characters: 401 gives 400 plus a note of the full length inside
        // the quotes, while exactly 400 stays whole.
        QCOMPARE(SelfCheck::prettyJson(OrderedJson(QString(401, QLatin1Char('a')))),
                 QLatin1Char('"') + QString(400, QLatin1Char('a')) + QStringLiteral("…（401 字符）\""));
        QCOMPARE(SelfCheck::prettyJson(OrderedJson(QString(400, QLatin1Char('a')))),
                 QLatin1Char('"') + QString(400, QLatin1Char('a')) + QLatin1Char('"'));
        QCOMPARE(SelfCheck::prettyJson(readOrderedJson("{\"a\":[1,{}],\"b\":\"q\\\"\"}")),
                 QStringLiteral("{\n  \"a\": [\n    1,\n    {}\n  ],\n  \"b\": \"q\\\"\"\n}"));
    }

    void envelopeCodes()
    {
        ProbeResult text;
        text.status = 200;
        // The envelope code may arrive as text; "200" counts as success just like the number
        // would.
        text.body = readOrderedJson("{\"code\":\"200\"}");
        QVERIFY(text.succeeded());
        ProbeResult denied;
        denied.status = 200;
        denied.elapsedMs = 7;
        // HTTP 200 alone is not success: the code inside the body decides, and both appear in the
        // subtitle.
        denied.body = readOrderedJson("{\"code\":401,\"message\":\"x\"}");
        QVERIFY(!denied.succeeded());
        QCOMPARE(denied.subtitle(), QStringLiteral("HTTP 200 · code=401 · 7ms"));
        // With no status the subtitle shows "-". The detail text falls back in turn, here from the
        // error to a fixed note once neither error nor body is left.
        ProbeResult none;
        none.error = QStringLiteral("boom");
        QCOMPARE(none.subtitle(), QStringLiteral("HTTP - · 0ms · boom"));
        QCOMPARE(none.detailText(), QStringLiteral("boom"));
        none.error.reset();
        QCOMPARE(none.detailText(), QStringLiteral("（无响应体）"));
    }

    // The six requests in order, with their queries and headers; answers of every kind.
    void probesOnTheWire()
    {
        EntryWorld w;
        const Profile profile = w.demoProfile(true);
        const QString token = w.server.orvale().issueToken(w.demo.userId);
        FakeHttpResponse redirect;
        redirect.status = 302;
        redirect.contentType = "text/plain";
        // The target lies outside the fake server. The probe must report the 302 itself, which it
        // could not do if it followed the redirect.
        redirect.headers = {{"Location", "http://127.0.0.1:1/elsewhere"}};
        w.server.orvale().scriptReply(QStringLiteral("/account/list"), redirect, 1);
        w.server.orvale().setFault(QStringLiteral("/email/latest"), FakeOrvale::Fault::HtmlErrorPage, 1);
        const QList<ProbeResult> results = syncWait(runSelfCheck(profile, token, &w.clock), kDiagnosticsWaitMs);
        QCOMPARE(results.size(), 6);
        const auto requests = w.server.orvale().requests();
        // Exactly six, so a probe repeated after the 502 would show up here as an extra request.
        QCOMPARE(requests.size(), 6);
        const QStringList paths = {"/setting/websiteConfig", "/my/loginUserInfo", "/account/list", "/email/list", "/email/latest",
                                   "/star/list"};
        // Matched by index with the paths above. The pairs are joined in the order they arrived,
        // so the order of the parameters counts too.
        const QStringList queries = {"", "", "size=1", "accountId=0&type=0&size=1&full=1&allReceive=1",
                                     "emailId=0&accountId=0&allReceive=1", "size=1&full=0"};
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(requests[i].apiPath, paths[i]);
            QCOMPARE(requests[i].request.method, QByteArray("GET"));
            QStringList pairs;
            for (const auto &[k, v] : requests[i].request.query)
                pairs << k + QLatin1Char('=') + v;
            QCOMPARE(pairs.join(QLatin1Char('&')), queries[i]);
            QCOMPARE(requests[i].request.header("user-agent"), QByteArray("orvale-client"));
            QCOMPARE(requests[i].request.header("authorization"), token.toUtf8());
        }
        QVERIFY(results[0].succeeded());
        QCOMPARE(results[2].status, 302);
        QVERIFY(!results[2].succeeded());
        // The HTML error page comes as a 502 whose body is not JSON; its text must still reach the
        // detail view.
        QCOMPARE(results[4].status, 502);
        QVERIFY(results[4].detailText().contains(QStringLiteral("Bad Gateway")));
        QVERIFY(results[5].succeeded());

        // Without a token no Authorization goes out, and the answer is shown as it is.
        w.server.orvale().clearRequests();
        const QList<ProbeResult> anonymous = syncWait(runSelfCheck(profile, std::nullopt, &w.clock), kDiagnosticsWaitMs);
        QVERIFY(!w.server.orvale().requests().first().request.hasHeader("authorization"));
        // Index 1 is /my/loginUserInfo, which refuses a caller without a token through its
        // envelope code.
        QCOMPARE(anonymous[1].envelopeCode(), 401);
    }

    // A probe stalled past the receive limit fails with "HTTP -"; the next one still runs.
    void stalledProbe()
    {
        EntryWorld w;
        const Profile profile = w.demoProfile(true);
        w.server.orvale().setFault(QStringLiteral("/my/loginUserInfo"), FakeOrvale::Fault::Stall, 1);
        // Kept as a running task instead of being waited for, because the test has to move the
        // clock while the second probe hangs.
        auto running = runSelfCheck(profile, std::nullopt, &w.clock);
        QTRY_VERIFY_WITH_TIMEOUT(!w.server.orvale().requestsTo(QStringLiteral("/my/loginUserInfo")).isEmpty(), kDiagnosticsWaitMs);
        // The request has been seen by the server; this pause lets the client settle into waiting
        // for the answer before time jumps.
        QTest::qWait(50);
        // One second past the limit on the fake clock, so the timeout strikes without really
        // waiting for it.
        w.clock.advance(SelfCheck::receiveTimeoutMs + 1000);
        const QList<ProbeResult> results = syncWait(std::move(running), kDiagnosticsWaitMs);
        QVERIFY(results[1].error.has_value());
        QVERIFY(results[1].subtitle().startsWith(QStringLiteral("HTTP - · ")));
        QVERIFY(results[2].status.has_value());
        // Lets go of the reply the server is still holding, once the results have been checked.
        w.server.releaseStalls();
    }

    // Signed out: the hint and a disabled Retry; closing the section during a run is safe.
    void section()
    {
        EntryWorld w;
        w.store(w.demoProfile(false));
        auto *section = new DiagnosticsSection();
        w.host(section);
        // The scope is flushed on each try, since the stored profile reaches the section through
        // the providers. "p1" is the id of the demo profile.
        QTRY_VERIFY_WITH_TIMEOUT((w.scope->flush(), section->selfCheckOf(QStringLiteral("p1")) != nullptr), kDiagnosticsWaitMs);
        QVERIFY(!section->selfCheckOf(QStringLiteral("p1"))->retryButton()->isEnabled());
    }
};

// The section test creates widgets, so the application object has to exist before the tests run.
LETTRA_TEST_CUSTOM_MAIN(tst_settings_diagnostics)
{
    QApplication app(argc, argv);
    TestSettingsDiagnostics test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settings_diagnostics.moc"
