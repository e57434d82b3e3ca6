// The own-key client, the AI service and the run holder against a fake AI provider on
// 127.0.0.1 (tests/support/fake_ai_provider) and a fake extension transport. Time-outs run on
// a FakeClock.
#include "ai_metatypes.h"
#include "core/storage/ai_api_key_store.h"
#include "core/storage/prefs_store.h"
#include "features/ai/ai_client.h"
#include "features/ai/ai_http_errors.h"
#include "features/ai/ai_run.h"
#include "features/ai/ai_service.h"
#include "features/ai/ai_settings.h"
#include "features/ai/tolvo_ai_transport.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/async/wait.h"
#include "platform/stores/preference_backend.h"
#include "platform/stores/secure_store.h"
#include "support/fake_ai_provider.h"
#include "support/lettra_test_main.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <mutex>

namespace {

// configure() stores this key by default, wire() expects it in a header, and failures() searches
// error texts and log lines for it, so it must be a string that cannot turn up there by chance.
const QString apiKey = QStringLiteral("test-secret-key-0123456789");

// What a stream delivered.
struct Outcome {
    // One entry per delta event, so its size shows how the answer was cut up, not just what it
    // said.
    QStringList pieces;
    int errorEvents = 0;
    bool ended = false;
    QString text;
    // Null when the text future gave a value; otherwise the exception it threw, kept whole so that
    // failureAs() can test its type.
    std::exception_ptr failure;
    bool truncated = false;
    // Set last by the watcher, after the text and the truncated flag. The delta stream sets ended
    // on its own, so either may come first and settle() waits for both.
    bool settled = false;
};

// Listens to the deltas and starts a coroutine that waits for the final text. The subscription
// goes into the caller's variable, so its lifetime is the test's. The callbacks and the coroutine
// share ownership of the outcome, which therefore outlives whichever of them finishes first.
std::shared_ptr<Outcome> observe(AiStream stream, Subscription &sub)
{
    auto outcome = std::make_shared<Outcome>();
    sub = stream.deltas.listen([outcome](const QString &piece) { outcome->pieces << piece; },
                               [outcome](std::exception_ptr) { ++outcome->errorEvents; },
                               [outcome] { outcome->ended = true; });
    // The stream and outcome are parameters, not captures: parameters are copied into the
    // coroutine frame, while captures would live in this lambda object, which is gone once
    // observe() returns and the coroutine is still suspended.
    auto watch = [](AiStream s, std::shared_ptr<Outcome> o) -> QCoro::Task<void> {
        try {
            auto text = s.text.future();
            o->text = co_await text;
        } catch (...) {
            o->failure = std::current_exception();
        }
        // Awaited even when the text failed, because limitStops() expects both an exception and a
        // true flag. A stream without the flag leaves truncated false. A flag that is not
        // completed keeps settled false, and settle() then runs into its time limit.
        if (s.truncated) {
            auto flag = s.truncated->future();
            o->truncated = co_await flag;
        }
        o->settled = true;
    };
    startDetached(watch(stream, outcome));
    return outcome;
}

// Pumps the event loop until the text is settled and the deltas have ended. It measures real time,
// so a World clock that stands still does not block it. A time-out gives false and does not fail
// the test by itself, so callers wrap it in QVERIFY.
bool settle(const std::shared_ptr<Outcome> &outcome, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!(outcome->settled && outcome->ended) && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Tested again instead of looking at the timer, so a stream that finishes during the last pass
    // still counts.
    return outcome->settled && outcome->ended;
}

// Rethrows the stored failure to find its type. On a match the exception is copied into holder and
// the result points into it, so it is valid only while holder lives and is not refilled. No
// failure, or one of another type, gives null.
template<typename E>
const E *failureAs(const std::shared_ptr<Outcome> &outcome, std::optional<E> &holder)
{
    try {
        if (outcome->failure)
            std::rethrow_exception(outcome->failure);
    } catch (const E &error) {
        holder.emplace(error);
        return &*holder;
    } catch (...) {
    }
    return nullptr;
}

AiChannelState channelState(bool ready, const QString &message)
{
    AiChannelState state;
    state.ready = ready;
    state.message = message;
    return state;
}

// An extension transport with a scripted state and scripted chunks.
class FakeTransport : public AiTransport {
public:
    AiChannelState channel = channelState(true, QStringLiteral("ok"));
    bool stateFails = false;
    QStringList chunks;
    std::optional<QString> failWith; // after the chunks
    // Filled when run() is called, before any chunk is asked for, so an empty list proves the
    // service did not choose this transport.
    QList<AiCall> calls;
    // Shared with the generators, so one that outlives the transport can still count itself down.
    std::shared_ptr<int> generatorsAlive = std::make_shared<int>(0);

