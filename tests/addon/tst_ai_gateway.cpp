// The managed AI channel against a checking add-on service: the streamed answer and its time
// limits, error answers and retries, the remembered verdict and network failure that decide
// the channel's state, usage counting and the usage answer.
#include "account/device_identity_store.h"
#include "ai/ai_channel_copy.h"
#include "ai/ai_channel_settings.h"
#include "ai/ai_usage.h"
#include "ai/first_managed_notice.h"
#include "ai/redact_secrets.h"
#include "ai/tavrin_ai_transport.h"

#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/async/wait.h"
#include "platform/stores/preference_backend.h"
#include "platform/stores/secure_store.h"
#include "support/fake_addon_service.h"
#include "support/lettra_test_main.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace tavrin;

namespace {

// Known to both the service and the device's store, so signatures match. It also serves as the
// text that must not appear in an error message.
const QString kGatewaySecret = QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");

// What one run gave: its chunks, and the failure's code and message when it failed.
struct Outcome {
    QStringList chunks;
    // Set however the run ends. Finished with an empty code means a normal end or a cancelled run;
    // a failure leaves its code as well.
    bool finished = false;
    QString code;
    QString message;
};

// Reads one run to its end. The parameters are taken by value because the coroutine is started
// detached and goes on after its caller has returned; the shared pointers keep the transport and
// the outcome alive until then.
QCoro::Task<void> collect(std::shared_ptr<TavrinAiTransport> transport, AiCall call, std::shared_ptr<Outcome> out)
{
    auto chunks = transport->run(std::move(call));
    try {
        auto beginning = chunks.begin();
        // Awaiting begin() suspends until the first chunk is there or the run has ended, in which
        // case the loop body is skipped.
        auto it = co_await beginning;
        while (it != chunks.end()) {
            out->chunks << *it;
            // Advancing the iterator is asynchronous too: it has to be awaited before the iterator
            // is compared or read again.
            auto advancing = ++it;
            co_await advancing;
        }
    } catch (const AiTransportException &error) {
        out->code = error.code();
        out->message = error.message();
    }
    // Reached after a normal end and after an AiTransportException. Another type of exception
    // would skip it, so the run would look unfinished to the test.
    out->finished = true;
}

// One test's service, clock, stores and transport. The transport's options point at the clock and
// capture this object, so a World must stay where it was built. The transport is declared after
// what it uses and its own reference is therefore dropped first.
struct World {
    FakeAddonService addon;
    // Starts at the real time but moves only when a test advances it, so limits of a minute or
    // more can be checked without waiting.
    FakeClock clock{QDateTime::currentMSecsSinceEpoch()};
    std::shared_ptr<MemorySecureStore> secrets = std::make_shared<MemorySecureStore>();
    std::shared_ptr<MemoryPreferenceBackend> prefs = std::make_shared<MemoryPreferenceBackend>();
    std::shared_ptr<AiUsageCounters> usage = std::make_shared<AiUsageCounters>(prefs, clock);
    std::shared_ptr<TavrinAiTransport> transport;
    // Number of times the transport called its sign-in hook; endedSessions does the same for the
    // hook that ends the session.
    int signIns = 0;
    int endedSessions = 0;

