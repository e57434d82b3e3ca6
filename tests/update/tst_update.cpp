// The update check: the manifest parser (the published format's rules), the download choice
// (https only, the manifest is unsigned), the service against a TLS test peer on 127.0.0.1
// (request, statuses, time-outs, size limit) and the controller's schedule and announcements.

#include "bootstrap/bootstrap_data.h"
#include "core/db/app_database.h"
#include "core/storage/prefs_store.h"
#include "core/storage/token_store.h"
#include "core/update/update_manifest.h"
#include "core/update/update_service.h"
#include "core/version/app_version.h"
#include "core/version/app_version_provider.h"
#include "features/update/update_controller.h"
#include "platform/async/clock.h"
#include "platform/async/wait.h"
#include "platform/state/provider_scope.h"
#include "platform/stores/preference_backend.h"
#include "platform/stores/secure_store.h"
#include "providers/bootstrap_providers.h"
#include "providers/core_providers.h"
#include "providers/settings_providers.h"
#include "support/lettra_test_main.h"
#include "support/test_peer.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// An upper bound in real milliseconds, not a delay: a wait ends as soon as its result is there.
// The fake clock has no part in it.
constexpr int kWaitMs = 20000;

// The argument goes in as raw JSON, unquoted and unchecked, so a row can also pass a release of
// the wrong type: manifestWith("[]") gives {"schema": 1, "channels": {"pro": []}}.
QByteArray manifestWith(const QByteArray &proRelease)
{
    return "{\"schema\": 1, \"channels\": {\"pro\": " + proRelease + "}}";
}

// Runs a task in the background; the test polls `done`.
template<typename T>
struct Running {
    // The three members are shared pointers because Running is copied: the coroutine writes
    // through its copy while the test polls another. The value stays empty if the task throws.
    std::shared_ptr<std::optional<T>> value = std::make_shared<std::optional<T>>();
    // Null while no failure has been caught, so a test checks it before it rethrows the content.
    std::shared_ptr<std::exception_ptr> error = std::make_shared<std::exception_ptr>();
    // Set after the value or the error, on both ways out, so a test that sees true can read the
    // other two.
    std::shared_ptr<bool> done = std::make_shared<bool>(false);
};

// Both parameters are taken by value on purpose. They then live in the coroutine frame and outlast
// start(), which returns while the task is still waiting; references would dangle there.
template<typename T>
QCoro::Task<void> runInto(QCoro::Task<T> task, Running<T> out)
{
    // Nobody awaits the outer task, so an exception that left this coroutine would be lost and
    // `done` would stay false until the test's wait ran out. It is caught here and handed over as
    // data instead.
    try {
        out.value->emplace(co_await std::move(task));
    } catch (...) {
        *out.error = std::current_exception();
    }
    *out.done = true;
}

template<typename T>
Running<T> start(QCoro::Task<T> &&task)
{
    Running<T> out;
    // QCoro tasks run at once up to their first suspension and go on when the returned Task is
    // dropped, so the result is not kept. Whatever the inner task uses, such as the service, must
    // live until `done` is true.
    runInto(std::move(task), out);
    return out;
}

// Turns the stored pointer back into a typed error by rethrowing it, as an exception_ptr cannot be
// read directly. The pointer must not be null, because rethrowing a null one is undefined.
UpdateException updateErrorOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const UpdateException &e) {
        return e;
    } catch (...) {
        // A foreign exception comes back with the kind `network`, so a test that expects `timeout`
        // fails on the comparison instead of crashing.
        return UpdateException(UpdateFailureKind::network, QStringLiteral("unexpected error type"));
    }
}

} // namespace