    // An ordinary function, not a coroutine: it records the call at once and gives the generator
    // copies. Changing chunks or failWith afterwards affects later runs only.
    QCoro::AsyncGenerator<QString> run(AiCall call) override
    {
        calls << call;
        return generate(chunks, failWith, generatorsAlive);
    }
    QCoro::Task<AiChannelState> state() override
    {
        // The co_return below makes this a coroutine, so the exception is kept in the task and
        // reaches whoever awaits it, not the caller of state().
        if (stateFails)
            throw std::runtime_error("channel down");
        co_return channel;
    }
    QString sourceLabel() const override { return QStringLiteral("Tavrin AI"); }
    QString channelLabel() const override { return QStringLiteral("managed"); }

private:
    // Static and with by-value parameters, so the suspended frame owns what it reads and does not
    // depend on the transport object.
    static QCoro::AsyncGenerator<QString> generate(QStringList chunks, std::optional<QString> failWith,
                                                   std::shared_ptr<int> alive)
    {
        // Counts through a destructor so that the number drops on a normal end, on the throw
        // below, and when a suspended generator is destroyed. The last case is what
        // managedCancel() waits for.
        struct Count {
            std::shared_ptr<int> alive;
            explicit Count(std::shared_ptr<int> a) : alive(std::move(a)) { ++*alive; }
            ~Count() { --*alive; }
        } count(alive);
        for (const QString &chunk : chunks) {
            // Sleeps on the system clock, not on World's FakeClock, so chunks arrive without a
            // test advancing time. The pause before each chunk also gives a cancel a place to
            // land.
            auto pausing = Clock::system().sleep(1);
            co_await pausing;
            QString value = chunk;
            co_yield value;
        }
        // Thrown only after the chunks have gone out, so a failing run has already delivered its
        // text.
        if (failWith)
            throw AiTransportException(*failWith);
    }
};

// A service over memory stores; the key and settings as a test sets them.
struct World {
    std::shared_ptr<MemoryPreferenceBackend> backend = std::make_shared<MemoryPreferenceBackend>();
    std::shared_ptr<PrefsStore> prefs = std::make_shared<PrefsStore>(backend);
    std::shared_ptr<SecureStore> secure = std::make_shared<MemorySecureStore>();
    // Declared before the counter and the service that are built with it, so it is destroyed after
    // them.
    FakeClock clock;
    // Stays null unless the test asks for a transport; the service is then built without an
    // extension and uses the own key.
    std::shared_ptr<FakeTransport> transport;
    std::shared_ptr<AiUsageCounter> usage;
    std::shared_ptr<AiService> service;

    explicit World(bool withTransport = false, std::shared_ptr<SecureStore> store = nullptr)
    {
        // Must come before the copy below: the key store's lambda keeps the store it captured, and
        // a later change of the member would not reach it.
        if (store)
            secure = store;
        if (withTransport)
            transport = std::make_shared<FakeTransport>();
        // A local copy lets the lambda own the store without holding a pointer to this World.
        auto secureStore = secure;
        auto settings = std::make_shared<AiSettingsStore>(
            prefs, std::make_shared<AiApiKeyStore>([secureStore] { return secureStore; }));
        // The service gets this same counter, so a test can read from it what the service
        // recorded.
        usage = std::make_shared<AiUsageCounter>(prefs, clock);
        service = std::make_shared<AiService>(settings, usage, transport, clock);
    }
    // Writes the settings through the preferences as encoded JSON, and may be called again on the
    // same World to point it elsewhere. An empty key means nothing is written: it does not delete
    // a key stored earlier, and it leaves a failing store untouched.
    void configure(AiApiFormat format, const QString &base, const QString &key = apiKey)
    {
        AiSettings settings;
        settings.apiFormat = format;
        settings.baseUrl = base;
        settings.model = QStringLiteral("m-1");
        syncWait(prefs->setAiSettingsJson(QString::fromUtf8(AiSettingsCodec::encode(settings).toJson())));
        if (!key.isEmpty())
            syncWait(secure->write(AiApiKeyStore::entryKey, key));
    }
    // Returns when the service has decided to start or refuse. The stream in the result may still
    // be running, which is why tests go on to observe() it.
    AiStart start(QCoro::Task<AiStart> &&task) { return syncWait(std::move(task)); }
};

// Keeps the headers that differ between the formats, in lower case, and drops what the HTTP stack
// adds. Duplicates stay in the list, so a header sent twice makes the comparison in wire() fail.
QStringList keyedHeaders(const PeerRequest &request)
{
    QStringList names;
    for (const auto &[name, value] : request.headers) {
        const QString lower = name.toLower();
        if (lower == "accept" || lower == "authorization" || lower == "x-api-key" || lower == "anthropic-version")
            names << lower;
    }
    return names;
}

// Collects every debug line while alive.
struct LogCapture {
    // Static because a Qt message handler is a plain function pointer, so its lambda cannot
    // capture anything. Two captures alive at once would therefore share and clear the same list.
    static inline std::mutex mutex;
    static inline QStringList lines;
    QtMessageHandler previous;
    LogCapture()
    {
        lines.clear();
        previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
            // Qt calls the handler on whichever thread logs, so appending needs the lock.
            std::lock_guard lock(mutex);
            lines << text;
        });
    }
    // Puts the earlier handler back. Until then messages go only into the list and do not reach
    // the test output.
    ~LogCapture() { qInstallMessageHandler(previous); }
};

} // namespace