    explicit World(bool withIdentity = true, const QString &base = {}, RandomSource random = {})
    {
        addon.registerDevice(QStringLiteral("dev-1"), kGatewaySecret);
        // The service keeps its own time, in seconds. It starts level with the fake clock but does
        // not follow it, so a test that advances the clock and then expects another signed request
        // may have to set it again.
        addon.setNowSeconds(clock.nowMs() / 1000);
        // Without an identity the device is still registered with the service, but the client has
        // nothing to sign with.
        if (withIdentity) {
            syncWait(secrets->write(DeviceIdentityStore::kIdKey, QStringLiteral("dev-1")));
            syncWait(secrets->write(DeviceIdentityStore::kSecretKey, kGatewaySecret));
        }
        TavrinAiTransport::Options options;
        // A given base address replaces the service's own, which lets a test point the transport
        // at a port where nothing answers.
        options.config.baseAddress = base.isEmpty() ? addon.baseUrl() : base;
        options.config.trustedCertificates = {addon.certificatePem()};
        options.preferences = prefs;
        options.identities = DeviceIdentityStore(PlatformSecretStore(secrets));
        options.clock = &clock;
        options.random = std::move(random);
        options.copy = [] { return AiChannelCopy(false); };
        options.usage = usage;
        // The hooks do no work beyond counting, so a test can check that an action ran and how
        // often.
        options.signIn = [this](QWidget *) -> QCoro::Task<void> {
            ++signIns;
            co_return;
        };
        options.endSession = [this]() -> QCoro::Task<void> {
            ++endedSessions;
            co_return;
        };
        transport = std::make_shared<TavrinAiTransport>(std::move(options));
    }

    // Starts a run and returns at once; the outcome fills in while the event loop turns. Used
    // where the test has to act in the middle of a run, for example to advance the clock or
    // cancel.
    std::shared_ptr<Outcome> start(AiCall call = {QStringLiteral("draft"), QJsonObject{{QStringLiteral("points"), "a"}}})
    {
        auto out = std::make_shared<Outcome>();
        startDetached(collect(transport, std::move(call), out));
        return out;
    }
    // For runs that end without help from the fake clock.
    std::shared_ptr<Outcome> runToEnd(AiCall call = {QStringLiteral("draft"), QJsonObject{{QStringLiteral("points"), "a"}}})
    {
        auto out = start(std::move(call));
        // Gives up after 2000 rounds of 5 ms, about 10 s. The outcome is then returned unfinished,
        // so callers check finished or the code they expect.
        for (int i = 0; i < 2000 && !out->finished; ++i)
            QTest::qWait(5);
        return out;
    }
    // Sets what the AI route streams; call it before the run starts. The writer is kept by value
    // and runs afresh for each request.
    void stream(std::function<void(PeerStreamWriter &)> writer)
    {
        addon.signedRoute(TavrinAiTransport::kAiPath, [writer](const PeerRequest &) { return PeerReply::eventStream(writer); });
    }
    AiChannelState state() { return syncWait(transport->state()); }
};

} // namespace

// Two kinds of time meet in these tests. Network traffic runs in real time through the event loop,
// so it is awaited with QTRY checks and short pauses; the transport's limits run on the fake clock
// and pass when a test advances it. A test therefore waits until the run has reached the point of
// interest and advances the clock afterwards.
class TestAiGateway : public QObject {
    Q_OBJECT

private slots:
    // A whole answer: deltas in order (empty and non-delta events ignored), "done" counts the
    // run with its charged credits, and the body is {"v":1,"task":…,"input":…} in that order.
    void streamedAnswer()
    {
        World world;
        world.stream([](PeerStreamWriter &w) {
            w.writeEvent("{}", "meta");
            w.writeEvent("{\"text\":\"Hel\"}", "delta");
            w.writeEvent("{\"text\":\"\"}", "delta");
            // An event without a name is not a delta, even though its data has a text.
            w.writeEvent("{\"text\":\"ignored\"}");
            w.writeEvent("{\"text\":\"lo\"}", "delta");
            // The charge of 3 decides the credits counted; the token numbers beside it would
            // matter only without a charge.
            w.writeEvent("{\"credits\":{\"charged\":3},\"usage\":{\"in\":900,\"out\":\"50\"}}", "done");
        });
        const auto out = world.runToEnd();
        QVERIFY(out->finished);
        QCOMPARE(out->code, QString());
        QCOMPARE(out->chunks, (QStringList{"Hel", "lo"}));
        const PeerRequest request = world.addon.peer().lastRequest();
        // Compared byte by byte, so the order of the keys is part of the check.
        QCOMPARE(request.body, QByteArray("{\"v\":1,\"task\":\"draft\",\"input\":{\"points\":\"a\"}}"));
        QVERIFY(!request.header("x-tavrin-request-id").isEmpty());
        QCOMPARE(world.usage->read().requests, 1);
        QCOMPARE(world.usage->read().credits, 3);
        QVERIFY(world.state().ready);
    }

