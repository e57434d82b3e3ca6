// The HTTP client against scripted peers on 127.0.0.1: time-outs, failures, cancellation,
// streamed bodies, interceptors, redirects and body decoding.
#include "platform/async/clock.h"
#include "platform/async/errors.h"
#include "platform/async/wait.h"
#include "platform/http/tolvo.h"
#include "platform/json/json.h"
#include "support/lettra_test_main.h"
#include "support/fake_orvale/fake_orvale_server.h"
#include "support/test_peer.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <memory>
#include <optional>
#include <stdexcept>

// Runs the HTTP client against scripted local servers and checks both ends: what the caller gets
// back and what the server recorded. A test scripts its replies on a peer, builds options with
// optionsFor and a request with requestTo, then sends and blocks in syncWait. failureOf turns an
// expected TolvoException into a value that can be inspected. Tests about time limits hand the
// client a FakeClock and move it by hand, so real delays do not decide the result. Peers and
// clocks are declared ahead of the client that uses them, because locals are destroyed in reverse
// order and the client must go first.
Q_DECLARE_METATYPE(TolvoExceptionKind)
Q_DECLARE_METATYPE(TolvoResponseType)

namespace {

// Upper bound for a blocking wait, in real milliseconds. It is larger than each limit set in
// optionsFor (5000, 20000 and 5000), so a client on the real clock reports its own time-out before
// the test gives up waiting.
constexpr int waitMs = 30000;

// Runs the task to its end and returns the TolvoException it failed with, or nullopt when it
// succeeded, in which case the response is dropped. An exception of another type passes through to
// the test, so a failure that was not wrapped is not mistaken for an expected one. The task is
// consumed: callers that hold one must move it in.
std::optional<TolvoException> failureOf(QCoro::Task<TolvoResponse> task)
{
    try {
        syncWait(std::move(task), waitMs);
    } catch (const TolvoException &error) {
        return error;
    }
    return std::nullopt;
}

// Fills in just the base address and the three limits, so every other option keeps the client's
// default. Tests change fields on the returned copy before they construct the client. An empty
// base suits tests that put absolute addresses in the request path.
TolvoOptions optionsFor(const QString &base)
{
    TolvoOptions options;
    options.baseAddress = base;
    options.connectTimeoutMs = 5000;
    options.sendTimeoutMs = 20000;
    options.receiveTimeoutMs = 5000;
    return options;
}

TolvoRequest requestTo(const QString &path, const QString &method = QStringLiteral("GET"))
{
    TolvoRequest request;
    request.method = method;
    request.path = path;
    return request;
}

// Deterministic bytes for a streamed body, generated on the fly from their offset.
QByteArray patternBytes(qint64 offset, qint64 size)
{
    // The buffer may start uninitialised because the loop writes every one of its bytes.
    QByteArray out(size, Qt::Uninitialized);
    char *data = out.data();
    for (qint64 i = 0; i < size; ++i) {
        // Each byte depends on its absolute offset alone, so the same range gives the same bytes
        // however it is cut into pieces. The product is unsigned, so large offsets wrap in a
        // defined way. Offset 0 gives byte 0; at offset 1, x is 0x9E3779B1, whose shifts end in
        // 0xBB and 0x04, giving 0xBF.
        const quint64 x = quint64(offset + i) * 2654435761ULL;
        data[i] = char((x >> 13) ^ (x >> 29));
    }
    return out;
}

// Hashes the pattern piece by piece, so a large expected body need not sit in memory. The piece
// size does not change the digest, but it must be positive or the loop would not advance. With
// length 150000 and chunk 65536 the pieces are 65536, 65536 and 18928 bytes.
QByteArray patternSha256(qint64 length, qint64 chunk)
{
    QCryptographicHash sha(QCryptographicHash::Sha256);
    for (qint64 offset = 0; offset < length; offset += chunk)
        sha.addData(patternBytes(offset, std::min(chunk, length - offset)));
    return sha.result().toHex();
}

// A producer of `length` pattern bytes in `chunk`-sized pieces that counts its calls.
struct PatternSource {
    qint64 length = 0;
    qint64 chunk = 64 * 1024;
    // Bytes handed out so far, which is also the pattern offset of the next piece.
    qint64 produced = 0;
    // Counts the closing call that returns nullopt as well as the calls that deliver a piece.
    int calls = 0;
    qint64 extra = 0; // bytes produced beyond `length`
    // Optional hook that runs after a piece has been counted in produced and before it is returned
    // to the client.
    std::function<void()> onProduce;

    // The producer holds a shared_ptr to the source, so the test can go on reading the counters
    // while the client pulls, and the source lives as long as either side needs it.
    static TolvoChunkProducer producer(std::shared_ptr<PatternSource> source)
    {
        return [source]() -> QCoro::Task<std::optional<QByteArray>> {
            ++source->calls;
            const qint64 total = source->length + source->extra;
            if (source->produced >= total)
                co_return std::nullopt;
            // The last piece is cut to what remains. A source of 150000 bytes with 65536-byte
            // chunks yields 65536, 65536 and 18928 bytes, and its fourth call ends the stream.
            const qint64 size = std::min(source->chunk, total - source->produced);
            QByteArray bytes = patternBytes(source->produced, size);
            // Advanced before the hook runs, so the hook sees a total that includes the piece
            // about to be returned. The bounded-memory test measures how far the producer is ahead
            // from this value.
            source->produced += size;
            if (source->onProduce)
                source->onProduce();
            co_return bytes;
        };
    }
};

class RecordingInterceptor : public TolvoInterceptor {
public:
    // Several interceptors share one log, so the order of its entries shows how their steps
    // interleave, not merely that they ran.
    RecordingInterceptor(QString name, std::shared_ptr<QStringList> log) : _name(std::move(name)), _log(std::move(log)) {}
    QCoro::Task<TolvoRequest> onRequest(TolvoRequest request) override
    {
        *_log << _name + QStringLiteral(":request");
        // Added rather than set, so a second recorder leaves the first one's value in place and
        // the peer can see the order of both.
        request.headers.add(QStringLiteral("X-Steps"), _name);
        co_return request;
    }
    QCoro::Task<TolvoResponse> onResponse(TolvoResponse response) override
    {
        *_log << _name + QStringLiteral(":response");
        co_return response;
    }
    QCoro::Task<TolvoException> onError(TolvoException error) override
    {
        *_log << _name + QStringLiteral(":error");
        co_return error;
    }

private:
    QString _name;
    std::shared_ptr<QStringList> _log;
};

// The kind of exception a later layer rejects with.
class SessionEnded : public std::runtime_error {
public:
    SessionEnded() : std::runtime_error("session ended") {}
};

// A request step that waits on a clock before handing on, like a token refresh would.
class WaitingInterceptor : public TolvoInterceptor {
public:
    explicit WaitingInterceptor(Clock &clock) : _clock(clock) {}
    QCoro::Task<TolvoRequest> onRequest(TolvoRequest request) override
    {
        Clock &clock = _clock; // taken before the suspension
        // Nothing after this wait goes through the interceptor: the request is a by-value
        // parameter and so lives in the coroutine frame. The step can therefore finish even if its
        // interceptor has been destroyed while it slept.
        co_await clock.sleep(1000);
        request.headers.set(QStringLiteral("Authorization"), QStringLiteral("fresh-token"));
        co_return request;
    }

private:
    // Borrowed, not owned: the test's clock has to outlive the interceptor and whatever step is
    // still asleep on it.
    Clock &_clock;
};

// Rejects in one of two stages, chosen by the flag, and passes the other stage through unchanged.
// The request stage throws a foreign exception type; the response stage throws the client's own
// type with the foreign one attached as its cause. In both cases a test can look for SessionEnded
// in the cause.
class RejectingInterceptor : public TolvoInterceptor {
public:
    explicit RejectingInterceptor(bool onResponse) : _onResponse(onResponse) {}
    QCoro::Task<TolvoRequest> onRequest(TolvoRequest request) override
    {
        if (!_onResponse)
            throw SessionEnded();
        co_return request;
    }
    QCoro::Task<TolvoResponse> onResponse(TolvoResponse response) override
    {
        if (_onResponse) {
            TolvoException error(TolvoExceptionKind::BadResponse, QStringLiteral("refused by a step"));
            // The response is attached so that the caller can still read the status it was refused
            // with. Storing the cause as an exception_ptr keeps its dynamic type, which lets the
            // test rethrow it and catch SessionEnded itself.
            error.setResponse(response).setCause(std::make_exception_ptr(SessionEnded()));
            throw error;
        }
        co_return response;
    }

private:
    bool _onResponse;
};

} // namespace

// Qt Test finds the private slots through the meta-object and runs them as test functions. A slot
// whose name ends in _data is not a test: it fills the table for the slot of the same name without
// the suffix, which then runs once per row. A new slot has to be declared here or it will not run,
// and the two names of a pair have to stay in step.
class TestHttp : public QObject {
    Q_OBJECT
private slots:
    void timeouts_data();
    void timeouts();
    void streamedBodyStallingMidwayTimesOut();
    void receiveTimeoutCountsSilenceNotDuration();
    void peerStopsDespiteStalledConnections();
    void truncatedBodyFails_data();
    void truncatedBodyFails();
    void undecodableBodyFails_data();
    void undecodableBodyFails();
    void connectionFailures_data();
    void connectionFailures();
    void stateChangingRequestsAreSentOnce_data();
    void stateChangingRequestsAreSentOnce();
    void emptyStateChangeWaitsForItsAnswer_data();
    void emptyStateChangeWaitsForItsAnswer();
    void uploadCutPartWayWasNotSent_data();
    void uploadCutPartWayWasNotSent();
    void selfSignedCertificateIsRefused();
    void trustedCertificateIsAccepted();
    void cancellingFailsAsCancelled_data();
    void cancellingFailsAsCancelled();
    void closingTheClientCancelsEverything();
    void abandonedUploadsEndCleanly_data();
    void abandonedUploadsEndCleanly();
    void streamedUploadArrivesExactWithBoundedMemory();
    void uploadFromADevice();
    void streamedUploadOfWrongLengthFails_data();
    void streamedUploadOfWrongLengthFails();
    void failingBodyStreamCarriesItsError();
    void interceptorsRunInOrder();
    void waitingRequestStepHoldsTheRequest();
    void interceptorRejections_data();
    void interceptorRejections();
    void redirectHeaders_data();
    void redirectHeaders();
    void redirectFromHttpsToHttpFails();
    void redirectLimitAndPolicy();
    void streamedBodyIsNotResentOnRedirect();
    void bodyDecoding_data();
    void bodyDecoding();
    void malformedJsonIsABadResponse();
    void everyStatusIsAnAnswerUnlessRestricted();
    void queryIsEncodedInOrder();
    void addressesJoinBaseAndPath_data();
    void addressesJoinBaseAndPath();
    void requestIsSentAsBuilt();
    void headersThatBreakFramingAreRefused_data();
    void headersThatBreakFramingAreRefused();
    void streamedResponseIsReadIncrementally();
    void headersAreCaseInsensitive();
};