// Each test builds its own World, so settings, keys and usage counts do not carry over. Only
// LogCapture's lines are static, and they are cleared when a capture starts.
class TestAiClient : public QObject {
    Q_OBJECT

private slots:
    // The endpoint table on the wire, with the headers' order, the raw body and the task's
    // sampling settings.
    void wire_data()
    {
        QTest::addColumn<AiApiFormat>("format");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("path");
        const auto o = AiApiFormat::openai;
        const auto n = AiApiFormat::newapi;
        const auto a = AiApiFormat::anthropic;
        // For openai the base is taken as given: a trailing slash is dropped and
        // "/chat/completions" added, with no "/v1" supplied when it is missing.
        QTest::newRow("openai /v1/") << o << "/v1/" << "/v1/chat/completions";
        QTest::newRow("openai /v1") << o << "/v1" << "/v1/chat/completions";
        QTest::newRow("openai none") << o << "" << "/chat/completions";
        QTest::newRow("openai /V1") << o << "/V1" << "/V1/chat/completions";
        // newapi supplies a missing "/v1" but accepts one in either case, so "/V1" is not doubled.
        QTest::newRow("newapi none") << n << "" << "/v1/chat/completions";
        QTest::newRow("newapi /V1") << n << "/V1" << "/V1/chat/completions";
        QTest::newRow("anthropic /v1/") << a << "/v1/" << "/v1/messages";
        QTest::newRow("anthropic none") << a << "" << "/v1/messages";
        // For anthropic only a lower-case "/v1" counts as present, so "/V1" gets a second one.
        QTest::newRow("anthropic /V1") << a << "/V1" << "/V1/v1/messages";
    }
    void wire()
    {
        QFETCH(AiApiFormat, format);
        QFETCH(QString, suffix);
        FakeAiProvider fake;
        // The fallback answers on whatever path is asked, so a wrong path shows up in the path
        // comparison and not as a failed stream. Anthropic rows get OpenAI events too: this test
        // needs the stream to end, not to give text.
        fake.peer.setFallback([](const PeerRequest &) { return FakeAiProvider::streamed(FakeAiProvider::openAiEvents({"ok"})); });
        World world;
        world.configure(format, fake.peer.baseUrl() + suffix);
        Subscription sub;
        const AiStart started = world.start(world.service->review(QStringLiteral("主题"), QStringLiteral("正文"), 1));
        QVERIFY(started.started);
        QVERIFY(settle(observe(started.stream, sub)));
        QCOMPARE(fake.peer.requestCount(), 1);
        const PeerRequest request = fake.peer.lastRequest();
        QCOMPARE(request.method, "POST");
        QTEST(request.path, "path");
        const QStringList expectedHeaders = format == AiApiFormat::anthropic
            ? QStringList{"accept", "x-api-key", "anthropic-version"}
            : QStringList{"accept", "authorization"};
        // The provider's header order is checked on its own; the HTTP stack may reorder fields.
        QStringList sent = keyedHeaders(request);
        sent.sort();
        QStringList wanted = expectedHeaders;
        wanted.sort();
        QCOMPARE(sent, wanted);
        QCOMPARE(request.header(format == AiApiFormat::anthropic ? "x-api-key" : "authorization"),
                 format == AiApiFormat::anthropic ? apiKey : "Bearer " + apiKey);
        QCOMPARE(request.header("content-type"), "application/json");
        // A second provider with the same inputs builds the expected body. The comparison is by
        // bytes, so the order of the fields counts as well as their values.
        const AiProvider provider(format, QStringLiteral("m-1"), fake.peer.baseUrl() + suffix);
        const AiRequest expected{AiPrompts::defaultSystem, AiPrompts::preflightReview(1, "正文", "主题"), 10000, 0.2};
        QCOMPARE(request.body, provider.body(expected).toJson());
        // The comparison above uses the provider's own encoder on both sides and would pass if the
        // order changed in it. This literal pins the order and number format. A QJsonObject would
        // not give it, since it sorts its keys and "max_tokens" would come before "model".
        QVERIFY(request.body.startsWith("{\"model\":\"m-1\",\"max_tokens\":10000,\"temperature\":0.2,\"stream\":true,"));
    }

    void suggestSampling()
    {
        FakeAiProvider fake;
        fake.answerChat(FakeAiProvider::streamed(FakeAiProvider::openAiEvents({"{}"})));
        World world;
        world.configure(AiApiFormat::openai, fake.baseV1());
        Subscription sub;
        const AiStart started = world.start(world.service->suggest({"reply", "none"}, QStringLiteral("mail")));
        QVERIFY(settle(observe(started.stream, sub)));
        const QJsonObject body = fake.peer.lastRequest().json().toObject();
        QCOMPARE(body.value("max_tokens").toInt(), 16384);
        QCOMPARE(body.value("temperature").toDouble(), 0.3);
        // In the OpenAI format the system prompt is the first entry of messages.
        QCOMPARE(body.value("messages").toArray().at(0).toObject().value("content").toString(), AiPrompts::suggestSystem);
        QCOMPARE(world.usage->usedToday(), 1);
    }