    // Failures inside the answer: the code and message each ending gives.
    void streamFailures_data()
    {
        QTest::addColumn<QByteArrayList>("events"); // "name|data"
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        const AiChannelCopy en(false);
        QTest::newRow("ends without done") << QByteArrayList{"delta|{\"text\":\"a\"}"} << QStringList{"a"}
                                           << "connection_closed" << en.messageFor("connection_closed");
        // Without a code the failure becomes "internal_error", but the service's own message is
        // kept, with its outer spaces removed.
        QTest::newRow("error with message only") << QByteArrayList{"error|{\"message\":\" Quota gone \"}"} << QStringList{}
                                                 << "internal_error" << "Quota gone";
        // The data is an array and not an object, so it holds neither a code nor a message and
        // both fall back.
        QTest::newRow("error with neither") << QByteArrayList{"error|[]"} << QStringList{} << "internal_error"
                                            << en.messageFor("internal_error");
        // The service's message repeats the device's secret. Just that part is replaced by the
        // placeholder; the word before it stays.
        QTest::newRow("error naming the secret") << QByteArrayList{"error|{\"code\":\"bad_input\",\"message\":\"key " + kGatewaySecret.toUtf8() + "\"}"}
                                                 << QStringList{} << "bad_input" << "key " + kHiddenPlaceholder;
        // The code arrives inside a 200 answer and still counts as a verdict on the device, just
        // as it would in an error answer.
        QTest::newRow("verdict in the stream") << QByteArrayList{"error|{\"code\":\"device_revoked\"}"} << QStringList{}
                                               << "device_revoked" << en.messageFor("device_revoked");
    }

    void streamFailures()
    {
        QFETCH(QByteArrayList, events);
        World world;
        world.stream([events](PeerStreamWriter &w) {
            for (const QByteArray &event : events) {
                // Splits at the first bar, so later ones stay in the data. "delta|{…}" has its bar
                // at 5: the name is the 5 characters before it and the data starts at 6.
                const qsizetype bar = event.indexOf('|');
                w.writeEvent(event.mid(bar + 1), event.left(bar));
            }
        });
        const auto out = world.runToEnd();
        QVERIFY(out->finished);
        QTEST(out->chunks, "chunks");
        QTEST(out->code, "code");
        QTEST(out->message, "message");
        // Only a verdict code leaves the channel waiting for a sign-in.
        QCOMPARE(world.state().ready, out->code != "device_revoked");
        // A revoked device is signed out of the account too, once, as every page shows it.
        QTRY_COMPARE(world.endedSessions, out->code == "device_revoked" ? 1 : 0);
        // None of these streams reaches "done", and a run is counted there, so the month's counter
        // stays at zero.
        QCOMPARE(world.usage->read().requests, 0);
    }

    // A failure none of the steps expects (here the random source gives out while the request
    // is signed) ends the run as "internal_error" with its message, not as a bare exception.
    void unexpectedFailureIsAnInternalError()
    {
        // The source throws a plain std::runtime_error, which collect() does not catch. That the
        // run finishes at all shows the transport turned it into its own exception type.
        World world(true, {}, [](int) -> QByteArray { throw std::runtime_error("no entropy"); });
        const auto out = world.runToEnd();
        QVERIFY(out->finished);
        QCOMPARE(out->code, QStringLiteral("internal_error"));
        QCOMPARE(out->message, AiChannelCopy(false).messageFor(QStringLiteral("internal_error")));
        QVERIFY(out->chunks.isEmpty());
    }