// Qt Test runs the private slots as tests and feeds each *_data table to the slot of the same
// name, row by row. A typical test sets a route on the peer, builds a service whose options point
// at that peer and at the fake clock, and waits for the result. Peer and clock are new for each
// row, but the directory lasts for the whole run, so the two tests that open a database there use
// different file names.
class TestUpdate : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    // Replaced for each row, so an address or certificate taken from it must not be kept beyond
    // the row.
    std::unique_ptr<TestPeer> _peer;
    // Services and scopes get this as a raw pointer, so they have to be gone before init()
    // replaces the clock.
    std::unique_ptr<FakeClock> _clock;

    // Builds options for the TLS peer of the current row. They borrow the clock and are valid only
    // as long as it is.
    UpdateService::Options optionsFor(const QString &path)
    {
        UpdateService::Options options;
        options.manifestUrl = _peer->url(path);
        options.clock = _clock.get();
        // The peer's certificate is self-signed, so no system authority vouches for it. Without
        // this entry the TLS handshake would be refused and no test would reach the reply.
        options.trustedCertificates = {_peer->certificatePem()};
        return options;
    }

    UpdateRelease fetchOk(const QByteArray &manifest)
    {
        _peer->route(QStringLiteral("GET"), QStringLiteral("/app-version.json"), PeerReply::json(manifest));
        UpdateService service(optionsFor(QStringLiteral("/app-version.json")));
        return syncWait(service.fetchLatest(), kWaitMs);
    }

    // Expects the check to throw and hands the error back, so the caller can compare kind, status
    // and message. Exceptions of another type pass through to the caller.
    UpdateException fetchFails(UpdateService &service)
    {
        try {
            syncWait(service.fetchLatest(), kWaitMs);
        } catch (const UpdateException &e) {
            return e;
        }
        // qFail() records the failure but does not leave the function, so a value must still be
        // returned. QFAIL does not fit here, since it expands to a plain return.
        QTest::qFail("the check did not fail", __FILE__, __LINE__);
        return UpdateException(UpdateFailureKind::network, QString());
    }