    // One answer cut at every byte (inside multi-byte characters, between "\r" and "\n") gives
    // the same pieces and text as one chunk, in both formats.
    void splitAnywhere_data()
    {
        QTest::addColumn<AiApiFormat>("format");
        QTest::newRow("openai") << AiApiFormat::openai;
        QTest::newRow("anthropic") << AiApiFormat::anthropic;
    }
    // Sends one fixed body once for each possible cut and expects the same result each time, so a
    // reader that decodes or splits lines chunk by chunk fails at some offset.
    void splitAnywhere()
    {
        QFETCH(AiApiFormat, format);
        const QStringList pieces{QStringLiteral("你好"), QStringLiteral("，😀"), QStringLiteral(" ok")};
        QByteArray body = format == AiApiFormat::anthropic ? FakeAiProvider::anthropicEvents(pieces)
                                                           : FakeAiProvider::openAiEvents(pieces);
        // With two-byte line ends a cut can fall between them; the reader must not take the halves
        // as two line ends.
        body.replace("\n", "\r\n");
        // The leading line is an event-stream comment and must give no piece. The last event lacks
        // its closing blank line, yet the OpenAI reader is expected to deliver its "!" when the
        // body ends. The Anthropic expectation leaves it out.
        body = ": keep-alive\r\n" + body + "data: {\"choices\":[{\"delta\":{\"content\":\"!\"}}]}"; // no blank line
        FakeAiProvider fake;
        World world;
        world.configure(format, fake.baseV1());
        const QString expected = pieces.join(QString()) + (format == AiApiFormat::openai ? QStringLiteral("!") : QString());
        // Runs from 0 to the full size inclusive, so the cuts with nothing before or nothing after
        // them are covered too.
        for (int cut = 0; cut <= body.size(); ++cut) {
            const PeerReply reply = FakeAiProvider::streamed(body, {cut});
            fake.answerChat(reply);
            fake.answerMessages(reply);
            Subscription sub;
            const AiStart started = world.start(world.service->draft("p", RewriteTone::polish, DraftLength::short_));
            const auto outcome = observe(started.stream, sub);
            QVERIFY(settle(outcome));
            QVERIFY2(!outcome->failure, qPrintable(QString::number(cut)));
            QCOMPARE(outcome->text, expected);
            QCOMPARE(outcome->pieces.join(QString()), expected);
            // OpenAI gives the three pieces and the "!", so 4; Anthropic gives 3. The count shows
            // that a cut neither splits a piece nor adds an empty one, which the joined text alone
            // would hide.
            QCOMPARE(outcome->pieces.size(), format == AiApiFormat::openai ? 4 : 3);
        }
    }

    void failures_data()
    {
        QTest::addColumn<int>("replyStatus");
        QTest::addColumn<QByteArray>("replyBody");
        QTest::addColumn<int>("status"); // -1: none
        QTest::addColumn<QString>("message");
        const QByteArray key = apiKey.toUtf8();
        // The first three rows put the key into the provider's own error text. Only the key
        // becomes "***"; words around it such as "Bearer " or "api_key=" stay readable.
        QTest::newRow("401 key in error.message") << 401 << QByteArray("{\"error\":{\"message\":\"invalid key " + key + "\"}}")
                                                  << 401 << "invalid key ***";
        QTest::newRow("401 bearer") << 401 << QByteArray("{\"error\":{\"message\":\"got Bearer " + key + "\"}}") << 401
                                    << "got Bearer ***";
        QTest::newRow("401 api_key=") << 401 << QByteArray("{\"error\":{\"message\":\"api_key=" + key + "\"}}") << 401
                                      << "api_key=***";
        // A message at the top level is accepted as well as one inside "error".
        QTest::newRow("429 message") << 429 << QByteArray("{\"message\":\"slow down\"}") << 429 << "slow down";
        QTest::newRow("504 html") << 504 << QByteArray("<html>Gateway Timeout</html>") << 504 << "HTTP 504";
        // A readable error message is in this body, but for a 500 the text stays "HTTP 500",
        // unlike the 401 and 429 rows.
        QTest::newRow("500 body unread") << 500 << QByteArray("{\"error\":{\"message\":\"boom\"}}") << 500 << "HTTP 500";
        QTest::newRow("400 empty body") << 400 << QByteArray() << 400 << "HTTP 400";
    }
    void failures()
    {
        QFETCH(int, replyStatus);
        QFETCH(QByteArray, replyBody);
        FakeAiProvider fake;
        // Every row is labelled as JSON, the HTML and empty ones too, so the "HTTP 504" and "HTTP
        // 400" texts come from a body that could not be used, not from its content type.
        fake.answerChat(PeerReply::text(replyBody, replyStatus, "application/json"));
        World world;
        world.configure(AiApiFormat::openai, fake.baseV1());
        Subscription sub;
        LogCapture logs;
        AiRun run;
        const AiStart started = world.start(world.service->draft("p", RewriteTone::polish, DraftLength::short_));
        const auto outcome = observe(started.stream, sub);
        QVERIFY(settle(outcome));
        // An own-key failure is reported twice, once as an error event on the deltas and once
        // through the text future. Managed runs differ; see managedRefusalsAndFailures().
        QCOMPARE(outcome->errorEvents, 1);
        std::optional<AiHttp::AiTransportException> holder;
        const auto *error = failureAs(outcome, holder);
        QVERIFY(error);
        QFETCH(int, status);
        QCOMPARE(error->status(), std::optional<int>(status));
        QTEST(error->message(), "message");
        const QString shown = AiRun::describeError(outcome->failure);
        // With a status the shown text has a prefix: the 429 row gives "AI 返回 429：slow down".
        QCOMPARE(shown, QStringLiteral("AI 返回 %1：%2").arg(status).arg(error->message()));
        QVERIFY(!shown.contains(apiKey));
        QVERIFY(!QString::fromUtf8(error->what()).contains(apiKey));
        // Held while the list is read, since another thread may still log. The mutex is not
        // recursive, so nothing in the loop may log on this thread. Declared after logs, the lock
        // is released before the handler is put back.
        std::lock_guard lock(LogCapture::mutex);
        for (const QString &line : LogCapture::lines)
            QVERIFY2(!line.contains(apiKey), qPrintable(line));
    }