    // No delta within 60 s of the answer (meta and empty deltas do not count), or none within
    // 30 s of the last one, ends the run with its time-out.
    void answerTimeLimits()
    {
        // The first round sends no delta with text and meets the first-answer limit; the second
        // sends "x" and meets the shorter limit between deltas.
        for (const bool afterFirst : {false, true}) {
            World world;
            world.stream([afterFirst](PeerStreamWriter &w) {
                w.writeEvent("{}", "meta");
                w.writeEvent("{\"text\":\"\"}", "delta");
                if (afterFirst)
                    w.writeEvent("{\"text\":\"x\"}", "delta");
                // Holds the answer open, so neither "done" nor a closed connection can end the run
                // before the clock does.
                w.waitForRelease();
            });
            const auto out = world.start();
            // Makes sure that the request, and in the second round its delta, has arrived before
            // the clock moves. Advancing earlier could pass the time before the limit being tested
            // has started.
            QTRY_COMPARE(out->chunks.size(), afterFirst ? 1 : 0);
            QTRY_COMPARE(world.addon.peer().requestCount(), 1);
            // A short real pause lets the transport read what was sent and begin waiting on the
            // fake clock.
            QTest::qWait(50);
            // One millisecond short of the limit the run must go on, and the next one must end it:
            // 59,999 + 1 ms for the first answer, 29,999 + 1 ms after a delta.
            world.clock.advance(afterFirst ? TavrinAiTransport::kIdleMs - 1 : TavrinAiTransport::kFirstAnswerMs - 1);
            QTest::qWait(20);
            QVERIFY(!out->finished);
            world.clock.advance(1);
            QTRY_VERIFY(out->finished);
            QCOMPARE(out->code, afterFirst ? QString("idle_timeout") : QString("first_delta_timeout"));
            // Lets the handler that is still holding the answer open return before the service is
            // destroyed.
            world.addon.peer().release();
            // A broken answer says nothing about the network.
            QVERIFY(world.state().ready);
        }
    }

    // A service that takes the request and never answers its status ends the same way.
    void statusWaitIsBounded()
    {
        World world;
        world.addon.signedRoute(TavrinAiTransport::kAiPath, [](const PeerRequest &) {
            PeerReply reply = PeerReply::json("{}");
            // Ten real minutes, far beyond the length of the test, so the fake clock's limit is
            // what ends the run.
            reply.delayMs = 600'000;
            return reply;
        });
        const auto out = world.start();
        QTRY_COMPARE(world.addon.peer().requestCount(), 1);
        QTest::qWait(50);
        world.clock.advance(TavrinAiTransport::kFirstAnswerMs);
        QTRY_VERIFY(out->finished);
        QCOMPARE(out->code, QString("first_delta_timeout"));
        // A time-out is final: the request is not sent a second time.
        QCOMPARE(world.addon.peer().requestCount(), 1);
    }

