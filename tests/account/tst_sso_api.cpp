// The account service API and the sign-in flow against the fake provider and service.
#include "account_world.h"
#include "account/sso_texts.h"

#include "platform/async/wait.h"
#include "platform/diag/debug_log.h"
#include "support/lettra_test_main.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

using namespace tavrin;

namespace {
// Drives the account service API and the sign-in flow against local fakes and checks both the
// outcome and the bytes sent. The API tests script a reply for a route on a TestPeer, run the
// SsoApi call through syncWait and turn a thrown SsoApiException into plain values with
// failureCode. The flow tests build an AccountWorld with a fake provider and service, take the
// address from begin(), follow it to get a redirect and hand that to complete(). That order
// matters: complete() needs a pending begin(), and a redirect with the state of an earlier begin()
// is refused once a newer one has started.
const DeviceIdentity kIdentity{QStringLiteral("dev-1"), QString(64, QLatin1Char('a'))};

// Fixed device facts and an English locale keep the request bodies and shown texts the same on any
// machine. The host keeps its .local suffix on purpose: the login test expects office-pc in the
// body, so the suffix has to be dropped on the way.
SsoApi plainApi(const TestPeer &peer, Clock *clock = nullptr)
{
    SsoApi::Options options;
    // This is the address of the running peer, so the peer must stay alive for as long as the
    // returned API is used.
    options.baseAddress = peer.baseUrl();
    options.clock = clock;
    options.locale = [] { return QLocale(QLocale::English); };
    options.facts = [] { return DeviceFacts{QStringLiteral("office-pc.local"), QStringLiteral("10.0.22631")}; };
    return SsoApi(std::move(options));
}

// Returns the code of the SsoApiException thrown by the call, or a marker text that equals no
// expected code, so a call that wrongly succeeds fails the caller's comparison. Other exception
// types pass through. The out parameters are written in the catch branch only; after a success
// they keep their old values.
QString failureCode(const std::function<void()> &call, std::optional<int> *retryAfter = nullptr, QString *message = nullptr)
{
    try {
        call();
    } catch (const SsoApiException &error) {
        if (retryAfter)
            *retryAfter = error.retryAfterSeconds();
        if (message)
            *message = error.message();
        return error.code();
    }
    return QStringLiteral("<no failure>");
}
} // namespace