    void redirectNotFollowed()
    {
        FakeAiProvider fake;
        fake.answerChat(PeerReply::redirect(fake.peer.url("/elsewhere").toUtf8(), 301));
        World world;
        world.configure(AiApiFormat::openai, fake.baseV1());
        Subscription sub;
        const auto outcome = observe(world.start(world.service->draft("p", RewriteTone::polish, DraftLength::short_)).stream, sub);
        QVERIFY(settle(outcome));
        std::optional<AiHttp::AiTransportException> holder;
        QVERIFY(failureAs(outcome, holder));
        QCOMPARE(holder->status(), std::optional<int>(301));
        QCOMPARE(holder->message(), "HTTP 301");
        // The redirect points at the same fake server, so following it would have made this count
        // 2.
        QCOMPARE(fake.peer.requestCount(), 1);
    }

    void limitStops()
    {
        FakeAiProvider fake;
        World world;
        world.configure(AiApiFormat::openai, fake.baseV1());
        // Stopped at the token limit before any text.
        fake.answerChat(FakeAiProvider::streamed(FakeAiProvider::openAiEvents({}, "length")));
        Subscription sub;
        auto outcome = observe(world.start(world.service->draft("p", RewriteTone::polish, DraftLength::short_)).stream, sub);
        QVERIFY(settle(outcome));
        std::optional<AiHttp::AiTruncatedException> truncated;
        // With no text to keep, a stop at the token limit is an exception of its own type. With
        // text, as below, it is a normal end with the flag set.
        QVERIFY(failureAs(outcome, truncated));
        QVERIFY(outcome->truncated);
        // After some text: kept, and flagged.
        fake.answerChat(FakeAiProvider::streamed(FakeAiProvider::openAiEvents({"half"}, "length")));
        Subscription sub2;
        outcome = observe(world.start(world.service->draft("p", RewriteTone::polish, DraftLength::short_)).stream, sub2);
        QVERIFY(settle(outcome));
        QVERIFY(!outcome->failure);
        QCOMPARE(outcome->text, "half");
        QVERIFY(outcome->truncated);
    }

    void oversizedInput()
    {
        FakeAiProvider fake;
        World world;
        world.configure(AiApiFormat::openai, fake.baseV1());
        // One event of 2 MiB.
        const QByteArray huge = "data: {\"choices\":[{\"delta\":{\"content\":\"" + QByteArray(2 * 1024 * 1024, 'x') + "\"}}]}\n\n";
        // The event is a single line of a little over 2,097,152 bytes whose end comes only in the
        // last chunk. The client therefore has to limit what it holds of an unfinished line, not
        // just finished events.
        fake.answerChat(FakeAiProvider::streamed(huge, {100000, 1100000}));
        Subscription sub;
        auto outcome = observe(world.start(world.service->draft("p", RewriteTone::polish, DraftLength::short_)).stream, sub);
        QVERIFY(settle(outcome, 30000));
        std::optional<AiHttp::AiTransportException> holder;
        QVERIFY(failureAs(outcome, holder));
        QCOMPARE(holder->message(), AiHttp::tooLargeMessage);
        // The limit is the client's own and not an HTTP error, so there is no status and
        // describeError() would add no prefix.
        QCOMPARE(holder->status(), std::nullopt);
        // Answer text past the limit: a stop at the limit, the text kept.
        QStringList pieces;
        // Five pieces of 307,200 characters make 1,536,000 in total. Here the events are accepted
        // one by one and it is their sum that passes the limit.
        for (int i = 0; i < 5; ++i)
            pieces << QString(300 * 1024, QLatin1Char('a' + i));
        fake.answerChat(FakeAiProvider::streamed(FakeAiProvider::openAiEvents(pieces)));
        Subscription sub2;
        outcome = observe(world.start(world.service->draft("p", RewriteTone::polish, DraftLength::short_)).stream, sub2);
        QVERIFY(settle(outcome, 30000));
        QVERIFY(!outcome->failure);
        // The text must stop at exactly the limit, not at the end of the piece that crosses it.
        QCOMPARE(outcome->text.size(), AiClient::maxAnswerChars);
        QVERIFY(outcome->truncated);
    }

    void noResponse()
    {
        World world;
        world.configure(AiApiFormat::openai, QStringLiteral("http://127.0.0.1:%1/v1").arg(closedLocalPort()));
        Subscription sub;
        auto outcome = observe(world.start(world.service->draft("p", RewriteTone::polish, DraftLength::short_)).stream, sub);
        QVERIFY(settle(outcome));
        std::optional<AiHttp::AiTransportException> holder;
        QVERIFY(failureAs(outcome, holder));
        QCOMPARE(holder->status(), std::nullopt);
        // The wording of a refused connection comes from the network stack and varies, so only its
        // presence is checked.
        QVERIFY(!holder->message().isEmpty());
    }