// ---------------------------------------------------------------------------------------------
// Time-outs

enum class Target { PeerStalledBody, PeerDelayedHead, SilentHttp, SilentHttps, SilentHttpUpload };

void TestHttp::timeouts_data()
{
    // The target travels as an int because that enum is not registered as a metatype here, while
    // TolvoExceptionKind is registered at the top and can be a column type itself.
    QTest::addColumn<int>("target");
    QTest::addColumn<TolvoExceptionKind>("expected");
    QTest::newRow("headers sent, then the body stalls") << int(Target::PeerStalledBody) << TolvoExceptionKind::ReceiveTimeout;
    QTest::newRow("no answer after the request") << int(Target::PeerDelayedHead) << TolvoExceptionKind::ReceiveTimeout;
    QTest::newRow("request sent to a listener that never reads") << int(Target::SilentHttp) << TolvoExceptionKind::ReceiveTimeout;
    // The TCP connection opens but the handshake gets no reply, and that still counts as
    // connecting. The expected kind is therefore a connection time-out, although a listener did
    // accept the client.
    QTest::newRow("TLS handshake never answered") << int(Target::SilentHttps) << TolvoExceptionKind::ConnectionTimeout;
    QTest::newRow("upload that the server never reads") << int(Target::SilentHttpUpload) << TolvoExceptionKind::SendTimeout;
}

void TestHttp::timeouts()
{
    QFETCH(int, target);
    QFETCH(TolvoExceptionKind, expected);

    TestPeer peer;
    peer.route("GET", "/stall", PeerReply::stalledBody(200, "application/json", "{\"partial\":"));
    // A minute is far beyond both the 300 ms receive limit and the longest wait of the test, so
    // this answer cannot arrive in time to hide a missing time-out.
    peer.route("GET", "/late", PeerReply::json("{}").withDelay(60000));
    SilentListener silent;

    QString base = peer.baseUrl();
    if (target == int(Target::SilentHttp) || target == int(Target::SilentHttpUpload))
        base = QStringLiteral("http://127.0.0.1:%1").arg(silent.port());
    if (target == int(Target::SilentHttps))
        base = QStringLiteral("https://127.0.0.1:%1").arg(silent.port());

    TolvoOptions options = optionsFor(base);
    // The three limits start out equal, so the kind of the failure has to come from the phase the
    // request was in and not from which limit happened to be shortest.
    options.connectTimeoutMs = 300;
    options.sendTimeoutMs = 300;
    options.receiveTimeoutMs = 300;
    if (target == int(Target::PeerStalledBody) || target == int(Target::PeerDelayedHead) || target == int(Target::SilentHttp))
        options.connectTimeoutMs = 10000; // a slow machine must not turn these into connect time-outs
    Tolvo tolvo(options);

    // For the rows aimed at the silent listener the path does not matter, since nothing reads the
    // request.
    TolvoRequest request = requestTo(target == int(Target::PeerDelayedHead) ? "/late" : "/stall");
    if (target == int(Target::SilentHttpUpload)) {
        auto source = std::make_shared<PatternSource>();
        source->length = qint64(256) * 1024 * 1024; // more than the socket buffers can take
        request.method = "POST";
        request.body = TolvoBody::stream(source->length, PatternSource::producer(source));
    }
    const auto failure = failureOf(tolvo.send(request));
    QVERIFY(failure);
    // Comparing the names instead of the enum values makes a mismatch readable in the test output.
    QCOMPARE(tolvoExceptionKindName(failure->kind()), tolvoExceptionKindName(expected));
    QVERIFY(failure->request());
}

void TestHttp::streamedBodyStallingMidwayTimesOut()
{
    TestPeer peer;
    peer.route("GET", "/file", PeerReply::stream([](PeerStreamWriter &out) {
                   // One part of the body is delivered and then the writer blocks on a release
                   // that this test does not give. The connection stays open but silent, which is
                   // what the receive limit has to detect.
                   out.write(QByteArray(1000, 'a'));
                   out.waitForRelease();
               }));
    TolvoOptions options = optionsFor(peer.baseUrl());
    options.receiveTimeoutMs = 300;
    options.responseType = TolvoResponseType::Stream;
    Tolvo tolvo(options);

    // With a streamed response type the send finishes once the head has arrived, so it must
    // succeed here. The stall shows up later, when the body is read.
    const TolvoResponse response = syncWait(tolvo.send(requestTo("/file")), waitMs);
    QCOMPARE(response.statusCode, 200);
    QVERIFY(response.stream);
    QByteArray received;
    std::optional<TolvoException> failure;
    try {
        // The same bytes may arrive in differently cut chunks, so they are collected until the end
        // or a failure. The bytes that came before the stall must have reached the reader even
        // though the transfer then fails.
        for (;;) {
            auto chunk = syncWait(response.stream->next(), waitMs);
            if (!chunk)
                break;
            received += *chunk;
        }
    } catch (const TolvoException &error) {
        failure = error;
    }
    QCOMPARE(received, QByteArray(1000, 'a'));
    QVERIFY(failure);
    QCOMPARE(failure->kind(), TolvoExceptionKind::ReceiveTimeout);
}

void TestHttp::receiveTimeoutCountsSilenceNotDuration()
{
    TestPeer peer;
    peer.route("GET", "/slow", PeerReply::stream([](PeerStreamWriter &out) {
                   // Every part after the first waits for a release from the test, so the test
                   // decides when the line is silent. A false result from the writer ends the
                   // handler early.
                   for (const char *part : {"a", "b", "c"}) {
                       if (!out.write(part) || !out.waitForRelease())
                           return;
                   }
               }));
    FakeClock clock;
    TolvoOptions options = optionsFor(peer.baseUrl());
    options.clock = &clock;
    // The two pauses of 800 ms each stay below this limit, while together they exceed it. A limit
    // measured from the start would fire at the second advance; one restarted by arriving data
    // does not.
    options.receiveTimeoutMs = 1000;
    options.responseType = TolvoResponseType::Stream;
    Tolvo tolvo(options);

    const TolvoResponse response = syncWait(tolvo.send(requestTo("/slow")), waitMs);
    QCOMPARE(syncWait(response.stream->next(), waitMs).value_or(QByteArray()), QByteArray("a"));
    clock.advance(800);
    peer.release();
    QCOMPARE(syncWait(response.stream->next(), waitMs).value_or(QByteArray()), QByteArray("b"));
    clock.advance(800); // 1600 ms since the head, but only 800 ms of silence
    peer.release();
    QCOMPARE(syncWait(response.stream->next(), waitMs).value_or(QByteArray()), QByteArray("c"));
    // Late progress signals may still count as activity; within five silent seconds it fails.
    auto next = response.stream->next();
    // The read above was begun before this jump: QCoro tasks start running when they are created,
    // so a read is already pending when the silence is simulated.
    clock.advance(5000);
    std::optional<TolvoException> failure;
    try {
        syncWait(std::move(next), waitMs);
    } catch (const TolvoException &error) {
        failure = error;
    }
    QVERIFY(failure);
    QCOMPARE(failure->kind(), TolvoExceptionKind::ReceiveTimeout);
}

void TestHttp::truncatedBodyFails_data()
{
    QTest::addColumn<TolvoResponseType>("type");
    // The two rows fail in different places: the collected body makes the send itself fail, the
    // streamed one lets the send succeed and fails while reading.
    QTest::newRow("collected body") << TolvoResponseType::Bytes;
    QTest::newRow("streamed body") << TolvoResponseType::Stream;
}

void TestHttp::truncatedBodyFails()
{
    QFETCH(TolvoResponseType, type);
    TestPeer peer;
    // Content-Length 4096, 10 bytes, then the connection closes once released.
    peer.route("GET", "/cut", PeerReply::stalledBody(200, "application/octet-stream", "first part"));
    TolvoOptions options = optionsFor(peer.baseUrl());
    options.responseType = type;
    Tolvo tolvo(options);
    std::optional<TolvoException> failure;
    try {
        auto task = tolvo.send(requestTo("/cut"));
        // Releasing only after the request has arrived makes sure that the release applies to this
        // answer.
        QVERIFY(peer.waitForRequests(1));
        peer.release();
        const TolvoResponse response = syncWait(std::move(task), waitMs);
        // A collected body has already failed in the send above. For a streamed one this loop
        // pulls chunks until the failure surfaces; if the stream ended normally instead, the loop
        // would stop and the missing failure would be noticed below.
        while (response.stream && syncWait(response.stream->next(), waitMs)) {
        }
    } catch (const TolvoException &error) {
        failure = error;
    }
    QVERIFY(failure);
    QCOMPARE(failure->kind(), TolvoExceptionKind::ConnectionError);
}

void TestHttp::undecodableBodyFails_data()
{
    // The same two ways of receiving a body apply here, so the rows are shared.
    truncatedBodyFails_data();
}