private slots:
    // Runs before each row, not just once per test function. Routes and request counts therefore
    // start from nothing, which the exact counts in the later tests rely on.
    void init()
    {
        _peer = std::make_unique<TestPeer>(TestPeer::Tls::SelfSigned);
        _clock = std::make_unique<FakeClock>();
    }
    void cleanup()
    {
        _peer.reset();
    }

    // The manifest format's rules, one row per rule; "" expects success.
    void parseManifest_data()
    {
        QTest::addColumn<QByteArray>("json");
        // Compared as a prefix, so a row may stop at the colon and leave out the JSON parser's own
        // wording.
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("display");
        const QByteArray ok = "{\"version\": \"0.3.0\"}";
        QTest::newRow("schema 1") << manifestWith(ok) << "" << "0.3.0";
        QTest::newRow("schema 2") << QByteArray("{\"schema\": 2, \"channels\": {\"pro\": {\"version\": \"1\"}}}")
                                  << "不认识的清单 schema：2（本版本只认 1）" << "";
        // 1.0 equals 1 as a number yet is refused, and the message repeats it as 1.0. The check
        // therefore depends on how the number is written, which a plain conversion to double would
        // lose.
        QTest::newRow("schema 1.0") << QByteArray("{\"schema\": 1.0, \"channels\": {\"pro\": {\"version\": \"1\"}}}")
                                    << "不认识的清单 schema：1.0（本版本只认 1）" << "";
        QTest::newRow("schema 1, nested schema 2") << QByteArray("{\"channels\": {\"pro\": {\"schema\": 2, \"version\": \"1\"}}, \"schema\": 1}")
                                                   << "" << "1";
        QTest::newRow("escaped key, schema 1.0") << QByteArray("{\"sch\\u0065ma\": 1.0, \"channels\": {\"pro\": {\"version\": \"1\"}}}")
                                                 << "不认识的清单 schema：1.0（本版本只认 1）" << "";
        // A text "1" is refused as well. The channels are empty here, yet the schema error is the
        // one reported, so the schema is judged first.
        QTest::newRow("schema text") << QByteArray("{\"schema\": \"1\", \"channels\": {}}")
                                     << "不认识的清单 schema：1（本版本只认 1）" << "";
        QTest::newRow("no channels") << QByteArray("{\"schema\": 1, \"channels\": {}}") << "清单里一个渠道都没有" << "";
        QTest::newRow("channels not object") << QByteArray("{\"schema\": 1, \"channels\": []}") << "清单缺少 channels 对象" << "";
        QTest::newRow("empty") << QByteArray("  \n ") << "清单是空的" << "";
        QTest::newRow("not json") << QByteArray("{\"schema\": 1,") << "清单不是合法 JSON：" << "";
        QTest::newRow("top level array") << QByteArray("[1]") << "清单顶层不是对象" << "";
        // A version of blanks counts as missing, because it is trimmed before the test for
        // emptiness.
        QTest::newRow("blank version") << manifestWith("{\"version\": \"  \"}") << "渠道 pro 缺少 version" << "";
        QTest::newRow("release not object") << manifestWith("[]") << "渠道 pro 的版本信息不是对象" << "";
        QTest::newRow("blank channel name skipped")
            << QByteArray("{\"schema\": 1, \"channels\": {\" \": 5, \"pro\": {\"version\": \" 0.3.0 \"}}}") << "" << "0.3.0";
        // The build number may be text with blanks around it: " 431 " is read as 431.
        QTest::newRow("buildNumber text") << manifestWith("{\"version\": \"0.2.0\", \"buildNumber\": \" 431 \"}") << ""
                                          << "0.2.0+431";
        // The fraction is cut off, not rounded: 431.9 gives 431, not 432.
        QTest::newRow("buildNumber fraction") << manifestWith("{\"version\": \"0.2.0\", \"buildNumber\": 431.9}") << ""
                                              << "0.2.0+431";
        QTest::newRow("buildNumber integer") << manifestWith("{\"version\": \"0.2.0\", \"buildNumber\": 431}") << ""
                                             << "0.2.0+431";
        // A value that is no number does not spoil the release. The build is dropped and the
        // version stands alone.
        QTest::newRow("buildNumber true") << manifestWith("{\"version\": \"0.2.0\", \"buildNumber\": true}") << ""
                                          << "0.2.0";
        // 1e300 fits no integer type. It is treated like a missing build, so no overflowed number
        // can show up behind the plus sign.
        QTest::newRow("buildNumber huge") << manifestWith("{\"version\": \"0.2.0\", \"buildNumber\": 1e300}") << ""
                                          << "0.2.0";
    }
    void parseManifest()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        QFETCH(QString, display);
        try {
            const UpdateManifest manifest = UpdateManifest::parse(QString::fromUtf8(json));
            QVERIFY2(error.isEmpty(), "the manifest was accepted");
            // The dereference needs a "pro" channel, so a row that expects success must contain
            // one.
            QCOMPARE(manifest.releaseFor(QStringLiteral("pro"))->display(), display);
        } catch (const UpdateManifestException &e) {
            // The first half matters: any text starts with the empty string, so without it a row
            // that expects success would also pass when the parser throws.
            QVERIFY2(!error.isEmpty() && e.message().startsWith(error), qPrintable(e.toString()));
        }
    }

    void releaseFields()
    {
        // One release with good, blank and wrongly typed fields together: a bad optional field is
        // dropped by itself and does not make the manifest fail.
        const UpdateManifest manifest = UpdateManifest::parse(QString::fromUtf8(manifestWith(
            "{\"version\": \"0.3.0\", \"publishedAt\": \"2026-12-01T10:00:00+08:00\", \"notes\": 7, "
            "\"releaseUrl\": \" https://example.org/r \", \"downloads\": {\"windows\": \" https://example.org/w.exe \", "
            "\"linux\": \"  \", \"mac\": 3}, \"extra\": true}")));
        const UpdateRelease r = *manifest.releaseFor(QStringLiteral("pro"));
        // The offset is applied: 10:00 at +08:00 is 02:00 UTC on the same day.
        QCOMPARE(r.publishedAt, QDateTime(QDate(2026, 12, 1), QTime(2, 0), Qt::UTC));
        // The notes were the number 7, which is not turned into the text "7".
        QCOMPARE(r.notes, QString());
        QCOMPARE(r.releaseUrl, QStringLiteral("https://example.org/r"));
        // The blank linux address and the numeric mac entry are left out, so a key in the map
        // stands for an address that can be used.
        QCOMPARE(r.downloads.keys(), QStringList{QStringLiteral("windows")});
        QCOMPARE(r.downloads.value(QStringLiteral("windows")), QStringLiteral("https://example.org/w.exe"));
        QCOMPARE(r.toString(), QStringLiteral("UpdateRelease(0.3.0)"));
        // An unknown channel gives an empty result, not an exception.
        QVERIFY(!manifest.releaseFor(QStringLiteral("beta")));
    }

    // Only https addresses are offered: the manifest is not signed.
    void downloadChoice_data()
    {
        QTest::addColumn<QString>("windows");
        QTest::addColumn<QString>("releaseUrl");
        QTest::addColumn<QString>("expected"); // "" = none (the action reads "View")
        QTest::newRow("https download") << "https://x.org/a.exe" << "https://x.org/r" << "https://x.org/a.exe";
        QTest::newRow("no download, page") << "" << "https://x.org/r" << "https://x.org/r";
        QTest::newRow("neither") << "" << "" << "";
        QTest::newRow("file download") << "file:///C:/a.exe" << "" << "";
        QTest::newRow("http download") << "http://x.org/a.exe" << "" << "";
        QTest::newRow("javascript download") << "javascript:alert(1)" << "" << "";
        // A refused download does not end the search: the release page is tried next and must pass
        // the same https rule.
        QTest::newRow("http download, https page") << "http://x.org/a.exe" << "https://x.org/r" << "https://x.org/r";
        QTest::newRow("http page") << "" << "http://x.org/r" << "";
    }
    void downloadChoice()
    {
        QFETCH(QString, windows);
        QFETCH(QString, releaseUrl);
        QFETCH(QString, expected);
        UpdateRelease r;
        r.version = QStringLiteral("1.0.0");
        r.releaseUrl = releaseUrl;
        // An empty column means that the map has no windows key at all, which is not the same as a
        // key with an empty address.
        if (!windows.isEmpty())
            r.downloads.insert(QStringLiteral("windows"), windows);
        // "No address" is folded into an empty text to match the table's column.
        QCOMPARE(selectDownloadUrl(r).value_or(QString()), expected);
    }

    void newerThan_data()
    {
        QTest::addColumn<QString>("release");
        QTest::addColumn<int>("releaseBuild");
        QTest::addColumn<QString>("running");
        QTest::addColumn<int>("runningBuild");
        QTest::addColumn<bool>("newer");
        QTest::newRow("same version, build 0") << "0.2.0" << 0 << "0.2.0" << 431 << false;
        QTest::newRow("same version, higher build") << "0.2.0" << 432 << "0.2.0" << 431 << true;
        // The version decides first: 0.3.0 is above 0.2.9, so build 1 against 500 is not looked
        // at. Builds count when the versions are equal, as 432 against 431 in the row above.
        QTest::newRow("higher version, lower build") << "0.3.0" << 1 << "0.2.9" << 500 << true;
        // With no known running version there is nothing to compare with, so even 9.0.0 is not
        // offered.
        QTest::newRow("running version unknown") << "9.0.0" << 1 << "" << 0 << false;
    }
    void newerThan()
    {
        QFETCH(QString, release);
        QFETCH(int, releaseBuild);
        QFETCH(QString, running);
        QFETCH(int, runningBuild);
        QFETCH(bool, newer);
        UpdateRelease r;
        r.version = release;
        r.buildNumber = releaseBuild;
        QCOMPARE(r.isNewerThan(AppVersion(running, runningBuild, QString(), std::nullopt, QString())), newer);
    }

    void fetchSendsTheRequest()
    {
        // A fixed time, so that the "_" parameter of the request can be compared exactly.
        _clock->setNow(1'765'000'000'123);
        _peer->route(QStringLiteral("GET"), QStringLiteral("/app-version.json"),
                     PeerReply::json(manifestWith("{\"version\": \"0.3.0\", \"buildNumber\": 7}")));
        // The address already has a query. "ch" must survive, and the old "_" must be replaced by
        // the clock's milliseconds.
        UpdateService service(optionsFor(QStringLiteral("/app-version.json?ch=x&_=old")));
        const UpdateRelease release = syncWait(service.fetchLatest(), kWaitMs);
        QCOMPARE(release.display(), QStringLiteral("0.3.0+7"));
        const PeerRequest request = _peer->lastRequest();
        QCOMPARE(request.method, QStringLiteral("GET"));
        QCOMPARE(request.path, QStringLiteral("/app-version.json"));
        QCOMPARE(request.queryValue(QStringLiteral("ch")), QStringLiteral("x"));
        QCOMPARE(request.queryValue(QStringLiteral("_")), QStringLiteral("1765000000123"));
        // Just "ch" and "_" are left: nothing else was added to the query.
        QCOMPARE(request.query.size(), 2);
        QCOMPARE(request.header(QStringLiteral("User-Agent")), QStringLiteral("orvale-client"));
        QCOMPARE(request.header(QStringLiteral("Accept")), QStringLiteral("application/json"));
    }

    void fetchFailures_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("304") << "304" << int(UpdateFailureKind::http) << "检查更新失败（错误 304），稍后重试";
        // The status is judged before the body. If the HTML were parsed first, the kind would be
        // malformed instead of http.
        QTest::newRow("500 html") << "500" << int(UpdateFailureKind::http) << "检查更新失败（错误 500），稍后重试";
        // Here the status is 200, so the page reaches the parser, whose message is put behind the
        // service's own prefix.
        QTest::newRow("not json") << "html" << int(UpdateFailureKind::malformed) << "版本清单解析失败：清单不是合法 JSON：";
        // The body is valid JSON with notes of 1100 * 1024 = 1,126,400 bytes, above the 1,048,576
        // of 1 MiB, so the size alone is the reason for the refusal.
        QTest::newRow("over 1 MiB") << "huge" << int(UpdateFailureKind::malformed) << "版本清单解析失败：清单超过 1 MiB";
        // The manifest itself is fine, but the service looks for "pro" and finds just "beta",
        // which has a kind of its own.
        QTest::newRow("other channel") << "beta" << int(UpdateFailureKind::channelMissing) << "版本清单里没有渠道 pro";
        QTest::newRow("connection closed") << "close" << int(UpdateFailureKind::network) << "版本清单请求失败：";
    }
    void fetchFailures()
    {
        QFETCH(QString, fault);
        QFETCH(int, kind);
        QFETCH(QString, message);
        PeerReply reply;
        // Picks the reply by the row's name. A name that is not listed falls into the last branch
        // and closes the connection, so a new row needs its own branch.
        if (fault == QLatin1String("304"))
            reply = PeerReply::text("", 304);
        else if (fault == QLatin1String("500"))
            reply = PeerReply::text("<html>oops</html>", 500, "text/html");
        else if (fault == QLatin1String("html"))
            reply = PeerReply::text("<html>portal</html>", 200, "text/html");
        else if (fault == QLatin1String("huge"))
            reply = PeerReply::json(manifestWith("{\"version\": \"1\", \"notes\": \"" + QByteArray(1100 * 1024, 'a') + "\"}"));
        else if (fault == QLatin1String("beta"))
            reply = PeerReply::json("{\"schema\": 1, \"channels\": {\"beta\": {\"version\": \"1\"}}}");
        else
            reply = PeerReply::closeConnection();
        _peer->route(QStringLiteral("GET"), QStringLiteral("/app-version.json"), reply);
        UpdateService service(optionsFor(QStringLiteral("/app-version.json")));
        const UpdateException e = fetchFails(service);
        QCOMPARE(int(e.kind()), kind);
        QVERIFY2(e.message().startsWith(message), qPrintable(e.message()));
        // This row also pins the status and the complete text form, where kind, status and message
        // appear together.
        if (fault == QLatin1String("304")) {
            QCOMPARE(e.status(), std::optional<int>(304));
            QCOMPARE(e.toString(), QStringLiteral("UpdateException(http, HTTP 304): 检查更新失败（错误 304），稍后重试"));
        }
    }

    void silenceTimesOut()
    {
        _peer->route(QStringLiteral("GET"), QStringLiteral("/app-version.json"), PeerReply::stalledBody());
        UpdateService service(optionsFor(QStringLiteral("/app-version.json")));
        // Started in the background, because the test has to move the clock while the request is
        // still open; syncWait would block here.
        auto running = start(service.fetchLatest());
        // The clock may move only after the peer has seen the request, otherwise the time would
        // pass before there was a request to time out.
        QVERIFY(_peer->waitForRequests(1, kWaitMs));
        // 7,000 ms of fake time must not end the check; together with the next 9,000, 16,000 ms
        // must.
        _clock->advance(7000);
        QVERIFY(!*running.done);
        _clock->advance(9000);
        // The failure is delivered through the event loop, which this macro keeps running while it
        // polls.
        QTRY_VERIFY_WITH_TIMEOUT(*running.done, kWaitMs);
        QVERIFY(*running.error);
        QCOMPARE(updateErrorOf(*running.error).kind(), UpdateFailureKind::timeout);
        QVERIFY(updateErrorOf(*running.error).message().startsWith(QStringLiteral("版本清单请求超时：")));
    }

    // An address that is not https is never asked; an empty one means no update source.
    void refusedAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("message");
        QTest::newRow("plain http") << "http" << "版本清单地址必须是 https";
        QTest::newRow("empty") << "" << "没有配置版本清单地址";
    }
    void refusedAddresses()
    {
        QFETCH(QString, address);
        QFETCH(QString, message);
        // A peer without TLS that would answer with a good manifest, so nothing but the address
        // rule can make this check fail.
        TestPeer plain;
        plain.route(QStringLiteral("GET"), QStringLiteral("/app-version.json"), PeerReply::json(manifestWith("{\"version\": \"1\"}")));
        UpdateService::Options options;
        // The column is tested for emptiness only; the real address comes from the running peer.
        options.manifestUrl = address.isEmpty() ? QString() : plain.url(QStringLiteral("/app-version.json"));
        options.clock = _clock.get();
        UpdateService service(options);
        // An http address still counts as configured. It is refused later, when the check is made.
        QCOMPARE(service.isConfigured(), !address.isEmpty());
        const UpdateException e = fetchFails(service);
        QCOMPARE(e.kind(), UpdateFailureKind::malformed);
        QCOMPARE(e.message(), message);
        // The refusal comes before any connection, so the peer has counted no request.
        QCOMPARE(plain.requestCount(), 0);
    }

    // The controller over a scope: the daily schedule, one announcement per release across
    // restarts, the switch.
    void controllerSchedule()
    {
        // Lives outside the lambda below, so it outlasts each scope and plays the part of the
        // preferences kept on disk across restarts.
        auto backend = std::make_shared<MemoryPreferenceBackend>();
        _peer->route(QStringLiteral("GET"), QStringLiteral("/app-version.json"),
                     PeerReply::json(manifestWith("{\"version\": \"0.3.0\", \"releaseUrl\": \"https://x.org/r\"}")));
        const qint64 day = UpdateController::autoCheckIntervalMs;
        const qint64 start = _clock->nowMs();

        // One call stands for one start of the app: new stores, service and scope over the same
        // backend, database file, clock and peer. The running version 0.2.0 is below the served
        // 0.3.0, so a check finds an update.
        auto open = [&] {
            auto data = std::make_shared<BootstrapData>();
            auto signal = std::make_shared<SettingsChangeSignal>();
            data->database = std::make_shared<AppDatabase>(_dir.filePath(QStringLiteral("u.sqlite")));
            auto secure = std::make_shared<MemorySecureStore>();
            data->tokenStore = std::make_shared<TokenStore>(signal, [secure] { return secure; });
            data->prefsStore = std::make_shared<PrefsStore>(backend, signal);
            auto options = optionsFor(QStringLiteral("/app-version.json"));
            return std::make_unique<ProviderScope>(std::vector<Override>{
                bootstrapProvider.overrideWithValue(std::shared_ptr<const BootstrapData>(data)),
                syncClockProvider.overrideWithValue(static_cast<Clock *>(_clock.get())),
                appVersionProvider.overrideWithValue(AppVersion(QStringLiteral("0.2.0"), 431, QString(), std::nullopt, QString())),
                updateServiceProvider.overrideWithValue(std::make_shared<UpdateService>(options))});
        };

        // First start: never checked, so it checks; the release is announced once.
        auto scope = open();
        auto controller = scope->read(updateCheckProvider.notifier);
        // Reading the notifier does not start a check by itself; the state is idle until one is
        // asked for.
        QCOMPARE(controller->state().status, UpdateCheckStatus::idle);
        UpdateCheckState state = syncWait(controller->autoCheckIfDue(), kWaitMs);
        QCOMPARE(state.status, UpdateCheckStatus::available);
        QCOMPARE(_peer->requestCount(), 1);
        QCOMPARE(backend->getInt(QStringLiteral("tm_update_last_check_ms")).value_or(0), start);
        QVERIFY(controller->shouldNotify());
        syncWait(controller->markNotified(), kWaitMs);
        QVERIFY(!controller->shouldNotify());

        // A restart 23 hours later checks nothing; 24 hours after the check it checks again,
        // and the same release is not announced again (yet still available).
        scope = open();
        // The controller belongs to its scope, so it must be read again after the restart; the
        // earlier one went with the old scope.
        controller = scope->read(updateCheckProvider.notifier);
        // 3600 * 1000 ms is one hour, which is taken off the full interval.
        _clock->setNow(start + day - 3600 * 1000);
        state = syncWait(controller->autoCheckIfDue(), kWaitMs);
        // The earlier result was not stored: after a restart the state is idle until a new check
        // succeeds.
        QCOMPARE(state.status, UpdateCheckStatus::idle);
        QCOMPARE(_peer->requestCount(), 1);
        // Exactly one interval after the stored time, which is already due, so the limit is
        // inclusive.
        _clock->setNow(start + day);
        state = syncWait(controller->autoCheckIfDue(), kWaitMs);
        QCOMPARE(state.status, UpdateCheckStatus::available);
        QCOMPARE(_peer->requestCount(), 2);
        // The mark left by markNotified() reached the backend, since this controller was built
        // after the restart.
        QVERIFY(!controller->shouldNotify());
        syncWait(controller->dismiss(), kWaitMs);
        QCOMPARE(controller->state().status, UpdateCheckStatus::idle);

        // With the switch off the state is disabled and no automatic check runs, but a manual
        // one does; a failed check keeps the stored time.
        syncWait(scope->read(updateCheckEnabledProvider.notifier)->set(false), kWaitMs);
        // Lets the changed switch reach the providers that depend on it before the state is read.
        scope->flush();
        QCOMPARE(scope->read(updateCheckProvider).status, UpdateCheckStatus::disabled);
        // Two days after the last successful check, so one would be due. The unchanged request
        // count is therefore the work of the switch.
        _clock->setNow(start + 3 * day);
        state = syncWait(controller->autoCheckIfDue(), kWaitMs);
        QCOMPARE(state.status, UpdateCheckStatus::disabled);
        QCOMPARE(_peer->requestCount(), 2);
        _peer->route(QStringLiteral("GET"), QStringLiteral("/app-version.json"), PeerReply::text("", 503));
        // A manual check skips both the switch and the schedule.
        state = syncWait(controller->check(), kWaitMs);
        QCOMPARE(state.status, UpdateCheckStatus::failed);
        QCOMPARE(state.error->status(), std::optional<int>(503));
        // Still the time of the second check, though the clock stands two days later: a failed
        // attempt does not put off the next automatic one.
        QCOMPARE(backend->getInt(QStringLiteral("tm_update_last_check_ms")).value_or(0), start + day);
    }

    void unconfiguredControllerIsDisabled()
    {
        auto data = std::make_shared<BootstrapData>();
        auto signal = std::make_shared<SettingsChangeSignal>();
        data->database = std::make_shared<AppDatabase>(_dir.filePath(QStringLiteral("d.sqlite")));
        auto secure = std::make_shared<MemorySecureStore>();
        data->tokenStore = std::make_shared<TokenStore>(signal, [secure] { return secure; });
        data->prefsStore = std::make_shared<PrefsStore>(std::make_shared<MemoryPreferenceBackend>(), signal);
        // Neither the service nor the app version is replaced here, so the service gets its
        // address from the build's own configuration.
        ProviderScope scope({bootstrapProvider.overrideWithValue(std::shared_ptr<const BootstrapData>(data)),
                             syncClockProvider.overrideWithValue(static_cast<Clock *>(_clock.get()))});
        // The build's manifest address is empty by default.
        QCOMPARE(UpdateService::configuredManifestUrl(), QString());
        QCOMPARE(scope.read(updateCheckProvider).status, UpdateCheckStatus::disabled);
        // Unlike the switch, a missing address also stops a manual check, which ends as disabled
        // and not as failed.
        const auto state = syncWait(scope.read(updateCheckProvider.notifier)->check(), kWaitMs);
        QCOMPARE(state.status, UpdateCheckStatus::disabled);
    }
};

// A main function without a GUI application. The .moc include after it is needed because the
// Q_OBJECT class is defined in a .cpp file, and it must come after the class.
LETTRA_TEST_GUILESS_MAIN(tst_update, TestUpdate)
#include "tst_update.moc"