    void silentServerTimesOut()
    {
        SilentListener silent;
        World world;
        world.configure(AiApiFormat::openai, QStringLiteral("http://127.0.0.1:%1/v1").arg(silent.port()));
        Subscription sub;
        auto outcome = observe(world.start(world.service->draft("p", RewriteTone::polish, DraftLength::short_)).stream, sub);
        // Each turn lets the client work and then moves the fake clock by 5 seconds. Up to 500
        // fake seconds pass in about one real second. Pumping comes first so that the request can
        // begin waiting before time jumps.
        for (int i = 0; i < 100 && !outcome->settled; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            world.clock.advanceSeconds(5);
        }
        QVERIFY(settle(outcome));
        std::optional<AiHttp::AiTransportException> holder;
        QVERIFY(failureAs(outcome, holder));
        QCOMPARE(holder->message(), "AI 响应超时，请稍后再试");
        QCOMPARE(holder->status(), std::nullopt);
        QCOMPARE(AiRun::describeError(outcome->failure), "AI 响应超时，请稍后再试");
    }

    void cancelMidStream()
    {
        FakeAiProvider fake;
        auto closedSeen = std::make_shared<std::atomic<bool>>(false);
        fake.answerChat(FakeAiProvider::slowOpenAi({"A", "B", "C", "D"}, 2, closedSeen));
        World world;
        world.configure(AiApiFormat::openai, fake.baseV1());
        const AiStream stream = world.start(world.service->draft("p", RewriteTone::polish, DraftLength::short_)).stream;
        Subscription sub;
        auto outcome = observe(stream, sub);
        QVERIFY(fake.peer.waitForRequests(1));
        fake.peer.release();
        // One release lets A and B through while C and D stay held back, so the cancel below
        // surely lands in the middle of the answer.
        QTRY_COMPARE(outcome->pieces, (QStringList{"A", "B"}));
        stream.cancel();
        // A second cancel must change nothing.
        stream.cancel();
        // These releases would let C and D out; the checks below show that nothing is delivered
        // after a cancel.
        fake.peer.release();
        fake.peer.release();
        QVERIFY(settle(outcome));
        // A cancel is a normal end: the text future gives what had arrived, with no exception and
        // no error event.
        QCOMPARE(outcome->text, "AB");
        QCOMPARE(outcome->pieces, (QStringList{"A", "B"}));
        QCOMPARE(outcome->errorEvents, 0);
        QVERIFY(!outcome->failure);
        // Cancelling must also close the connection. The server notices that on its own time,
        // possibly after the stream has settled, so this needs a wait of its own.
        QTRY_VERIFY_WITH_TIMEOUT(closedSeen->load(), 10000);
    }

    void cancelBeforeResponse()
    {
        FakeAiProvider fake;
        fake.answerChat(PeerReply::stalledBody(200, "text/event-stream"));
        World world;
        world.configure(AiApiFormat::openai, fake.baseV1());
        const AiStream stream = world.start(world.service->draft("p", RewriteTone::polish, DraftLength::short_)).stream;
        Subscription sub;
        auto outcome = observe(stream, sub);
        // Called without waiting for the request to arrive, so the client must cope with a cancel
        // at any stage before the first text. The result is an empty text, not a failure.
        stream.cancel();
        QVERIFY(settle(outcome));
        QCOMPARE(outcome->text, QString());
        QVERIFY(!outcome->failure);
        QCOMPARE(outcome->errorEvents, 0);
    }

    // Refusals: nothing is sent and no use is recorded.
    void refusals()
    {
        FakeAiProvider fake;
        {
            World world;
            // Plain http is refused for this host, while the other tests use it freely with
            // 127.0.0.1.
            world.configure(AiApiFormat::openai, QStringLiteral("http://example.com/v1"));
            const AiStart start = world.start(world.service->draft("p", RewriteTone::polish, DraftLength::short_));
            QVERIFY(!start.started);
            QCOMPARE(start.message, AiProvider::unsafeEndpointMessage);
            QCOMPARE(syncWait(world.service->listModels()).message, AiProvider::unsafeEndpointMessage);
            QCOMPARE(world.usage->usedToday(), 0);
        }
        {
            World world; // no key, no transport
            world.configure(AiApiFormat::openai, fake.baseV1(), QString());
            const AiStart start = world.start(world.service->draft("p", RewriteTone::polish, DraftLength::short_));
            QVERIFY(!start.started);
            QCOMPARE(start.message, AiService::notConfiguredMessage);
        }
        {
            // A secure store that fails is treated like a missing key: the user sees the same
            // message and no exception comes out.
            World world(false, std::make_shared<FailingSecureStore>());
            world.configure(AiApiFormat::openai, fake.baseV1(), QString());
            QCOMPARE(world.start(world.service->draft("p", RewriteTone::polish, DraftLength::short_)).message,
                     AiService::notConfiguredMessage);
            QCOMPARE(syncWait(world.service->testConnection()).message, AiService::notConfiguredMessage);
            QCOMPARE(syncWait(world.service->listModels()).message, AiService::notConfiguredMessage);
        }
        // Covers the second and third blocks, whose settings point at this server; the first block
        // points elsewhere and relies on its refusal message.
        QCOMPARE(fake.peer.requestCount(), 0);
    }