void TestHttp::undecodableBodyFails()
{
    // 12 MB of blanks compress far past the ratio Qt inflates (the peer compresses what the
    // client accepts compressed): Qt drops the body, which must not read as an empty answer.
    QFETCH(TolvoResponseType, type);
    TestPeer peer;
    peer.route("GET", "/bomb", PeerReply::json("{\"a\":1}" + QByteArray(12'000'000, ' ')));
    peer.route("GET", "/small", PeerReply::json("{\"a\":1}" + QByteArray(100'000, ' ')));
    TolvoOptions options = optionsFor(peer.baseUrl());
    options.responseType = type;
    Tolvo tolvo(options);
    // Reads a body either way, so that both rows use the same code: it starts from the collected
    // bytes and, if there is a stream, appends its chunks until the end. A failure of the send or
    // of a read leaves the lambda as an exception.
    auto read = [&](const QString &path) {
        auto task = tolvo.send(requestTo(path));
        const TolvoResponse response = syncWait(std::move(task), waitMs);
        QByteArray body = response.bytes();
        while (response.stream) {
            const std::optional<QByteArray> chunk = syncWait(response.stream->next(), waitMs);
            if (!chunk)
                break;
            body += *chunk;
        }
        return body;
    };
    // The control case: a body of the same shape but moderate size has to come through whole, as 7
    // bytes of JSON plus 100000 blanks. Without it, the failure below could also come from a
    // client that decodes nothing.
    QCOMPARE(read(QStringLiteral("/small")).size(), 100'007);
    std::optional<TolvoException> failure;
    try {
        read(QStringLiteral("/bomb"));
    } catch (const TolvoException &error) {
        failure = error;
    }
    QVERIFY(failure);
    QCOMPARE(failure->kind(), TolvoExceptionKind::BadResponse);
}

void TestHttp::peerStopsDespiteStalledConnections()
{
    // Held by pointer so that the peer can be destroyed in the middle of the test, while the
    // client and its requests still exist.
    auto peer = std::make_unique<TestPeer>();
    peer->route("GET", "/stall", PeerReply::stalledBody(200, "text/plain", "part"));
    peer->route("GET", "/wait", PeerReply::stream([](PeerStreamWriter &out) { out.waitForRelease(); }));
    peer->route("GET", "/late", PeerReply::json("{}").withDelay(600000));
    peer->route("GET", "/ok", PeerReply::json("{}"));
    Tolvo tolvo(optionsFor(peer->baseUrl()));

    syncWait(tolvo.send(requestTo("/ok")), waitMs); // leaves an idle keep-alive connection
    auto stalled = tolvo.send(requestTo("/stall"));
    auto waiting = tolvo.send(requestTo("/wait"));
    auto late = tolvo.send(requestTo("/late"));
    // Four requests are the finished one plus the three pending ones. Waiting for them ensures
    // that the peer is torn down while it really is holding those answers.
    QVERIFY(peer->waitForRequests(4));
    peer.reset(); // must return although every answer is still pending
    // Each request ends: as a connection failure, or, when Qt resends a request whose answer
    // had not begun and something else took the port meanwhile, with whatever that answers.
    for (auto *task : {&stalled, &waiting, &late}) {
        try {
            // Either outcome is accepted, so no result is compared. What matters is that the wait
            // comes to an end and that no exception of another type escapes.
            syncWait(std::move(*task), waitMs);
        } catch (const TolvoException &) {
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Connection failures and TLS

void TestHttp::connectionFailures_data()
{
    QTest::addColumn<bool>("closedPort");
    QTest::newRow("nothing listens on the port") << true;
    QTest::newRow("the peer closes the connection without an answer") << false;
}

void TestHttp::connectionFailures()
{
    QFETCH(bool, closedPort);
    TestPeer peer;
    peer.route("GET", "/drop", PeerReply::closeConnection());
    // The peer exists in both rows, but in the closed-port row the client is pointed elsewhere.
    // Its request count must then stay at zero.
    const QString base = closedPort ? QStringLiteral("http://127.0.0.1:%1").arg(closedLocalPort()) : peer.baseUrl();
    Tolvo tolvo(optionsFor(base));

    const auto failure = failureOf(tolvo.send(requestTo("/drop")));
    QVERIFY(failure);
    QCOMPARE(failure->kind(), TolvoExceptionKind::ConnectionError);
    QVERIFY(!failure->response());
    if (closedPort)
        QCOMPARE(peer.requestCount(), 0);
    else
        QVERIFY(peer.requestCount() >= 1); // Qt itself may send a GET again
}

// None leaves the request without a body object, while Empty supplies one of zero length with a
// content type. Both put no body bytes on the wire, but they reach the client in different forms
// and so are tested separately.
enum class OnceBody { Json, Bytes, Device, Stream, None, Empty };
Q_DECLARE_METATYPE(OnceBody)

void TestHttp::stateChangingRequestsAreSentOnce_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<OnceBody>("body");
    QTest::addColumn<bool>("tls");
    // Marks the rows that first complete another request on the same client. A connection that
    // closes while being reused looks like an idle one that had expired, which is the situation in
    // which an HTTP stack is tempted to send again.
    QTest::addColumn<bool>("reused");
    QTest::newRow("POST json") << "POST" << OnceBody::Json << false << false;
    QTest::newRow("POST json, kept-alive connection") << "POST" << OnceBody::Json << false << true;
    QTest::newRow("POST json over TLS, kept-alive connection") << "POST" << OnceBody::Json << true << true;
    QTest::newRow("PUT bytes") << "PUT" << OnceBody::Bytes << false << true;
    QTest::newRow("PUT from a device") << "PUT" << OnceBody::Device << false << false;
    QTest::newRow("PATCH json") << "PATCH" << OnceBody::Json << false << true;
    QTest::newRow("DELETE json") << "DELETE" << OnceBody::Json << false << false;
    QTest::newRow("DELETE json over TLS, kept-alive connection") << "DELETE" << OnceBody::Json << true << true;
    QTest::newRow("POST streamed") << "POST" << OnceBody::Stream << false << true;
    QTest::newRow("POST without a body") << "POST" << OnceBody::None << false << false;
    QTest::newRow("POST with an empty body, kept-alive connection") << "POST" << OnceBody::Empty << false << true;
    QTest::newRow("PUT without a body, kept-alive connection") << "PUT" << OnceBody::None << false << true;
    QTest::newRow("DELETE without a body") << "DELETE" << OnceBody::None << false << false;
    QTest::newRow("DELETE without a body, kept-alive connection") << "DELETE" << OnceBody::None << false << true;
    QTest::newRow("DELETE without a body over TLS, kept-alive connection") << "DELETE" << OnceBody::None << true << true;
}

// A peer that reads the request and closes the connection without a word: the request may
// have been carried out, so it must not reach the peer a second time.
void TestHttp::stateChangingRequestsAreSentOnce()
{
    QFETCH(QString, method);
    QFETCH(OnceBody, body);
    QFETCH(bool, tls);
    QFETCH(bool, reused);
    TestPeer peer(tls ? TestPeer::Tls::SelfSigned : TestPeer::Tls::Off);
    peer.route("GET", "/warm", PeerReply::json("{}"));
    peer.route(method, "/act", PeerReply::closeConnection());
    TolvoOptions options = optionsFor(peer.baseUrl());
    // Without this the TLS rows would fail on the self-signed certificate and the request would
    // never reach the peer.
    options.trustedCertificates = {peer.certificatePem()};
    Tolvo tolvo(options);
    // Finishing this request first leaves an open connection for the one under test to reuse.
    if (reused)
        syncWait(tolvo.send(requestTo("/warm")), waitMs);

    TolvoRequest request = requestTo("/act", method);
    // This is also the compact form of the JSON object below, so a single expected value serves
    // for each row that has a body.
    const QByteArray bytes = "{\"star\":true}";
    switch (body) {
    case OnceBody::Json: request.body = TolvoBody::json(QJsonObject{{"star", true}}); break;
    case OnceBody::Bytes: request.body = TolvoBody::bytes(bytes, "application/json"); break;
    case OnceBody::Device: {
        auto buffer = std::make_shared<QBuffer>();
        // The data has to be set before the buffer is opened, since QBuffer ignores setData on an
        // open device. The shared pointer passes joint ownership to the body, so the buffer
        // outlasts this block.
        buffer->setData(bytes);
        buffer->open(QIODevice::ReadOnly);
        request.body = TolvoBody::device(bytes.size(), buffer, "application/json");
        break;
    }
    case OnceBody::Stream: {
        auto sent = std::make_shared<bool>(false);
        request.body = TolvoBody::stream(bytes.size(), [sent, bytes]() -> QCoro::Task<std::optional<QByteArray>> {
            // exchange returns the old flag and sets it in one step: the first call sees false and
            // delivers the bytes, the next sees true and ends the stream. The flag is shared, so
            // copies of the producer count as one source.
            if (std::exchange(*sent, true))
                co_return std::nullopt;
            co_return bytes;
        }, "application/json");
        break;
    }
    case OnceBody::None: break;
    case OnceBody::Empty: request.body = TolvoBody::bytes({}, "application/json"); break;
    }
    const bool empty = body == OnceBody::None || body == OnceBody::Empty;
    const auto failure = failureOf(tolvo.send(request));
    QVERIFY(failure);
    QCOMPARE(failure->kind(), TolvoExceptionKind::ConnectionError);
    QVERIFY(!failure->response());
    QVERIFY(failure->requestSent()); // the server may have carried it out
    // Give a resend that Qt might still queue the time to arrive.
    QTest::qWait(300);
    int acts = 0;
    // The peer also records the warm-up request, so only those to the tested path are counted. A
    // resend would show up here as a second entry, even though the caller had already been given a
    // failure.
    for (const PeerRequest &seen : peer.requests()) {
        if (seen.path == QLatin1String("/act")) {
            ++acts;
            QCOMPARE(seen.method, method);
            QCOMPARE(seen.body, empty ? QByteArray() : bytes);
        }
    }
    QCOMPARE(acts, 1);
}

void TestHttp::emptyStateChangeWaitsForItsAnswer_data()
{
    QTest::addColumn<bool>("answered");
    QTest::newRow("answer after the connection limit") << true;
    QTest::newRow("no answer") << false;
}

// Nothing tells when a request without a body went out, so its wait for the connection and
// for the answer are one: a slow answer still counts, and a missing one may have been acted on.
void TestHttp::emptyStateChangeWaitsForItsAnswer()
{
    QFETCH(bool, answered);
    TestPeer peer;
    // This delay runs in real time, while the client's limits run on the fake clock. Half a second
    // of real waiting therefore uses up none of the client's receive limit.
    peer.route("DELETE", "/act", PeerReply::json("{}").withDelay(answered ? 500 : 60000));
    FakeClock clock;
    TolvoOptions options = optionsFor(peer.baseUrl());
    options.clock = &clock;
    options.connectTimeoutMs = 1000;
    options.receiveTimeoutMs = 3000;
    Tolvo tolvo(options);

    auto task = tolvo.send(requestTo("/act", "DELETE"));
    QVERIFY(peer.waitForRequests(1));
    // Lets the event loop run in real time before the fake clock jumps, so the client can deal
    // with what is already under way.
    QTest::qWait(50);
    // This passes the connection limit of 1000 but not the receive limit of 3000. A client that
    // still counted this as connecting would fail here.
    clock.advance(2000);
    if (answered) {
        QCOMPARE(syncWait(std::move(task), waitMs).statusCode, 200);
        return;
    }
    // Together with the first step this makes 3001 ms, just past the receive limit, so the missing
    // answer must now be reported.
    clock.advance(1001);
    const auto failure = failureOf(std::move(task));
    QVERIFY(failure);
    QCOMPARE(failure->kind(), TolvoExceptionKind::ReceiveTimeout);
    QVERIFY(failure->requestSent());
}

void TestHttp::uploadCutPartWayWasNotSent_data()
{
    QTest::addColumn<int>("fault");
    QTest::newRow("connection dropped at half the body") << int(FakeOrvale::Fault::CutUploadHalf);
    QTest::newRow("server stops reading at half, send time-out") << int(FakeOrvale::Fault::StallUploadHalf);
}

// A server that had only part of the body cannot have carried the request out, however late
// the network thread tells of the upload's progress: the failure is not "sent" and says the
// body was cut, so a caller may send it again.
void TestHttp::uploadCutPartWayWasNotSent()
{
    QFETCH(int, fault);
    FakeOrvaleServer server;
    QVERIFY(server.start());
    server.orvale().setFault(QStringLiteral("/upload"), FakeOrvale::Fault(fault), 1);
    FakeClock clock;
    TolvoOptions options = optionsFor(server.hostRoot());
    options.clock = &clock;
    Tolvo tolvo(options);
    auto source = std::make_shared<PatternSource>();
    // 24 MiB in the source's default 64 KiB pieces is 384 pieces, so the cut at half the body
    // falls after 12 MiB.
    source->length = 24 * 1024 * 1024;
    TolvoRequest request = requestTo(QStringLiteral("/api/upload"), QStringLiteral("POST"));
    request.body = TolvoBody::stream(source->length, PatternSource::producer(source));
    auto task = tolvo.send(request);
    // Keeps the event loop running until the server has recorded the upload. The time jump below
    // must not come before that, or the time-out could strike in an earlier phase.
    QTRY_VERIFY_WITH_TIMEOUT(!server.orvale().requestsTo(QStringLiteral("/upload")).isEmpty(), waitMs);
    // Only the stalled upload needs time to pass: the clock moves to 21000 ms against a send limit
    // of 20000. The dropped connection fails without any help from the clock.
    if (FakeOrvale::Fault(fault) == FakeOrvale::Fault::StallUploadHalf) {
        QTest::qWait(200);
        clock.advance(options.sendTimeoutMs + 1000);
    }
    const auto failure = failureOf(std::move(task));
    // Released before the checks, because a failing QVERIFY returns from the function at once and
    // would leave the server's stall in place.
    server.releaseStalls();
    QVERIFY(failure);
    QVERIFY2(failure->bodyCut(), qPrintable(failure->message()));
    QVERIFY(!failure->requestSent());
    // Being allowed to send again is a decision for the caller: the client itself must not have
    // repeated the upload.
    QCOMPARE(server.orvale().requestsTo(QStringLiteral("/upload")).size(), 1);
}

void TestHttp::selfSignedCertificateIsRefused()
{
    TestPeer peer(TestPeer::Tls::SelfSigned);
    peer.route("GET", "/secret", PeerReply::json("{\"token\":\"abc\"}"));
    Tolvo tolvo(optionsFor(peer.baseUrl()));

    TolvoRequest request = requestTo("/secret");
    request.headers.set("Authorization", "token-value");
    const auto failure = failureOf(tolvo.send(request));
    QVERIFY(failure);
    QCOMPARE(failure->kind(), TolvoExceptionKind::BadCertificate);
    QVERIFY(!failure->response());
    // The handshake failed before anything was sent: the token never left the client.
    QCOMPARE(peer.requestCount(), 0);
}

void TestHttp::trustedCertificateIsAccepted()
{
    TestPeer peer(TestPeer::Tls::SelfSigned);
    peer.route("GET", "/secret", PeerReply::json("{\"ok\":true}"));
    TolvoOptions options = optionsFor(peer.baseUrl());
    // The same certificate that the previous test sees refused is accepted once it is listed here,
    // so the refusal depends on trust and not on the certificate being unusable.
    options.trustedCertificates = {peer.certificatePem()};
    Tolvo tolvo(options);

    const TolvoResponse response = syncWait(tolvo.send(requestTo("/secret")), waitMs);
    QCOMPARE(response.statusCode, 200);
    QCOMPARE(response.json().toObject().value("ok").toBool(), true);
}

// ---------------------------------------------------------------------------------------------
// Cancellation and closing

enum class CancelPoint { BeforeSending, WaitingForAnswer, AfterRedirect, DuringUpload, ReadingStream };

void TestHttp::cancellingFailsAsCancelled_data()
{
    QTest::addColumn<int>("point");
    // How many requests the peer must have received by the end. The redirect row expects two: the
    // one that was answered with the redirect and the one that followed it.
    QTest::addColumn<int>("requestsSeen");
    QTest::newRow("token cancelled before sending") << int(CancelPoint::BeforeSending) << 0;
    QTest::newRow("while waiting for the answer") << int(CancelPoint::WaitingForAnswer) << 1;
    QTest::newRow("after following a redirect") << int(CancelPoint::AfterRedirect) << 2;
    QTest::newRow("while a streamed body uploads") << int(CancelPoint::DuringUpload) << 1;
    QTest::newRow("while reading a streamed response") << int(CancelPoint::ReadingStream) << 1;
}

void TestHttp::cancellingFailsAsCancelled()
{
    QFETCH(int, point);
    QFETCH(int, requestsSeen);

    TestPeer peer;
    peer.route("GET", "/stall", PeerReply::stalledBody());
    peer.route("GET", "/hop", PeerReply::redirect("/stall"));
    peer.route("GET", "/stream", PeerReply::stream([](PeerStreamWriter &out) {
                   out.write("first chunk");
                   out.waitForRelease();
               }));
    peer.route("POST", "/upload", PeerReply::json("{}"));
    TolvoOptions options = optionsFor(peer.baseUrl());
    options.redirects.follow = true;
    // Longer than the waits in this test, so a stalled answer cannot end as a receive time-out
    // before the cancellation is seen.
    options.receiveTimeoutMs = 60000;
    Tolvo tolvo(options);

    CancelToken token;
    TolvoRequest request = requestTo("/stall");
    // The request gets a copy of the token while the test keeps its own. Cancelling through the
    // test's copy must reach the request, so the copies have to share their state.
    request.cancelToken = token;
    bool uploading = false;
    if (point == int(CancelPoint::AfterRedirect))
        request.path = "/hop";
    if (point == int(CancelPoint::ReadingStream)) {
        request.path = "/stream";
        request.responseType = TolvoResponseType::Stream;
    }
    if (point == int(CancelPoint::DuringUpload)) {
        // A body that delivers 1 MB, then waits for more until the token is cancelled.
        auto produced = std::make_shared<qint64>(0);
        request.method = "POST";
        request.path = "/upload";
        // Latches to true at the first progress above zero, so a later report cannot reset it
        // before the polling below notices.
        request.onSendProgress = [&uploading](qint64 sent, qint64) { uploading = uploading || sent > 0; };
        request.body = TolvoBody::stream(8 * 1024 * 1024, [produced, token]() -> QCoro::Task<std::optional<QByteArray>> {
            // Sixteen pieces of 64 KiB make up the 1 MiB, and then the producer sleeps with the
            // token attached. The upload is thereby held in progress with 7 of its 8 MiB
            // outstanding, whatever the speed of the machine.
            if (*produced >= 1024 * 1024)
                co_await Clock::system().sleep(600000, token);
            *produced += 64 * 1024;
            co_return QByteArray(64 * 1024, 'x');
        });
    }
    if (point == int(CancelPoint::BeforeSending))
        token.cancel("gave up");

    auto task = tolvo.send(request);
    std::optional<TolvoException> failure;
    if (point == int(CancelPoint::ReadingStream)) {
        const TolvoResponse response = syncWait(std::move(task), waitMs);
        QCOMPARE(syncWait(response.stream->next(), waitMs).value_or(QByteArray()), QByteArray("first chunk"));
        // The read is begun before the token is cancelled, so the cancellation has to end a read
        // that is already waiting for data.
        auto next = response.stream->next();
        token.cancel("gave up");
        try {
            syncWait(std::move(next), waitMs);
        } catch (const TolvoException &error) {
            failure = error;
        }
    } else {
        // A peer that has seen the request does not prove that body bytes are moving, so the
        // upload row waits for reported progress. The other rows wait until the peer has the
        // expected number of requests, and the row cancelled in advance waits for nothing.
        if (point == int(CancelPoint::DuringUpload)) {
            QTRY_VERIFY_WITH_TIMEOUT(uploading, waitMs);
        } else if (requestsSeen > 0) {
            QVERIFY(peer.waitForRequests(requestsSeen));
        }
        // For the row that was cancelled before sending, this repeats the earlier call with the
        // same text.
        token.cancel("gave up");
        failure = failureOf(std::move(task));
    }
    QVERIFY(failure);
    QCOMPARE(failure->kind(), TolvoExceptionKind::Cancelled);
    QCOMPARE(failure->message(), QStringLiteral("gave up"));
    if (point == int(CancelPoint::DuringUpload)) {
        // The peer saw the start of a body that never completed.
        QVERIFY(peer.waitForRequests(1));
        QVERIFY(peer.lastRequest().bodySize < 8 * 1024 * 1024);
    } else {
        QCOMPARE(peer.requestCount(), requestsSeen);
    }
}

void TestHttp::closingTheClientCancelsEverything()
{
    TestPeer peer;
    peer.route("GET", "/stall", PeerReply::stalledBody());
    Tolvo tolvo(optionsFor(peer.baseUrl()));

    auto first = tolvo.send(requestTo("/stall"));
    auto second = tolvo.send(requestTo("/stall"));
    QVERIFY(peer.waitForRequests(2));
    // Both exchanges must be counted as open at this point, or the close below would have nothing
    // to prove.
    QCOMPARE(tolvo.activeExchanges(), 2);
    tolvo.close();
    for (auto *task : {&first, &second}) {
        const auto failure = failureOf(std::move(*task));
        QVERIFY(failure);
        QCOMPARE(failure->kind(), TolvoExceptionKind::Cancelled);
    }
    // Closing is final: a later send also fails as cancelled, and the unchanged request count
    // shows that it does not reach the peer.
    const auto later = failureOf(tolvo.send(requestTo("/stall")));
    QVERIFY(later);
    QCOMPARE(later->kind(), TolvoExceptionKind::Cancelled);
    QCOMPARE(peer.requestCount(), 2);
}

enum class UploadBody { Bytes, Device, Stream };

void TestHttp::abandonedUploadsEndCleanly_data()
{
    QTest::addColumn<int>("body");
    QTest::newRow("bytes") << int(UploadBody::Bytes);
    QTest::newRow("device") << int(UploadBody::Device);
    QTest::newRow("stream") << int(UploadBody::Stream);
}

// The network thread keeps asking for body bytes through queued calls after a request is
// cancelled mid-upload; the body must still be there when they arrive. Many rounds, since each
// one only sometimes has such a call on its way.
void TestHttp::abandonedUploadsEndCleanly()
{
    QFETCH(int, body);
    TestPeer peer;
    peer.setBodyStoreLimit(0);
    peer.route("POST", "/upload", PeerReply::json("{}"));
    Tolvo tolvo(optionsFor(peer.baseUrl()));
    const qint64 length = 4 * 1024 * 1024;

    for (int round = 0; round < 40; ++round) {
        CancelToken token;
        TolvoRequest request = requestTo("/upload", "POST");
        request.cancelToken = token;
        // The cancellation comes from inside the client's own progress callback, as soon as the
        // first bytes are reported. The token is captured by value, so the lambda has to be
        // mutable to call a non-const method on its copy.
        request.onSendProgress = [token](qint64 sent, qint64) mutable {
            if (sent > 0)
                token.cancel("gave up");
        };
        if (body == int(UploadBody::Bytes)) {
            request.body = TolvoBody::bytes(QByteArray(length, 'x'));
        } else if (body == int(UploadBody::Device)) {
            auto buffer = std::make_shared<QBuffer>();
            buffer->setData(QByteArray(length, 'x'));
            buffer->open(QIODevice::ReadOnly);
            request.body = TolvoBody::device(length, buffer);
        } else {
            // This producer has no end of its own. It would take 64 pieces to fill the declared 4
            // MiB, and the cancellation is expected well before that.
            request.body = TolvoBody::stream(length, []() -> QCoro::Task<std::optional<QByteArray>> {
                co_return QByteArray(64 * 1024, 'x');
            });
        }
        const auto failure = failureOf(tolvo.send(request));
        QVERIFY(failure);
        QCOMPARE(failure->kind(), TolvoExceptionKind::Cancelled);
        // Runs the event loop between rounds, so that calls still queued for the abandoned body
        // are delivered while the test is there to notice trouble.
        QTest::qWait(20);
    }
    // After forty cancelled uploads none may still be registered as open.
    QCOMPARE(tolvo.activeExchanges(), 0);
}

// ---------------------------------------------------------------------------------------------
// Streamed uploads

void TestHttp::streamedUploadArrivesExactWithBoundedMemory()
{
    TestPeer peer;
    peer.setBodyStoreLimit(0); // the peer hashes and counts instead of keeping 50 MB
    peer.route("POST", "/email/send", [](const PeerRequest &request) {
        return PeerReply::json(QByteArray("{\"received\":") + QByteArray::number(request.bodySize) + "}");
    });
    Tolvo tolvo(optionsFor(peer.baseUrl()));

    const qint64 length = qint64(50) * 1024 * 1024;
    auto source = std::make_shared<PatternSource>();
    source->length = length;
    qint64 sent = 0;
    qint64 mostAhead = 0; // bytes handed to the client but not yet sent
    // Samples the gap at the moment each piece is handed over, when it is at its widest. Capturing
    // by reference also matters for ownership: the hook is stored inside the source, and a copied
    // shared_ptr would make the source keep itself alive.
    source->onProduce = [&] { mostAhead = std::max(mostAhead, source->produced - sent); };

    TolvoRequest request = requestTo("/email/send", "POST");
    request.headers.set("Content-Type", "application/json; charset=utf-8");
    request.body = TolvoBody::stream(length, PatternSource::producer(source));
    QList<qint64> totals;
    request.onSendProgress = [&](qint64 bytes, qint64 total) {
        sent = bytes;
        // Records a total only when it differs from the previous one. The single entry expected at
        // the end thus shows that every progress report named the same total.
        if (totals.isEmpty() || totals.last() != total)
            totals << total;
    };
    // A longer bound than elsewhere, since 50 MiB have to be produced, sent and hashed.
    const TolvoResponse response = syncWait(tolvo.send(request), 120000);

    QCOMPARE(response.statusCode, 200);
    // The JSON number is read as a double, which holds 52428800 exactly.
    QCOMPARE(response.json().toObject().value("received").toDouble(), double(length));
    const PeerRequest seen = peer.lastRequest();
    QCOMPARE(seen.header("Content-Length"), QString::number(length));
    QCOMPARE(seen.header("Content-Type"), QStringLiteral("application/json; charset=utf-8"));
    // The length is known in advance, so the body must go out with a Content-Length and not in
    // chunked transfer coding.
    QVERIFY(seen.header("Transfer-Encoding").isEmpty());
    QCOMPARE(seen.bodySize, length);
    QCOMPARE(seen.bodySha256, patternSha256(length, source->chunk));
    // The body was pulled chunk by chunk as the socket took it, never far ahead of the wire.
    QVERIFY2(source->calls >= int(length / source->chunk), qPrintable(QString::number(source->calls)));
    // 50 MiB in 64 KiB pieces takes at least 800 calls, checked just above. The allowance here is
    // 4 MiB, or 64 pieces; a client that first gathered the entire body would reach a gap of about
    // 50 MiB.
    QVERIFY2(mostAhead <= 4 * 1024 * 1024, qPrintable(QString::number(mostAhead)));
    QCOMPARE(sent, length);
    QCOMPARE(totals, QList<qint64>{length});
}

void TestHttp::uploadFromADevice()
{
    TestPeer peer;
    peer.route("PUT", "/blob", PeerReply::json("{}"));
    Tolvo tolvo(optionsFor(peer.baseUrl()));
    // The odd 17 bytes leave a short last block for whatever power-of-two size the device is read
    // in.
    const qint64 length = 3 * 1024 * 1024 + 17;
    auto buffer = std::make_shared<QBuffer>();
    buffer->setData(patternBytes(0, length));
    buffer->open(QIODevice::ReadOnly);

    TolvoRequest request = requestTo("/blob", "PUT");
    request.body = TolvoBody::device(length, buffer, "application/octet-stream");
    syncWait(tolvo.send(request), waitMs);
    const PeerRequest seen = peer.lastRequest();
    QCOMPARE(seen.header("Content-Length"), QString::number(length));
    QCOMPARE(seen.header("Content-Type"), QStringLiteral("application/octet-stream"));
    QCOMPARE(seen.bodySha256, patternSha256(length, length));
}

void TestHttp::streamedUploadOfWrongLengthFails_data()
{
    QTest::addColumn<qint64>("actual");
    QTest::addColumn<qint64>("declared");
    // With 64 KiB pieces the source ends at 100000 bytes while 50000 are still owed.
    QTest::newRow("shorter than declared") << qint64(100000) << qint64(150000);
    // The first piece fits, the second takes the total to 131072 and so crosses the declared
    // 100000 in its middle.
    QTest::newRow("longer than declared, mid-chunk") << qint64(150000) << qint64(100000);
    // Two full pieces match the declared length exactly and the extra 10 bytes come in a third.
    // The surplus can be noticed only by asking the producer once more after the length has been
    // met.
    QTest::newRow("longer than declared, past the last chunk") << qint64(65536 * 2 + 10) << qint64(65536 * 2);
}

void TestHttp::streamedUploadOfWrongLengthFails()
{
    QFETCH(qint64, actual);
    QFETCH(qint64, declared);
    TestPeer peer;
    peer.route("POST", "/upload", PeerReply::json("{}"));
    Tolvo tolvo(optionsFor(peer.baseUrl()));

    auto source = std::make_shared<PatternSource>();
    source->length = actual;
    TolvoRequest request = requestTo("/upload", "POST");
    request.body = TolvoBody::stream(declared, PatternSource::producer(source));
    const auto failure = failureOf(tolvo.send(request));
    QVERIFY(failure);
    QCOMPARE(failure->kind(), TolvoExceptionKind::Other);
    QVERIFY2(failure->message().contains(QString::number(declared)), qPrintable(failure->message()));
    // Whatever reached the peer is not a complete request that was answered as one.
    for (const PeerRequest &seen : peer.requests())
        QVERIFY(seen.bodySize < declared);
}

void TestHttp::failingBodyStreamCarriesItsError()
{
    TestPeer peer;
    peer.route("POST", "/upload", PeerReply::json("{}"));
    Tolvo tolvo(optionsFor(peer.baseUrl()));

    auto calls = std::make_shared<int>(0);
    TolvoRequest request = requestTo("/upload", "POST");
    request.body = TolvoBody::stream(1000000, [calls]() -> QCoro::Task<std::optional<QByteArray>> {
        // Three pieces of 1000 bytes are delivered and the fourth call throws, so the error arises
        // after the upload has begun and far short of the declared million bytes.
        if (++*calls > 3)
            throw std::runtime_error("attachment file vanished");
        co_return QByteArray(1000, 'a');
    });
    const auto failure = failureOf(tolvo.send(request));
    QVERIFY(failure);
    QCOMPARE(failure->kind(), TolvoExceptionKind::Other);
    QVERIFY(failure->message().contains("attachment file vanished"));
    QVERIFY(failure->cause());
    // Rethrowing the stored cause shows that the original exception type survived, not just its
    // text.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, std::rethrow_exception(failure->cause()));
}

// ---------------------------------------------------------------------------------------------
// Interceptors

void TestHttp::interceptorsRunInOrder()
{
    TestPeer peer;
    peer.route("GET", "/x", PeerReply::json("{}"));
    Tolvo tolvo(optionsFor(peer.baseUrl()));
    auto log = std::make_shared<QStringList>();
    tolvo.addInterceptor(std::make_shared<RecordingInterceptor>("one", log));
    // This step sits between the two recorders and turns private options of the request into
    // headers. The options themselves stay in the request, as the checks on the response show.
    tolvo.addInterceptor(makeTolvoRequestStep([](TolvoRequest &request) {
        request.headers.set("Accept-Language", request.extra.value("language").toString());
        request.headers.set("X-Private", request.extra.contains("skipAuth") ? "skip" : "auth");
    }));
    tolvo.addInterceptor(std::make_shared<RecordingInterceptor>("two", log));

    TolvoRequest request = requestTo("/x");
    request.extra.insert("language", "zh");
    const TolvoResponse response = syncWait(tolvo.send(request), waitMs);
    // Response steps run in the order in which they were added, the same as request steps, and not
    // in reverse.
    QCOMPARE(*log, (QStringList{"one:request", "two:request", "one:response", "two:response"}));
    const PeerRequest seen = peer.lastRequest();
    QCOMPARE(seen.header("Accept-Language"), QStringLiteral("zh"));
    QCOMPARE(seen.header("X-Private"), QStringLiteral("auth"));
    QStringList steps;
    // Repeated headers may arrive as separate lines or joined with commas. Splitting each value
    // covers both forms and still keeps the order.
    for (const auto &[name, value] : seen.headers)
        if (name.compare("X-Steps", Qt::CaseInsensitive) == 0)
            steps << value.split(QRegularExpression(",\\s*"));
    QCOMPARE(steps, (QStringList{"one", "two"}));
    // The private options travel with the request and are never sent.
    QCOMPARE(response.request.extra.value("language").toString(), QStringLiteral("zh"));
    for (const auto &[name, value] : seen.headers)
        QVERIFY(!value.contains("language"));
}

void TestHttp::waitingRequestStepHoldsTheRequest()
{
    TestPeer peer;
    peer.route("GET", "/x", PeerReply::json("{}"));
    // This clock drives the interceptor alone. It is not put into the client's options, so
    // advancing it does not use up the client's time limits.
    FakeClock clock;
    Tolvo tolvo(optionsFor(peer.baseUrl()));
    tolvo.addInterceptor(std::make_shared<WaitingInterceptor>(clock));

    auto first = tolvo.send(requestTo("/x"));
    // Gives the client a chance to send too early; without it, a count of zero would say little.
    drainEvents();
    QCOMPARE(peer.requestCount(), 0); // still in the step
    clock.advance(1000);
    syncWait(std::move(first), waitMs);
    QCOMPARE(peer.lastRequest().header("Authorization"), QStringLiteral("fresh-token"));

    // Closing the client while a request waits in a step cancels it; nothing is sent.
    auto second = tolvo.send(requestTo("/x"));
    // The close comes while the step is asleep, and the advance after it lets the step finish. The
    // request must then end as cancelled instead of going out, which leaves the count at the one
    // request from before.
    tolvo.close();
    clock.advance(1000);
    const auto failure = failureOf(std::move(second));
    QVERIFY(failure);
    QCOMPARE(failure->kind(), TolvoExceptionKind::Cancelled);
    QCOMPARE(peer.requestCount(), 1);
}

void TestHttp::interceptorRejections_data()
{
    QTest::addColumn<bool>("onResponse");
    QTest::addColumn<TolvoExceptionKind>("kind");
    QTest::addColumn<int>("requestsSeen");
    QTest::newRow("request step throws its own exception") << false << TolvoExceptionKind::Other << 0;
    QTest::newRow("response step rejects with a failure") << true << TolvoExceptionKind::BadResponse << 1;
}

void TestHttp::interceptorRejections()
{
    QFETCH(bool, onResponse);
    QFETCH(TolvoExceptionKind, kind);
    QFETCH(int, requestsSeen);
    TestPeer peer;
    peer.route("GET", "/x", PeerReply::json("{\"code\":401}"));
    Tolvo tolvo(optionsFor(peer.baseUrl()));
    auto log = std::make_shared<QStringList>();
    // Recorders on both sides of the rejecting step show how far the chain gets before the
    // rejection and who hears of it afterwards.
    tolvo.addInterceptor(std::make_shared<RecordingInterceptor>("first", log));
    tolvo.addInterceptor(std::make_shared<RejectingInterceptor>(onResponse));
    tolvo.addInterceptor(std::make_shared<RecordingInterceptor>("last", log));

    const auto failure = failureOf(tolvo.send(requestTo("/x")));
    QVERIFY(failure);
    QCOMPARE(failure->kind(), kind);
    QVERIFY(failure->cause());
    QVERIFY_THROWS_EXCEPTION(SessionEnded, std::rethrow_exception(failure->cause()));
    QCOMPARE(peer.requestCount(), requestsSeen);
    if (onResponse) {
        QVERIFY(failure->response());
        QCOMPARE(failure->response()->statusCode, 200);
        // The step after the rejecting one does not see the response, yet both recorders receive
        // the error, in the order they were added. That includes the first one, which had already
        // let the response through.
        QCOMPARE(*log, (QStringList{"first:request", "last:request", "first:response", "first:error", "last:error"}));
    } else {
        QVERIFY(!failure->response());
        // The rejection happens before sending, so there is no response entry. The last recorder
        // gets the error although it did not see the request.
        QCOMPARE(*log, (QStringList{"first:request", "first:error", "last:error"}));
    }
}

// ---------------------------------------------------------------------------------------------
// Redirects

void TestHttp::redirectHeaders_data()
{
    QTest::addColumn<bool>("otherHost");
    QTest::addColumn<bool>("authorizationKept");
    QTest::newRow("to another host: marked header dropped") << true << false;
    QTest::newRow("on the same host: kept") << false << true;
}

void TestHttp::redirectHeaders()
{
    QFETCH(bool, otherHost);
    QFETCH(bool, authorizationKept);
    TestPeer origin;
    TestPeer storage; // another port is another origin
    // Choosing the landing peer by reference lets the rest of the test read the same for both
    // rows.
    TestPeer &target = otherHost ? storage : origin;
    // The query holds an escaped slash. Decoding and re-encoding the address on the way could turn
    // %2F into a plain slash, which would break a signed link, so the raw query is compared
    // further down.
    origin.route("GET", "/file", PeerReply::redirect(target.url("/blob?sig=a%2Fb").toUtf8()));
    target.route("GET", "/blob", PeerReply::text("file body"));

    TolvoOptions options = optionsFor(QString());
    options.redirects.follow = true;
    QList<QUrl> hops;
    // The callback receives the next request before it is sent and may change it; the header set
    // here has to reach the landing peer. The address it is given is the one being left, not the
    // one being entered.
    options.redirects.onRedirect = [&hops](TolvoRequest &next, const QUrl &from) {
        hops << from;
        next.headers.set("X-Hop", QString::number(hops.size()));
    };
    Tolvo tolvo(options);

    TolvoRequest request = requestTo(origin.url("/file"));
    request.headers.set("Authorization", "secret-token");
    request.headers.set("X-Keep", "1");
    const TolvoResponse response = syncWait(tolvo.send(request), waitMs);

    QCOMPARE(response.statusCode, 200);
    QCOMPARE(response.text(), QStringLiteral("file body"));
    // The list holds the addresses that were left behind, while the response's own url is the one
    // that finally answered.
    QCOMPARE(response.redirects, QList<QUrl>{QUrl(origin.url("/file"))});
    QCOMPARE(response.url, QUrl(target.url("/blob?sig=a%2Fb")));
    QCOMPARE(hops, QList<QUrl>{QUrl(origin.url("/file"))});
    const PeerRequest landed = target.lastRequest();
    QCOMPARE(landed.path, QStringLiteral("/blob"));
    QCOMPARE(landed.rawQuery, QByteArray("sig=a%2Fb"));
    QCOMPARE(landed.header("X-Keep"), QStringLiteral("1"));
    QCOMPARE(landed.header("X-Hop"), QStringLiteral("1"));
    QCOMPARE(landed.hasHeader("Authorization"), authorizationKept);
    // Confirms that the first request did carry the header, so its absence after a hop to another
    // origin really comes from the redirect.
    QCOMPARE(origin.requests().first().header("Authorization"), QStringLiteral("secret-token"));
}

void TestHttp::redirectFromHttpsToHttpFails()
{
    TestPeer secure(TestPeer::Tls::SelfSigned);
    TestPeer plain;
    secure.route("GET", "/file", PeerReply::redirect(plain.url("/file").toUtf8(), 301));
    plain.route("GET", "/file", PeerReply::text("downgraded"));
    TolvoOptions options = optionsFor(secure.baseUrl());
    // The secure peer has to be trusted here, or the request would fail on its certificate before
    // any redirect was seen.
    options.trustedCertificates = {secure.certificatePem()};
    options.redirects.follow = true;
    Tolvo tolvo(options);

    const auto failure = failureOf(tolvo.send(requestTo("/file")));
    QVERIFY(failure);
    QCOMPARE(failure->kind(), TolvoExceptionKind::Other);
    QVERIFY(failure->message().contains("https to http"));
    // The redirect answer itself stays available in the failure, so a caller can see where the
    // chain stopped.
    QVERIFY(failure->response());
    QCOMPARE(failure->response()->statusCode, 301);
    QCOMPARE(secure.requestCount(), 1);
    QCOMPARE(plain.requestCount(), 0);
}

void TestHttp::redirectLimitAndPolicy()
{
    TestPeer peer;
    // An endless chain: "/loop/" has six characters, so the rest of the path is the number, and
    // "/loop/0" leads to "/loop/1" and so on. Only a limit on the client's side can end it.
    peer.setFallback([](const PeerRequest &request) {
        const int n = request.path.mid(6).toInt(); // "/loop/<n>"
        return PeerReply::redirect("/loop/" + QByteArray::number(n + 1), 307);
    });
    peer.route("POST", "/see-other", PeerReply::redirect("/result", 303));
    peer.route("GET", "/result", PeerReply::json("{\"done\":true}"));

    {
        TolvoOptions options = optionsFor(peer.baseUrl());
        options.redirects.follow = true;
        options.redirects.maxRedirects = 3;
        Tolvo tolvo(options);
        const auto failure = failureOf(tolvo.send(requestTo("/loop/0")));
        QVERIFY(failure);
        QCOMPARE(failure->kind(), TolvoExceptionKind::Other);
        QCOMPARE(peer.requestCount(), 4); // the first request and three redirects

        // 303 turns a POST into a GET without the body.
        peer.clearRequests();
        // Sent through the same client, whose limit of 3 was just reached. That this request may
        // follow a redirect shows that the count starts afresh with each send.
        TolvoRequest post = requestTo("/see-other", "POST");
        post.body = TolvoBody::json(OrderedJson::object({{"a", 1}}));
        const TolvoResponse response = syncWait(tolvo.send(post), waitMs);
        QCOMPARE(response.json().toObject().value("done").toBool(), true);
        QCOMPARE(response.request.method, QStringLiteral("GET"));
        const auto seen = peer.requests();
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen[1].method, QStringLiteral("GET"));
        QCOMPARE(seen[1].bodySize, 0);
        // With the body gone, the header that described it must go too.
        QVERIFY(!seen[1].hasHeader("Content-Type"));
    }
    {
        // Not following: the 3xx is the answer.
        peer.clearRequests();
        // The options are left as optionsFor returns them, so this also fixes the default:
        // redirects are not followed unless asked for.
        Tolvo tolvo(optionsFor(peer.baseUrl()));
        const TolvoResponse response = syncWait(tolvo.send(requestTo("/loop/0")), waitMs);
        QCOMPARE(response.statusCode, 307);
        QCOMPARE(response.headers.value("location"), QStringLiteral("/loop/1"));
        QCOMPARE(peer.requestCount(), 1);
    }
}

void TestHttp::streamedBodyIsNotResentOnRedirect()
{
    TestPeer peer;
    // Status 307 asks for the same method and body again, but the producer has been read already
    // and cannot be rewound. The client has to fail instead of sending an empty or partial body to
    // the new address.
    peer.route("POST", "/upload", PeerReply::redirect("/elsewhere", 307));
    TolvoOptions options = optionsFor(peer.baseUrl());
    options.redirects.follow = true;
    Tolvo tolvo(options);
    auto source = std::make_shared<PatternSource>();
    source->length = 1000;
    TolvoRequest request = requestTo("/upload", "POST");
    request.body = TolvoBody::stream(source->length, PatternSource::producer(source));
    const auto failure = failureOf(tolvo.send(request));
    QVERIFY(failure);
    QCOMPARE(failure->kind(), TolvoExceptionKind::Other);
    QCOMPARE(peer.requestCount(), 1);
}

// ---------------------------------------------------------------------------------------------
// Bodies

void TestHttp::bodyDecoding_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<TolvoResponseType>("type");
    QTest::addColumn<QString>("expectedKind"); // json, text, bytes
    QTest::addColumn<QString>("expectedText"); // compact JSON or the text
    QTest::newRow("JSON content type is decoded") << QByteArray("application/json; charset=utf-8") << QByteArray("{\"a\":[1,2]}")
                                                   << TolvoResponseType::Json << "json" << "{\"a\":[1,2]}";
    QTest::newRow("+json subtype is decoded") << QByteArray("application/problem+json") << QByteArray("{\"title\":\"x\"}")
                                              << TolvoResponseType::Json << "json" << "{\"title\":\"x\"}";
    QTest::newRow("a JSON scalar is decoded") << QByteArray("application/json") << QByteArray("42") << TolvoResponseType::Json
                                              << "json" << "42";
    // Decoding goes by the content type, not by how the body looks: JSON-like text sent as plain
    // text stays text.
    QTest::newRow("JSON text without a JSON type stays text") << QByteArray("text/plain") << QByteArray("{\"a\":1}")
                                                              << TolvoResponseType::Json << "text" << "{\"a\":1}";
    // An empty body is not valid JSON, yet it must not be reported as malformed; it is delivered
    // as empty text.
    QTest::newRow("empty body with a JSON type is empty text") << QByteArray("application/json") << QByteArray()
                                                               << TolvoResponseType::Json << "text" << "";
    QTest::newRow("HTML error page is text") << QByteArray("text/html") << QByteArray("<h1>502</h1>")
                                             << TolvoResponseType::Json << "text" << "<h1>502</h1>";
    QTest::newRow("text type keeps JSON as text") << QByteArray("application/json") << QByteArray("{\"a\":1}")
                                                  << TolvoResponseType::Text << "text" << "{\"a\":1}";
    // Byte 0xE9 is the accented e in Latin-1 but an incomplete sequence in UTF-8, so the expected
    // text, written here as the UTF-8 bytes C3 A9, comes out only if the declared charset is used.
    QTest::newRow("Latin-1 charset is honoured") << QByteArray("text/plain; charset=ISO-8859-1") << QByteArray("caf\xe9")
                                                 << TolvoResponseType::Text << "text" << QString::fromUtf8("caf\xc3\xa9");
    QTest::newRow("bytes stay bytes") << QByteArray("application/json") << QByteArray("{\"a\":1}") << TolvoResponseType::Bytes
                                      << "bytes" << "{\"a\":1}";
}

void TestHttp::bodyDecoding()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(TolvoResponseType, type);
    QFETCH(QString, expectedKind);
    QFETCH(QString, expectedText);
    TestPeer peer;
    peer.route("GET", "/x", PeerReply::text(body, 200, contentType));
    TolvoOptions options = optionsFor(peer.baseUrl());
    options.responseType = type;
    Tolvo tolvo(options);

    const TolvoResponse response = syncWait(tolvo.send(requestTo("/x")), waitMs);
    if (expectedKind == "json") {
        // The form of the body is checked before its content, so that a value of the right text
        // but the wrong kind does not pass.
        QVERIFY(response.isJson());
        QCOMPARE(QString::fromUtf8(toJsonText(response.json())), expectedText);
    } else if (expectedKind == "text") {
        QVERIFY(response.isText());
        QCOMPARE(response.text(), expectedText);
    } else {
        QVERIFY(response.isBytes());
        QCOMPARE(response.bytes(), expectedText.toUtf8());
    }
}

void TestHttp::malformedJsonIsABadResponse()
{
    TestPeer peer;
    peer.route("GET", "/broken", PeerReply::text("{\"code\": 200, \"data\": [1, 2", 200, "application/json"));
    Tolvo tolvo(optionsFor(peer.baseUrl()));

    const auto failure = failureOf(tolvo.send(requestTo("/broken")));
    QVERIFY(failure);
    QCOMPARE(failure->kind(), TolvoExceptionKind::BadResponse);
    QVERIFY(failure->message().contains("JSON"));
    QVERIFY(failure->response());
    QCOMPARE(failure->response()->statusCode, 200);
    // Although decoding failed, the response in the failure keeps the raw text, so a caller can
    // still show or log what the server sent.
    QCOMPARE(failure->response()->text(), QStringLiteral("{\"code\": 200, \"data\": [1, 2"));
}

void TestHttp::everyStatusIsAnAnswerUnlessRestricted()
{
    TestPeer peer;
    peer.route("GET", "/gateway", PeerReply::text("<html>Bad Gateway</html>", 502, "text/html"));
    peer.route("GET", "/missing", PeerReply::json("{\"code\":404}", 404));
    {
        Tolvo tolvo(optionsFor(peer.baseUrl()));
        const TolvoResponse gateway = syncWait(tolvo.send(requestTo("/gateway")), waitMs);
        QCOMPARE(gateway.statusCode, 502);
        QCOMPARE(gateway.text(), QStringLiteral("<html>Bad Gateway</html>"));
        const TolvoResponse missing = syncWait(tolvo.send(requestTo("/missing")), waitMs);
        QCOMPARE(missing.statusCode, 404);
        QCOMPARE(missing.json().toObject().value("code").toInt(), 404);
    }
    {
        TolvoOptions options = optionsFor(peer.baseUrl());
        // The predicate decides which statuses count as answers. With it the same 502 becomes a
        // failure, and the response travels inside that failure with its body intact.
        options.acceptStatus = [](int status) { return status >= 200 && status < 300; };
        Tolvo tolvo(options);
        const auto failure = failureOf(tolvo.send(requestTo("/gateway")));
        QVERIFY(failure);
        QCOMPARE(failure->kind(), TolvoExceptionKind::BadResponse);
        QVERIFY(failure->response());
        QCOMPARE(failure->response()->statusCode, 502);
        QCOMPARE(failure->response()->text(), QStringLiteral("<html>Bad Gateway</html>"));
    }
}

// ---------------------------------------------------------------------------------------------
// Addresses, query and what goes on the wire

void TestHttp::queryIsEncodedInOrder()
{
    TestPeer peer;
    peer.route("GET", "/api/email/list", PeerReply::json("[]"));
    Tolvo tolvo(optionsFor(peer.url("/api")));

    TolvoRequest request = requestTo("/email/list");
    // The items cover the types that need a fixed text form: booleans become true and false, 0.5
    // stays 0.5, and zero and false are sent because they are values. The null item is left out,
    // name and all.
    request.query = {{"accountId", 7},
                     {"type", 0},
                     {"size", qint64(50)},
                     {"skipped", QVariant()},
                     {"allReceive", true},
                     {"full", false},
                     {"ratio", 0.5},
                     {"name", QString::fromUtf8("a b&c=d+e/\xc3\xbc")}};
    syncWait(tolvo.send(request), waitMs);
    const PeerRequest seen = peer.lastRequest();
    QCOMPARE(seen.path, QStringLiteral("/api/email/list"));
    // The items keep the order in which they were given. A space becomes %20, and a literal plus
    // becomes %2B, since many servers read a bare plus in a query as a space.
    QCOMPARE(seen.rawQuery, QByteArray("accountId=7&type=0&size=50&allReceive=true&full=false&ratio=0.5&name=a%20b%26c%3Dd%2Be%2F%C3%BC"));
    QCOMPARE(seen.queryValue("name"), QString::fromUtf8("a b&c=d+e/\xc3\xbc"));

    // No query items: no "?" at all.
    syncWait(tolvo.send(requestTo("/email/list")), waitMs);
    QCOMPARE(peer.lastRequest().target, QByteArray("/api/email/list"));
}

void TestHttp::addressesJoinBaseAndPath_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("slash on both sides") << "https://mail.example.org/api/" << "/login" << "https://mail.example.org/api/login";
    QTest::newRow("slash on neither side") << "https://mail.example.org/api" << "login" << "https://mail.example.org/api/login";
    QTest::newRow("absolute address ignores the base") << "https://mail.example.org/api" << "https://oss.example.org/f/1.pdf"
                                                       << "https://oss.example.org/f/1.pdf";
    // A relative path without a base cannot be turned into an address, and the result is an empty
    // URL instead of a guess.
    QTest::newRow("no base, relative path") << "" << "/login" << "";
}

void TestHttp::addressesJoinBaseAndPath()
{
    QFETCH(QString, base);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    TolvoRequest request;
    request.baseAddress = base;
    request.path = path;
    // Works on the request object alone: no client is created and nothing is sent, which is why
    // made-up hosts will do here.
    QCOMPARE(request.resolvedUrl().toString(QUrl::FullyEncoded), expected);
}

void TestHttp::requestIsSentAsBuilt()
{
    TestPeer peer;
    peer.route("PUT", "/account/setName", PeerReply::json("{}"));
    TolvoOptions options = optionsFor(peer.baseUrl());
    options.headers.set("Accept", "application/json");
    options.headers.set("User-Agent", "orvale-client");
    Tolvo tolvo(options);

    TolvoRequest request = requestTo("/account/setName", "PUT");
    request.headers.set("accept", "text/plain"); // the request's own value wins, whatever its case
    // The name comes first on purpose: QJsonObject would sort the keys and put accountId ahead, so
    // the expected bytes show that the given order was kept. The non-ASCII letter must go out as
    // the two UTF-8 bytes C3 AB.
    request.body = TolvoBody::json(OrderedJson::object({{"name", "Zoë"}, {"accountId", 3}}));
    syncWait(tolvo.send(request), waitMs);
    const PeerRequest seen = peer.lastRequest();
    QCOMPARE(seen.method, QStringLiteral("PUT"));
    QCOMPARE(seen.body, QByteArray("{\"name\":\"Zo\xc3\xab\",\"accountId\":3}"));
    QCOMPARE(seen.header("Content-Type"), QStringLiteral("application/json"));
    QCOMPARE(seen.header("Accept"), QStringLiteral("text/plain"));
    QCOMPARE(seen.header("User-Agent"), QStringLiteral("orvale-client"));
    QVERIFY(!seen.hasHeader("Cookie"));
}

void TestHttp::headersThatBreakFramingAreRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::newRow("line break in a value") << "Authorization" << "abc\r\nX-Admin: 1";
    QTest::newRow("bare line feed in a value") << "Authorization" << "abc\nX-Admin: 1";
    // The length is passed explicitly because the text would otherwise end at the NUL and the row
    // would test an ordinary value.
    QTest::newRow("NUL in a value") << "X-Token" << QString::fromLatin1("abc\0def", 7);
    QTest::newRow("colon in a name") << "X-Admin: 1" << "yes";
    QTest::newRow("space in a name") << "X Admin" << "yes";
}

void TestHttp::headersThatBreakFramingAreRefused()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    TestPeer peer;
    peer.route("GET", "/x", PeerReply::json("{}"));
    Tolvo tolvo(optionsFor(peer.baseUrl()));
    TolvoRequest request = requestTo("/x");
    request.headers.set(name, value);
    const auto failure = failureOf(tolvo.send(request));
    QVERIFY(failure);
    QCOMPARE(failure->kind(), TolvoExceptionKind::Other);
    QVERIFY(!failure->message().contains("abc")); // the value (maybe a secret) is not repeated
    // The refusal has to come before sending: a line break in a value would otherwise reach the
    // server as an additional header.
    QCOMPARE(peer.requestCount(), 0);
}