// Tests that need a peer or a world build their own, so scripted replies, counters and saved
// sessions do not carry over. A function ending in _data fills the table for the function of the
// same name, which then runs once per row.
class TstSsoApi : public QObject {
    Q_OBJECT
private slots:
    // A row is one scripted reply with the code, wait and text expected from it. An empty message
    // column skips the text check for that row.
    void failures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("retryAfter");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("seconds"); // -1: none
        QTest::addColumn<QString>("message");
        // The code in the body is what counts here; the English text that goes with it comes from
        // the locale set in plainApi.
        QTest::newRow("device_removed with 401") << "/v1/sso/summary" << 401 << QByteArray(R"({"code":"device_removed"})") << QByteArray()
                                                 << "device_removed" << -1 << "This device was removed from the account — restore it on the account page, then sign in again";
        // The wait is shown in minutes rounded up: 90 s is 1.5 minutes and reads as 2. The status
        // is 400, so the retry-after header is used because of the code, not because of a 429.
        QTest::newRow("rate_limited with 400") << "/v1/sso/summary" << 400 << QByteArray(R"({"code":"rate_limited"})") << QByteArray("90")
                                               << "rate_limited" << 90 << "Too many attempts — try again in about 2 minute(s). Retrying again and again counts as more attempts.";
        // With an empty body the status 429 alone gives rate_limited. A wait of zero, a negative
        // one and the date form of the header all count as no wait.
        QTest::newRow("retry-after 0") << "/v1/sso/summary" << 429 << QByteArray() << QByteArray("0") << "rate_limited" << -1 << "";
        QTest::newRow("retry-after -5") << "/v1/sso/summary" << 429 << QByteArray() << QByteArray("-5") << "rate_limited" << -1 << "";
        QTest::newRow("retry-after date") << "/v1/sso/summary" << 429 << QByteArray() << QByteArray("Wed, 21 Oct 2015 07:28:00 GMT")
                                          << "rate_limited" << -1 << "";
        // An empty 404 is read by path: device_not_found for devices, server_error for the
        // summary. When the body itself says not_found, the path rule no longer applies and
        // devices gives server_error too.
        QTest::newRow("404 devices") << "/v1/sso/devices" << 404 << QByteArray() << QByteArray() << "device_not_found" << -1 << "";
        QTest::newRow("404 summary") << "/v1/sso/summary" << 404 << QByteArray() << QByteArray() << "server_error" << -1 << "";
        QTest::newRow("404 not_found devices") << "/v1/sso/devices" << 404 << QByteArray(R"({"code":"not_found"})") << QByteArray()
                                               << "server_error" << -1 << "";
        QTest::newRow("503 unconfigured") << "/v1/sso/summary" << 503 << QByteArray(R"({"code":"sso_unconfigured"})") << QByteArray()
                                          << "sso_unconfigured" << -1 << "";
        QTest::newRow("502") << "/v1/sso/summary" << 502 << QByteArray("<html>") << QByteArray() << "server_error" << -1 << "";
        // Success is not the whole 2xx range: a 201 with a well-formed JSON object still ends as
        // http_error.
        QTest::newRow("201 is no success") << "/v1/sso/summary" << 201 << QByteArray("{}") << QByteArray() << "http_error" << -1
                                           << "The account service is temporarily unavailable — try again later";
        // An unfamiliar code is passed on unchanged. Its message is trimmed, and the access token
        // that failures() sends is replaced by a marker before the text can be shown.
        QTest::newRow("418 message redacted") << "/v1/sso/summary" << 418 << QByteArray(R"({"code":"teapot","message":" no tea for tok-secret "})")
                                              << QByteArray() << "teapot" << -1 << "no tea for <已隐藏>";
        // A summary without an account is unusable even though its device list is fine.
        QTest::newRow("200 without account") << "/v1/sso/summary" << 200 << QByteArray(R"({"loginDevices":[]})") << QByteArray()
                                             << "bad_response" << -1 << "";
        // The closing brackets come after 70000 spaces, beyond the limit of 65536 bytes. The part
        // that is read is therefore unclosed JSON, and the call reports bad_response instead of an
        // empty device list.
        QTest::newRow("200 over 64 KiB, cut JSON") << "/v1/sso/devices" << 200
                                                   << QByteArray(R"({"loginDevices":[)") + QByteArray(70000, ' ') + "]}"
                                                   << QByteArray() << "bad_response" << -1 << "";
    }
    // The path column picks the call: removeDevice for an address ending in devices, summary
    // otherwise. The request is checked after the reply has been judged, so each row also proves
    // the headers and the body.
    void failures()
    {
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, retryAfter);
        QFETCH(QString, code);
        QFETCH(int, seconds);
        QFETCH(QString, message);
        TestPeer peer;
        PeerReply reply = PeerReply::json(body, status);
        if (!retryAfter.isEmpty())
            reply.withHeader("retry-after", retryAfter);
        peer.route(QStringLiteral("POST"), path, reply);
        SsoApi api = plainApi(peer);
        std::optional<int> retry;
        QString shown;
        const QString got = failureCode(
            [&] {
                // The id is passed with spaces around it and expected as dev-2 in the body below,
                // so it has to be trimmed before it is sent.
                if (path.endsWith(QLatin1String("devices")))
                    syncWait(api.removeDevice(QStringLiteral("tok-secret"), QStringLiteral(" dev-2 ")));
                else
                    syncWait(api.summary(QStringLiteral("tok-secret"), QStringLiteral("dev-1")));
            },
            &retry, &shown);
        QCOMPARE(got, code);
        // An absent wait is folded to -1, the value the table uses for none.
        QCOMPARE(retry.value_or(-1), seconds);
        if (!message.isEmpty())
            QCOMPARE(shown, message);
        const PeerRequest sent = peer.lastRequest();
        QCOMPARE(sent.header(QStringLiteral("authorization")), QStringLiteral("Bearer tok-secret"));
        QCOMPARE(sent.header(QStringLiteral("content-type")), QStringLiteral("application/json"));
        QCOMPARE(sent.header(QStringLiteral("accept")), QStringLiteral("application/json"));
        // The whole body is compared as bytes, so the order of the keys and the leading v field
        // are part of the check.
        QCOMPARE(sent.body, path.endsWith(QLatin1String("devices"))
                                ? QByteArray(R"({"v":1,"accessToken":"tok-secret","action":"remove","deviceId":"dev-2"})")
                                : QByteArray(R"({"v":1,"accessToken":"tok-secret","deviceId":"dev-1"})"));
    }

    // Covers failures that come without any HTTP answer, so the code has to be chosen from the
    // address or the connection error alone.
    void networkFailures()
    {
        SsoApi::Options options;
        options.baseAddress = QStringLiteral("http://127.0.0.1:%1").arg(closedLocalPort());
        SsoApi refused(options);
        QCOMPARE(failureCode([&] { syncWait(refused.summary(QStringLiteral("t"), std::nullopt)); }), QStringLiteral("network"));
        // Plain http to the loopback address above gets as far as a connection attempt. With a
        // host that is not loopback it ends in sso_unconfigured, not in a network error.
        options.baseAddress = QStringLiteral("http://example.com");
        SsoApi insecure(options);
        QCOMPARE(failureCode([&] { syncWait(insecure.login(QStringLiteral("t"), kIdentity)); }), QStringLiteral("sso_unconfigured"));
    }

    // A bad_input answer makes login() try once more without osVersion, and the same SsoApi object
    // leaves the field out from then on. The counts show it: the first login takes 2 requests, the
    // later one takes 1, so the total is 3.
    void loginDropsTheOsVersionOnceRefused()
    {
        TestPeer peer;
        SsoApi api = plainApi(peer);
        // The route gives this answer to the retry as well, so the second refusal is the one that
        // reaches the caller.
        peer.route(QStringLiteral("POST"), QStringLiteral("/v1/sso/login"), PeerReply::json(R"({"code":"bad_input"})", 400));
        DebugLogCapture log;
        QCOMPARE(failureCode([&] { syncWait(api.login(QStringLiteral("t"), kIdentity)); }), QStringLiteral("bad_input"));
        QCOMPARE(peer.requestCount(), 2);
        // The first attempt carries the full device description, with office-pc taken from
        // office-pc.local. The platform comes from ssoPlatformText() because it depends on where
        // the test runs.
        QCOMPARE(peer.requests().at(0).body,
                 QByteArray("{\"v\":1,\"accessToken\":\"t\",\"device\":{\"id\":\"dev-1\",\"name\":\"office-pc\",\"secret\":\"") +
                     kIdentity.deviceSecret.toLatin1() + "\",\"platform\":\"" + ssoPlatformText().toLatin1()
                     + "\",\"osVersion\":\"10.0.22631\"}}");
#ifdef Q_OS_LINUX
        QCOMPARE(ssoPlatformText(), QStringLiteral("linux"));  // the device is listed as what it runs on
#endif
        QVERIFY(!peer.requests().at(1).body.contains("osVersion"));
        // Dropping the field leaves a trace in the log, but the device secret sent in the same
        // request must not end up there.
        QVERIFY(log.contains(QStringLiteral("网关不认识 device.osVersion")));
        QVERIFY(!log.contains(kIdentity.deviceSecret));
        // Replaces the refusing route. The id has spaces around it and must come back as a-9, and
        // the profile text missing from the reply must come back empty.
        peer.route(QStringLiteral("POST"), QStringLiteral("/v1/sso/login"), PeerReply::json(R"({"account":{"accountId":" a-9 ","displayName":"Zoe"}})"));
        const SsoLoginResult result = syncWait(api.login(QStringLiteral("t"), kIdentity));
        QCOMPARE(result.account, (AccountProfile{QStringLiteral("a-9"), QString(), QStringLiteral("Zoe"), false}));
        // One more request, not two: the refusal is remembered, so no attempt with osVersion comes
        // first.
        QCOMPARE(peer.requestCount(), 3);
        QVERIFY(!peer.lastRequest().body.contains("osVersion"));
    }

    // Rows cover three spellings of the id key, two of the last-seen key and several forms of
    // time. An empty id column means the entry has to be dropped.
    void readers_data()
    {
        QTest::addColumn<QByteArray>("device");
        QTest::addColumn<QString>("id");
        QTest::addColumn<qint64>("lastSeenMs"); // -1: none
        // 1700000000 is taken as seconds and 1700000000000 as milliseconds, so this row, the text
        // row after it and the ISO row all name the same moment.
        QTest::newRow("seconds") << QByteArray(R"({"id":"a","lastSeen":1700000000})") << "a" << qint64(1'700'000'000'000);
        QTest::newRow("milliseconds text") << QByteArray(R"({"deviceId":"b","last_seen":"1700000000000"})") << "b" << qint64(1'700'000'000'000);
        QTest::newRow("ISO with zone") << QByteArray(R"({"device_id":"c","lastSeen":"2023-11-14T22:13:20+00:00"})") << "c" << qint64(1'700'000'000'000);
        // A time that cannot be read costs the device only its time; the entry itself stays in the
        // list.
        QTest::newRow("a word") << QByteArray(R"({"id":"d","lastSeen":"yesterday"})") << "d" << qint64(-1);
        QTest::newRow("no id") << QByteArray(R"({"name":"x"})") << "" << qint64(-1);
        QTest::newRow("not an object") << QByteArray(R"("a")") << "" << qint64(-1);
    }
    // Calls the static parser directly, with no request involved. The row's device is spliced into
    // an otherwise valid summary, so the summary must parse even when the entry is unusable.
    void readers()
    {
        QFETCH(QByteArray, device);
        QFETCH(QString, id);
        QFETCH(qint64, lastSeenMs);
        const auto summary = SsoApi::parseSummary(QString::fromUtf8(R"({"account":{"id":"x"},"loginDevices":[)" + device + "]}"));
        QVERIFY(summary);
        QCOMPARE(summary->loginDevices.size(), id.isEmpty() ? 0 : 1);
        // A dropped entry leaves the list empty, and first() must not be called on an empty list.
        if (id.isEmpty())
            return;
        QCOMPARE(summary->loginDevices.first().id, id);
        const auto lastSeen = summary->loginDevices.first().lastSeen;
        QCOMPARE(lastSeen ? lastSeen->toMSecsSinceEpoch() : -1, lastSeenMs);
        // An object in place of the device list counts as no devices, whereas an account without
        // an id makes the whole summary unusable.
        QVERIFY(SsoApi::parseSummary(QStringLiteral(R"({"account":{"id":"x"},"loginDevices":{}})"))->loginDevices.isEmpty());
        QVERIFY(!SsoApi::parseSummary(QStringLiteral(R"({"account":{"name":"x"}})")));
    }

    // The flow's refusals before any exchange.
    void flowRefusesBadRedirects()
    {
        AccountWorld world;
        auto store = world.newStore();
        SsoLoginFlow flow(world.flowOptions(store.get()));
        // Gives the refusal's code, or a marker that equals no expected code if the redirect is
        // accepted.
        const auto fails = [&](const QUrl &redirect) {
            try {
                syncWait(flow.complete(redirect));
            } catch (const SsoLoginException &error) {
                return error.code();
            }
            return QStringLiteral("<no failure>");
        };
        const QUrl base(QStringLiteral("tavrinmailpro://oauth2redirect"));
        // Nothing has been started yet, so even a redirect with a code and a state finds no
        // sign-in to complete.
        QCOMPARE(fails(QUrl(base.toString() + "?code=x&state=y")), QStringLiteral("session_expired"));
        QCOMPARE(world.provider.peer().requestCount(), 0);

        QString state = QUrlQuery(flow.begin(SsoLoginMode::signIn).url).queryItemValue(QStringLiteral("state"));
        // The state fits, so the provider's error is reported. It also uses up the pending
        // sign-in, which is why the very same address gives session_expired on the next line.
        QCOMPARE(fails(QUrl(base.toString() + "?error=access_denied&state=" + state)), QStringLiteral("authorization_denied"));
        QCOMPARE(fails(QUrl(base.toString() + "?error=access_denied&state=" + state)), QStringLiteral("session_expired"));

        // The second begin() replaces the first, so a redirect that belongs to the older address
        // no longer fits.
        const QString older = QUrlQuery(flow.begin(SsoLoginMode::signIn).url).queryItemValue(QStringLiteral("state"));
        flow.begin(SsoLoginMode::register_);
        QCOMPARE(fails(QUrl(base.toString() + "?code=x&state=" + older)), QStringLiteral("state_mismatch"));

        state = QUrlQuery(flow.begin(SsoLoginMode::signIn).url).queryItemValue(QStringLiteral("state"));
        // The state is right but the code is empty. This ends the pending sign-in as well, and the
        // request count below shows that none of these refusals contacted the provider.
        QCOMPARE(fails(QUrl(base.toString() + "?code=&state=" + state)), QStringLiteral("bad_response"));
        QVERIFY(!flow.hasPending());
        QCOMPARE(world.provider.peer().requestCount(), 0);
    }

    // The provider issues tokens here, and the failure comes afterwards, when the device identity
    // cannot be read. By then a session exists at the provider, so it has to be ended there, while
    // nothing may be saved locally or sent to the account service.
    void flowWithUnwritableStoreEndsTheNewSession()
    {
        AccountWorld world;
        auto store = world.newStore();
        SsoLoginFlow flow(world.flowOptions(store.get(), std::make_shared<FailingSecureStore>()));
        const QUrl back = AccountWorld::followAtProvider(flow.begin(SsoLoginMode::signIn).url);
        DebugLogCapture log;
        try {
            syncWait(flow.complete(back));
            QFAIL("the sign-in must fail");
        } catch (const SsoLoginException &error) {
            QCOMPARE(error.code(), QStringLiteral("keychain_unavailable"));
        }
        QVERIFY(!store->session());
        QVERIFY(world.service.peer().requests().isEmpty());
        // Index 1 of the issued tokens is the refresh token, the one the logout is expected to
        // carry.
        const QString refresh = world.provider.issuedTokens().value(1);
        // The logout may reach the provider after complete() has already thrown, so the check
        // polls instead of comparing once.
        QTRY_COMPARE(world.provider.loggedOut(), QStringList{refresh});
        QVERIFY(log.contains(QStringLiteral("设备身份不可用，账号登录未完成：DeviceIdentityUnavailable(read: SecureStoreError)")));
        // The failure is logged with its step and error type; no token issued during the attempt
        // may appear beside it.
        for (const QString &token : world.provider.issuedTokens())
            QVERIFY(!log.contains(token));
    }

    // Runs two sign-ins on one flow and store. The first must save the session, run the
    // afterSignIn step once and register one device; the second is refused by the service and must
    // clear the session the first one saved.
    void flowRegistersTheDeviceAndSavesTheSession()
    {
        AccountWorld world;
        auto store = world.newStore();
        int afterSteps = 0;
        auto options = world.flowOptions(store.get());
        options.afterSignIn = [&] { ++afterSteps; };
        SsoLoginFlow flow(std::move(options));
        // followAtProvider turns the address from begin() into the redirect that complete()
        // expects, so no browser is needed.
        const SsoLoginResult result = syncWait(flow.complete(AccountWorld::followAtProvider(flow.begin(SsoLoginMode::signIn).url)));
        QCOMPARE(result.account.email, QStringLiteral("mei@example.com"));
        QCOMPARE(store->session()->profile.name, QStringLiteral("Mei Lin"));
        QCOMPARE(afterSteps, 1);
        const auto devices = world.service.ssoDevices();
        QCOMPARE(devices.size(), 1);
        // The service must see the id kept in secure storage, so that later sign-ins present the
        // same device and not a new one.
        QCOMPARE(devices.first().id, world.secrets->values().value(DeviceIdentityStore::kIdKey));
        QCOMPARE(devices.first().name, QStringLiteral("office-pc"));

        // The service removed this device: the next sign-in signs out and ends its tokens.
        world.service.failNextSso(QStringLiteral("/v1/sso/login"), PeerReply::json(R"({"code":"device_removed"})", 403));
        try {
            syncWait(flow.complete(AccountWorld::followAtProvider(flow.begin(SsoLoginMode::signIn).url)));
            QFAIL("a removed device cannot sign in");
        } catch (const SsoLoginException &error) {
            QCOMPARE(error.code(), QStringLiteral("device_removed"));
        }
        QVERIFY(!store->session());
        QTRY_COMPARE(world.provider.loggedOut().size(), 1);
        // The sign-out leaves the identity in place. A removed device can be restored on the
        // account page, and it then still has the id the account knows.
        QVERIFY(world.secrets->values().contains(DeviceIdentityStore::kIdKey));
    }
};

LETTRA_TEST_GUILESS_MAIN(tst_sso_api, TstSsoApi)
#include "tst_sso_api.moc"