    void testAndModels()
    {
        FakeAiProvider fake;
        World world;
        world.configure(AiApiFormat::openai, fake.peer.baseUrl()); // no "/v1"
        // A 200 status is not enough for the connection test: a web page holds no reply text, so
        // the result is not ok.
        fake.peer.route("POST", "/chat/completions", PeerReply::text("<html>welcome</html>", 200, "text/html"));
        // The model list is more lenient: an unreadable answer counts as ok with no models.
        fake.peer.route("GET", "/models", PeerReply::text("not json"));
        const AiTestResult test = syncWait(world.service->testConnection());
        QVERIFY(!test.ok);
        QCOMPARE(test.message, AiService::noReplyMessage);
        const PeerRequest probe = fake.peer.requests().first();
        QVERIFY(!probe.hasHeader("accept") || probe.header("accept") != "text/event-stream");
        // The default of true makes a missing "stream" field fail here; it must be sent and be
        // false.
        QCOMPARE(probe.json().toObject().value("stream").toBool(true), false);
        const AiModelsResult models = syncWait(world.service->listModels());
        QVERIFY(models.ok);
        QVERIFY(models.models.isEmpty());

        world.configure(AiApiFormat::openai, fake.baseV1());
        fake.answerChat(PeerReply::json("{\"choices\":[{\"message\":{\"content\":\"pong😀\"}}]}"));
        fake.answerModels(PeerReply::json("{\"data\":[{\"id\":\"a\"},{\"id\":\"b\"}]}"));
        const AiTestResult ok = syncWait(world.service->testConnection());
        QVERIFY(ok.ok);
        // Characters are counted as code points: four for "pong" and one for the emoji. Counting
        // QString units would give 6.
        QCOMPARE(ok.chars, 5);
        QCOMPARE(syncWait(world.service->listModels()).models, (QStringList{"a", "b"}));
        // Neither connection tests nor model lists count as uses.
        QCOMPARE(world.usage->usedToday(), 0);
    }

    // The demo provider (ai-fake) answers the connection test, which asks for no stream, with
    // one completion, and streams the tasks that ask for a stream.
    void demoProviderAnswersTheTestAndStreamsTasks()
    {
        FakeAiProvider fake;
        FakeAiProvider::serveDemo(fake.peer);
        World world;
        world.configure(AiApiFormat::openai, fake.baseV1());
        const AiTestResult test = syncWait(world.service->testConnection());
        QVERIFY2(test.ok, qPrintable(test.message));
        QVERIFY(test.chars > 0);
        Subscription sub;
        auto outcome = observe(world.start(world.service->subject("b")).stream, sub);
        QVERIFY(settle(outcome));
        // More than one piece shows that the answer was really streamed and not sent as one
        // completion.
        QVERIFY(outcome->pieces.size() > 1);
        // The demo answer is as long here as in the connection test. It is counted in code points
        // because test.chars is.
        QCOMPARE(int(outcome->text.toUcs4().size()), test.chars);
        QVERIFY(outcome->text.contains(QStringLiteral("ai-fake")));
        QCOMPARE(fake.peer.requests().last().json().toObject().value("stream").toBool(), true);
    }

    void pathChoice()
    {
        FakeAiProvider fake;
        fake.answerChat(FakeAiProvider::streamed(FakeAiProvider::openAiEvents({"own"})));
        {
            World world; // no extension, default preference "managed": own key
            world.configure(AiApiFormat::openai, fake.baseV1());
            QCOMPARE(world.service->sourceLabel(), std::nullopt);
            Subscription sub;
            auto outcome = observe(world.start(world.service->subject("b")).stream, sub);
            QVERIFY(settle(outcome));
            QCOMPARE(outcome->text, "own");
        }
        {
            World world(true);
            world.configure(AiApiFormat::openai, fake.baseV1());
            // The stored choice wins over an extension that is present and ready.
            syncWait(world.prefs->setAiSourceCode(QStringLiteral("byok")));
            QCOMPARE(world.service->sourceLabel(), std::nullopt);
            Subscription sub;
            auto outcome = observe(world.start(world.service->subject("b")).stream, sub);
            QVERIFY(settle(outcome));
            QCOMPARE(outcome->text, "own");
            QVERIFY(world.transport->calls.isEmpty());
        }
        {
            World world(true); // managed, own-key settings incomplete
            // The empty chunk must not become a piece of its own, so two pieces are expected from
            // three chunks.
            world.transport->chunks = {"a", "", "b"};
            QCOMPARE(world.service->sourceLabel(), std::optional<QString>("Tavrin AI"));
            QStringList ids;
            for (int i = 0; i < 20; ++i)
                ids << QStringLiteral("id%1").arg(i);
            Subscription sub;
            auto outcome = observe(world.start(world.service->suggest(ids, "mail")).stream, sub);
            QVERIFY(settle(outcome));
            QCOMPARE(outcome->pieces, (QStringList{"a", "b"}));
            QCOMPARE(outcome->text, "ab");
            // Of the 20 ids given, only 12 are passed on to the transport.
            QCOMPARE(world.transport->calls.first().input.value("actionIds").toArray().size(), 12);
            QCOMPARE(world.usage->usedToday(), 1);
        }
        // One request from each of the two own-key blocks; the managed run went through the
        // transport alone.
        QCOMPARE(fake.peer.requestCount(), 2);
    }