void TestHttp::streamedResponseIsReadIncrementally()
{
    TestPeer peer;
    // As a constant initialised with a literal, this can be used in the writer lambda below
    // without being captured.
    const int parts = 64;
    peer.route("GET", "/file.bin", PeerReply::stream([](PeerStreamWriter &out) {
                   for (int i = 0; i < parts; ++i)
                       if (!out.write(patternBytes(qint64(i) * 65536, 65536)))
                           return;
               }));
    TolvoOptions options = optionsFor(QString());
    options.responseType = TolvoResponseType::Stream;
    // The body is 64 pieces of 64 KiB, 4 MiB in total, and so 32 times this buffer. It can only
    // come through if the transfer goes on as the reader drains it.
    options.streamBufferBytes = 128 * 1024;
    Tolvo tolvo(options);

    qint64 lastReceived = 0;
    TolvoRequest request = requestTo(peer.url("/file.bin"));
    // The request is sent three times, so the captured counter has to outlive all of those sends.
    // It is compared after the first transfer, before the later ones write to it.
    request.onReceiveProgress = [&](qint64 received, qint64) { lastReceived = received; };
    const TolvoResponse response = syncWait(tolvo.send(request), waitMs);
    QCOMPARE(response.statusCode, 200);
    QVERIFY(!response.hasBody());
    // The writer announces no length, and that is reported as -1, not as 0, which would mean an
    // empty body.
    QCOMPARE(response.contentLength(), -1);

    QByteArray sink;
    QBuffer buffer(&sink);
    buffer.open(QIODevice::WriteOnly);
    const qint64 written = syncWait(response.stream->pipeTo(&buffer), waitMs);
    QCOMPARE(written, qint64(parts) * 65536);
    QCOMPARE(sink, patternBytes(0, qint64(parts) * 65536));
    QCOMPARE(response.stream->bytesRead(), written);
    QCOMPARE(lastReceived, written);
    QVERIFY(!syncWait(response.stream->next(), waitMs)); // at the end

    // The same body read by a coroutine, chunk after chunk through next().
    const TolvoResponse again = syncWait(tolvo.send(request), waitMs);
    // The stream is a by-value parameter and the lambda captures nothing, so all that the
    // coroutine needs is in its own frame. It can therefore go on safely after the expression that
    // started it has ended.
    auto readAll = [](std::shared_ptr<TolvoByteStream> stream) -> QCoro::Task<QByteArray> {
        QByteArray all;
        while (auto chunk = co_await stream->next(16 * 1024))
            all += *chunk;
        co_return all;
    };
    QCOMPARE(syncWait(readAll(again.stream), waitMs), patternBytes(0, qint64(parts) * 65536));

    // A sink that refuses the bytes ends the transfer with a write failure.
    const TolvoResponse third = syncWait(tolvo.send(request), waitMs);
    QBuffer closed; // never opened: every write fails
    try {
        syncWait(third.stream->pipeTo(&closed), waitMs);
        // Reached only if the pipe finished without an error. QFAIL records the failure and
        // returns; it does not throw, so the catch below cannot swallow it.
        QFAIL("a refused write must fail the pipe");
    } catch (const TolvoException &e) {
        QCOMPARE(e.kind(), TolvoExceptionKind::Other);
        QVERIFY(QString::fromUtf8(e.what()).contains(QStringLiteral("could not write the response body")));
    }
}

void TestHttp::headersAreCaseInsensitive()
{
    TolvoHeaders headers{{"Content-Type", "a"}, {"X-One", "1"}};
    // Setting replaces the existing entry whatever its case, keeps its position and takes over the
    // new spelling. Adding appends a further entry and leaves the earlier one as it was, which is
    // why both spellings of the second header are listed.
    headers.set("content-type", "b");
    headers.add("x-one", "2");
    QCOMPARE(headers.value("CONTENT-TYPE"), QStringLiteral("b"));
    QCOMPARE(headers.names(), (QStringList{"content-type", "X-One", "x-one"}));
    QCOMPARE(headers.values("X-ONE"), (QStringList{"1", "2"}));
    // Removal takes out the entries in both spellings and returns how many there were.
    QCOMPARE(headers.remove("x-one"), 2);
    QVERIFY(!headers.contains("X-One"));
}

// Supplies the program's entry point for a test that needs no windows. The moc output is included
// after it because the Q_OBJECT class is defined in this source file and not in a header, so its
// meta-object code has to be compiled here, where the class is visible.
LETTRA_TEST_GUILESS_MAIN(tst_http, TestHttp)
#include "tst_http.moc"