    // Error answers: the code from the body or the status, and which ones are tried again (a
    // 401 may only refuse a used nonce: a freshly signed request confirms it).
    void errorAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("readyAfter");
        QTest::addColumn<int>("requests");
        // The first 401 leads to one freshly signed attempt and the second is believed, so two
        // requests arrive and the channel is no longer ready.
        QTest::newRow("401 empty") << 401 << QByteArray() << "unauthorized" << false << 2;
        // The body is not JSON, so the code comes from the status.
        QTest::newRow("503") << 503 << QByteArray("oops") << "upstream_error" << true << 1;
        // A status without a code of its own falls back to "http_error".
        QTest::newRow("418") << 418 << QByteArray() << "http_error" << true << 1;
        // A code in the body goes before the one for the status, and the spaces around it are
        // removed.
        QTest::newRow("coded body") << 400 << QByteArray("{\"code\":\" input_too_large \"}") << "input_too_large" << true << 1;
    }

    void errorAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        World world;
        world.addon.signedRoute(TavrinAiTransport::kAiPath, [status, body](const PeerRequest &) { return PeerReply::json(body, status); });
        const auto out = world.runToEnd();
        QTEST(out->code, "code");
        QCOMPARE(out->message, AiChannelCopy(false).messageFor(out->code));
        QTEST(world.addon.peer().requestCount(), "requests");
        // A 401 that held when signed afresh is the service's refusal: the account ends, once.
        drainEvents();
        // The events are drained first so that a late call to the hook is counted too; otherwise
        // the expected 0 could pass too early.
        QCOMPARE(world.endedSessions, status == 401 ? 1 : 0);
        const AiChannelState state = world.state();
        QTEST(state.ready, "readyAfter");
        // Of the rows above, the 401 is the one that gets here. Its action leads to the sign-in
        // hook.
        if (!state.ready) {
            QCOMPARE(state.statusLabel, QString("Sign-in required"));
            QVERIFY(state.action);
            // An empty result means that the action has nothing to report; a failed one gives a
            // message to show.
            QCOMPARE(syncWait(state.action->run(nullptr)), std::nullopt);
            QCOMPARE(world.signIns, 1);
        }
    }

    // A 429 waits its retry-after (clamped to 3 s) and retries once with the same request id;
    // "already_settled" retries at once with a new one; the second answer is final.
    void retries()
    {
        {
            // Retry-After asks for 10 s and is cut to 3 s: after 2999 ms there is still one
            // request, and the next millisecond releases the second.
            World world;
            auto count = std::make_shared<std::atomic<int>>(0);
            world.addon.signedRoute(TavrinAiTransport::kAiPath, [count](const PeerRequest &) {
                PeerReply reply = PeerReply::json("{}", 429);
                reply.headers.append(std::pair<QByteArray, QByteArray>("Retry-After", "10"));
                ++*count;
                return reply;
            });
            const auto out = world.start();
            QTRY_COMPARE(count->load(), 1);
            // Gives the transport time to read the 429 and start its wait. Advancing before that
            // would not count towards the wait.
            QTest::qWait(50);
            world.clock.advance(2999);
            QTest::qWait(50);
            QCOMPARE(count->load(), 1);
            // Brought up to the advanced clock before the last millisecond, because that step
            // sends the retry and the service checks it against its own time.
            world.addon.setNowSeconds(world.clock.nowMs() / 1000);
            world.clock.advance(1);
            QTRY_VERIFY(out->finished);
            QCOMPARE(out->code, QString("rate_limited"));
            const auto requests = world.addon.peer().requests();
            QCOMPARE(requests.size(), 2);
            QCOMPARE(requests[0].header("x-tavrin-request-id"), requests[1].header("x-tavrin-request-id"));
        }
        {
            // The clock is not advanced in this part, so a retry that waited on it would leave the
            // run unfinished.
            World world;
            auto count = std::make_shared<std::atomic<int>>(0);
            world.addon.signedRoute(TavrinAiTransport::kAiPath, [count](const PeerRequest &) {
                return ++*count == 1 ? PeerReply::json("{\"code\":\"already_settled\"}", 409)
                                     : PeerReply::json("{\"code\":\"already_settled\"}", 409);
            });
            const auto out = world.runToEnd();
            QCOMPARE(out->code, QString("already_settled"));
            const auto requests = world.addon.peer().requests();
            QCOMPARE(requests.size(), 2);
            QVERIFY(requests[0].header("x-tavrin-request-id") != requests[1].header("x-tavrin-request-id"));
        }
        // The wait is kept between 1 s and 3 s: a missing header and "0" both give 1000 ms, and "
        // 2 " is read as 2 s despite its spaces.
        QCOMPARE(TavrinAiTransport::retryAfterMs({}), 1000);
        QCOMPARE(TavrinAiTransport::retryAfterMs({{"retry-after", "0"}}), 1000);
        QCOMPARE(TavrinAiTransport::retryAfterMs({{"retry-after", " 2 "}}), 2000);
    }

    // No answer at all, twice: "network", and the channel stays offline (also for a new
    // transport reading the preference) until a check succeeds or ten minutes pass.
    void networkFailureKeepsTheChannelOffline()
    {
        // Nothing listens on this port, so connecting fails at once and no status ever arrives,
        // unlike an error answer from the service.
        World world(true, QStringLiteral("https://127.0.0.1:%1").arg(closedLocalPort()));
        const auto out = world.runToEnd();
        QCOMPARE(out->code, QString("network"));
        AiChannelState state = world.state();
        QVERIFY(!state.ready);
        QCOMPARE(state.statusLabel, QString("Offline"));
        // The failure is kept in the preferences and not just in memory, which is how another
        // transport learns of it.
        QVERIFY(world.prefs->getInt(TavrinAiTransport::kNetworkFailureKey));
        // The retry asks the (unreachable) service and stays offline.
        QCOMPARE(syncWait(state.action->run(nullptr)),
                 std::optional<QString>("Still offline — try again later, or choose your own AI under Settings → AI"));
        // The window ends exactly at its length: one millisecond before, the channel is still
        // offline; at the full ten minutes it is ready again, without any request. The clock stood
        // still until here, so the failed check above did not move the start.
        world.clock.advance(TavrinAiTransport::kOfflineWindowMs - 1);
        QVERIFY(!world.state().ready);
        world.clock.advance(1);
        QVERIFY(world.state().ready);
    }

    // A successful channel check forgets the verdict; a missing identity is a verdict too.
    void channelCheck()
    {
        // The device's store is empty at first, so the run ends before a request is made, as the
        // count of zero below confirms.
        World world(false);
        const auto out = world.runToEnd();
        QCOMPARE(out->code, QString("storage_unavailable"));
        QCOMPARE(world.state().statusLabel, QString("Credentials unavailable"));
        QCOMPARE(world.addon.peer().requestCount(), 0);
        // Stored after the failed run, to show that the transport reads the identity again and
        // does not hold on to the earlier miss.
        syncWait(world.secrets->write(DeviceIdentityStore::kIdKey, QStringLiteral("dev-1")));
        syncWait(world.secrets->write(DeviceIdentityStore::kSecretKey, kGatewaySecret));
        world.addon.signedRoute(TavrinAiTransport::kDeviceCheckPath, [](const PeerRequest &) { return PeerReply::json("{\"ok\":true}"); });
        // The check succeeds with the new identity, and this is what clears the verdict; no
        // further run is needed.
        QVERIFY(syncWait(world.transport->refreshChannel()));
        QVERIFY(world.state().ready);
        QCOMPARE(world.transport->serverVerdict(), std::nullopt);
    }

    // Cancelling while the service has not answered aborts the exchange; the run ends without
    // an error.
    void cancelWhileWaiting()
    {
        World world;
        // The answer starts but its body is held back until release(), so the run is still waiting
        // when the token is cancelled.
        world.addon.signedRoute(TavrinAiTransport::kAiPath, [](const PeerRequest &) { return PeerReply::stalledBody(200, "text/event-stream"); });
        CancelToken cancel;
        // The call gets a copy of the token, yet cancelling the test's own reaches the run: copies
        // share one state.
        const auto out = world.start({QStringLiteral("draft"), {}, cancel});
        QTRY_COMPARE(world.addon.peer().requestCount(), 1);
        cancel.cancel();
        QTRY_VERIFY(out->finished);
        // Cancelling ends the stream like a normal end, without an exception, so no code is left.
        QCOMPARE(out->code, QString());
        QVERIFY(out->chunks.isEmpty());
        world.addon.peer().release();
        // A cancelled run says nothing about the service or the network, so neither a verdict nor
        // an offline mark remains.
        QVERIFY(world.state().ready);
    }

    // The usage answer and the month's counters.
    void usage_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("entries"); // -1: refused
        // Numbers are read leniently: "3" as text counts as 3, and the fractional entry count does
        // not spoil the answer.
        const QString totals = "\"totals\":{\"granted\":10,\"used\":\"3\",\"voids\":0,\"entries\":2.7}";
        // Four items go in and two come out: the one with an empty kind and the bare number 7 are
        // dropped without refusing the rest.
        QTest::newRow("good") << "{\"v\":1,\"usage\":{" + totals + ",\"items\":[{\"kind\":\"grant\",\"status\":\"settled\",\"credits\":5,\"ts\":1700000000},"
                                                                     "{\"kind\":\"charge\",\"status\":\"void\",\"credits\":\"2\",\"ts\":\"2024-01-02T03:04:05Z\",\"task\":\"draft\"},"
                                                                     "{\"kind\":\"\",\"status\":\"x\",\"credits\":1},7]}}"
                              << 2;
        QTest::newRow("version 2") << "{\"v\":2,\"usage\":{" + totals + ",\"items\":[]}}" << -1;
        QTest::newRow("no totals") << "{\"v\":1,\"usage\":{\"items\":[]}}" << -1;
        // A total that cannot be read as a number refuses the whole answer, unlike a malformed
        // item, which is just left out.
        QTest::newRow("totals not integers") << "{\"v\":1,\"usage\":{\"totals\":{\"granted\":\"x\",\"used\":1,\"voids\":1,\"entries\":1},\"items\":[]}}" << -1;
        // A time too large for a date refuses the whole answer too, even though the rest of the
        // item is valid.
        QTest::newRow("time out of range") << "{\"v\":1,\"usage\":{" + totals + ",\"items\":[{\"kind\":\"k\",\"status\":\"s\",\"credits\":1,\"ts\":1e300}]}}" << -1;
        QTest::newRow("not json") << "<html>" << -1;
    }

    void usage()
    {
        QFETCH(QString, answer);
        QFETCH(int, entries);
        const auto info = parseUsageInfo(answer);
        QCOMPARE(info ? int(info->entries.size()) : -1, entries);
        if (entries == 2) {
            // The service gives seconds and the entry holds a date: 1,700,000,000 s become
            // 1,700,000,000,000 ms.
            QCOMPARE(info->entries[0].time->toMSecsSinceEpoch(), 1'700'000'000'000);
            QCOMPARE(info->entries[1].credits, 2);
            QCOMPARE(info->entries[1].task, QString("draft"));
            QCOMPARE(info->totals, (UsageTotals{10, 3, 0}));
        }
    }

    void usageCounters()
    {
        auto prefs = std::make_shared<MemoryPreferenceBackend>();
        // Noon on the last day of January, so that two days later falls in the next month.
        FakeClock clock(QDateTime(QDate(2026, 1, 31), QTime(12, 0)).toMSecsSinceEpoch());
        AiUsageCounters counters(prefs, clock);
        // The arguments are the charged credits and the two token counts. The charge is an
        // optional, so 0 is a real charge and the 1000 tokens are not converted.
        counters.noteRun(0, 500, 500);                    // charged wins, even 0
        counters.noteRun(std::nullopt, 150, std::nullopt); // ceil(150 / 100)
        counters.noteRun(std::nullopt, 0, 0);              // tokens given but none: 1
        counters.noteRun(std::nullopt, std::nullopt, std::nullopt);
        // Four runs and 0 + 2 + 1 + 0 = 3 credits. The last run gave neither a charge nor tokens,
        // so it counts as a run without credits.
        QCOMPARE(counters.read(), (UsageCounters{"2026-01", 4, 3}));
        clock.advance(2LL * 24 * 3600 * 1000);
        // The new month reads as zero before anything is noted in it; the January numbers are not
        // carried over.
        QCOMPARE(counters.read(), (UsageCounters{"2026-02", 0, 0}));
        counters.noteRun(7, std::nullopt, std::nullopt);
        // A second object on the same store sees the run, so the counters are written out by
        // noteRun() itself.
        QCOMPARE(AiUsageCounters(prefs, clock).read(), (UsageCounters{"2026-02", 1, 7}));
    }

    // The preference older versions saved: read once at start; the switch back applies later.
    void channelSettings()
    {
        auto prefs = std::make_shared<MemoryPreferenceBackend>();
        prefs->setBool(AiChannelSettings::kPreferByokKey, true);
        AiChannelSettings settings(prefs);
        settings.load();
        // launchPreferByok() keeps the value that load() found, while preferByok() follows later
        // changes. The difference between them marks a switch that waits for a restart.
        QVERIFY(settings.preferByok() && settings.launchPreferByok());
        settings.setPreferByok(false);
        QVERIFY(!settings.preferByok() && settings.launchPreferByok());
        QCOMPARE(prefs->getBool(AiChannelSettings::kPreferByokKey), false);
        settings.noteRegistered(false);
        // The first decision stands for the whole run, so this later true is ignored.
        settings.noteRegistered(true);
        QCOMPARE(settings.registeredManaged(), false);
        // The script and region do not matter: a Traditional Chinese locale also gets the Chinese
        // texts.
        QCOMPARE(AiChannelCopy::forLocale(QLocale("zh_Hant_TW")).isChinese(), true);
        // An unknown code gets the text for "internal_error", so a new code from the service still
        // has a message to show.
        QCOMPARE(AiChannelCopy::forLocale(QLocale("en_GB")).messageFor("nonsense"), AiChannelCopy(false).messageFor("internal_error"));
    }

    // The one-time note about the managed channel on a device with its own AI configured.
    void firstManagedNotice_data()
    {
        QTest::addColumn<bool>("managed");
        QTest::addColumn<QString>("settings");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("shows");
        // Complete settings: an address and a model. The note needs these, a key, the managed
        // channel and no own-key choice, and each row below takes away one of them.
        const QString own = "{\"baseUrl\":\"https://ai.example\",\"model\":\"m1\"}";
        QTest::newRow("own AI configured") << true << own << "sk-1" << "" << true;
        QTest::newRow("not managed") << false << own << "sk-1" << "" << false;
        QTest::newRow("blank key") << true << own << "  " << "" << false;
        QTest::newRow("blank model") << true << "{\"baseUrl\":\"https://ai.example\",\"model\":\" \"}" << "sk-1" << "" << false;
        QTest::newRow("undecodable settings") << true << "{nope" << "sk-1" << "" << false;
        // Everything else is in place, but the user has already chosen the own key, so the note
        // has nothing to tell.
        QTest::newRow("own key picked") << true << own << "sk-1" << "byok" << false;
    }

    void firstManagedNotice()
    {
        QFETCH(bool, managed);
        QFETCH(QString, settings);
        QFETCH(QString, key);
        QFETCH(QString, source);
        auto prefs = std::make_shared<MemoryPreferenceBackend>();
        auto secrets = std::make_shared<MemorySecureStore>();
        prefs->setString("tm_ai_settings", settings);
        // An empty source leaves the preference unset instead of storing an empty string.
        if (!source.isEmpty())
            prefs->setString("tm_ai_source", source);
        syncWait(secrets->write("ai_api_key", key));
        FirstManagedNotice notice(prefs, PlatformSecretStore(secrets));
        syncWait(notice.evaluate(managed));
        QTEST(notice.showThisRun(), "shows");
        if (notice.showThisRun()) {
            // markShown() leaves a mark in the preferences for later runs, while hideForRun()
            // closes the note in this one.
            notice.markShown();
            notice.hideForRun();
            // A new object on the same stores stands for the next start of the app. The conditions
            // still hold, so it is the stored mark that keeps the note away.
            FirstManagedNotice later(prefs, PlatformSecretStore(secrets));
            syncWait(later.evaluate(true));
            QVERIFY(!later.showThisRun());
        }
        else
            QVERIFY(!prefs->contains(FirstManagedNotice::kShownKey));
    }
};

LETTRA_TEST_GUILESS_MAIN(tst_ai_gateway, TestAiGateway)
#include "tst_ai_gateway.moc"