    void managedRefusalsAndFailures()
    {
        World world(true);
        // A message of blanks counts as none, so the fallback text is shown. The message in the
        // next case has content and is shown as it is.
        world.transport->channel = channelState(false, QStringLiteral("  "));
        QCOMPARE(world.start(world.service->subject("b")).message, AiService::channelFallbackMessage);
        world.transport->channel = channelState(false, QStringLiteral("请先登录"));
        QCOMPARE(world.start(world.service->subject("b")).message, "请先登录");
        // An exception from state() becomes a refusal with the fallback text instead of reaching
        // the caller.
        world.transport->stateFails = true;
        QCOMPARE(world.start(world.service->subject("b")).message, AiService::channelFallbackMessage);
        QCOMPARE(world.usage->usedToday(), 0);

        world.transport->stateFails = false;
        world.transport->channel = channelState(true, {});
        world.transport->chunks = {"x"};
        world.transport->failWith = QStringLiteral("额度用完了");
        Subscription sub;
        auto outcome = observe(world.start(world.service->subject("b")).stream, sub);
        QVERIFY(settle(outcome));
        QCOMPARE(outcome->pieces, QStringList{"x"});
        // A managed failure comes only through the text future. The deltas simply end, after the
        // piece that had already arrived.
        QCOMPARE(outcome->errorEvents, 0);
        QCOMPARE(AiRun::describeError(outcome->failure), "额度用完了");
    }

    void managedCancel()
    {
        World world(true);
        world.transport->chunks = {"a", "b", "c", "d", "e", "f"};
        const AiStream stream = world.start(world.service->subject("b")).stream;
        Subscription sub;
        auto outcome = observe(stream, sub);
        QTRY_VERIFY(!outcome->pieces.isEmpty());
        stream.cancel();
        // Taken before the event loop runs again, so it holds exactly what had been delivered when
        // cancel() was called.
        const QString atCancel = outcome->pieces.join(QString());
        stream.cancel();
        QVERIFY(settle(outcome));
        QCOMPARE(outcome->text.left(atCancel.size()), atCancel);
        // One chunk may already be on its way at the cancel, and each chunk is one character,
        // hence the allowance of 1.
        QVERIFY(outcome->text.size() <= atCancel.size() + 1);
        // The generator must be destroyed, not left suspended; that may happen a little after the
        // stream has settled.
        QTRY_COMPARE(*world.transport->generatorsAlive, 0);
    }

    void usageCountsEveryStart()
    {
        World world;
        // Written straight to the backend in the stored form, a date and a count. The 40 uses
        // belong to another day, so today starts at 0.
        world.backend->setString(QStringLiteral("tm_ai_usage"), QStringLiteral("2000-01-01:40"));
        QCOMPARE(world.usage->usedToday(), 0);
        // Both tasks exist before either is waited for, so their updates can overlap. If each read
        // the old count and wrote back one more, the result would be 1.
        auto first = world.usage->record();
        auto second = world.usage->record();
        syncWait(std::move(first));
        syncWait(std::move(second));
        QCOMPARE(world.usage->usedToday(), 2);
    }

    void runHolder()
    {
        // Stop before adopt: the stream that arrives is cancelled, no error.
        {
            World world(true);
            world.transport->chunks = {"late"};
            AiRun run;
            run.stop();
            QVERIFY(!run.running());
            run.adopt(world.start(world.service->subject("b")));
            // Something that must not happen can only be checked by waiting: this gives the chunk
            // time to arrive if the stream was not cancelled.
            QTest::qWait(20);
            QCOMPARE(run.error(), QString());
            QCOMPARE(run.text(), QString());
        }
        // A blank answer.
        {
            World world(true);
            world.transport->chunks = {"  "};
            AiRun run;
            run.adopt(world.start(world.service->subject("b")));
            QTRY_VERIFY(!run.running());
            QTRY_COMPARE(run.error(), AiRun::emptyAnswerMessage);
        }
        // A refusal, then a second adopt that is ignored.
        {
            World world(true);
            world.transport->chunks = {"x"};
            AiRun run;
            run.adopt(AiStart::refused(QStringLiteral("no")));
            run.adopt(world.start(world.service->subject("b")));
            QCOMPARE(run.error(), "no");
            QVERIFY(!run.running());
        }
        // A truncated answer with text: the notice, the text kept.
        {
            FakeAiProvider fake;
            fake.answerChat(FakeAiProvider::streamed(FakeAiProvider::openAiEvents({"part"}, "length")));
            World world;
            world.configure(AiApiFormat::openai, fake.baseV1());
            AiRun run;
            // Attached before adopt() so that the first change is not missed.
            QSignalSpy texts(&run, &AiRun::textChanged);
            run.adopt(world.start(world.service->subject("b")));
            QTRY_COMPARE(run.error(), AiRun::truncatedNotice);
            QCOMPARE(run.text(), "part");
            // The text is kept for display, but a cut-off answer does not count as usable.
            QVERIFY(!run.hasUsableAnswer());
            QCOMPARE(texts.count(), 1);
        }
        QCOMPARE(AiRun::describeError(std::make_exception_ptr(AiHttp::AiTransportException("busy", 429))), "AI 返回 429：busy");
        QCOMPARE(AiRun::describeError(std::make_exception_ptr(AiHttp::AiTransportException("offline"))), "offline");
        QCOMPARE(AiRun::describeError(std::make_exception_ptr(AiHttp::AiTruncatedException())),
                 "AI 这次没答完（输出被长度限制截断），请重试或把正文分短一些");
        // For an exception of an unknown type its own text, here "x", is not shown; the user gets
        // a general message.
        QCOMPARE(AiRun::describeError(std::make_exception_ptr(std::runtime_error("x"))), "AI 调用失败，请稍后再试");
    }
};

LETTRA_TEST_GUILESS_MAIN(tst_ai_client, TestAiClient)
#include "tst_ai_client.moc"
