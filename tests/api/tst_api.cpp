// The mail-server API client against the fake orvale server: the envelope, failure kinds,
// headers, the exact requests of each endpoint, downloads, the capability probe, the
// single-flight configuration fetch and the streamed send body.

#include "memory_capability_store.h"

#include "core/error/app_exception.h"
#include "core/error/outcome.h"
#include "core/network/api_envelope.h"
#include "data/api/account_api.h"
#include "data/api/api_client.h"
#include "data/api/auth_api.h"
#include "data/api/auth_events.h"
#include "data/api/email_api.h"
#include "data/api/envelope_interceptor.h"
#include "data/api/map_tolvo_exception.h"
#include "data/api/my_api.h"
#include "data/api/oss_api.h"
#include "data/api/profile_apis.h"
#include "data/api/setting_api.h"
#include "data/api/star_api.h"
#include "data/api/tolvo_factory.h"
#include "data/models/send_payload.h"
#include "data/repositories/capability_repository.h"
#include "data/repositories/config_repository.h"
#include "features/compose/stream_body_builder.h"
#include "platform/async/clock.h"
#include "platform/async/errors.h"
#include "platform/async/wait.h"
#include "platform/http/tolvo.h"
#include "support/fake_orvale/fake_orvale_server.h"
#include "support/lettra_test_main.h"
#include "support/test_peer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The profile id that the client, its auth events and the stored capability records share, so a
// test can look up what a call left behind.
const QString kProfile = QStringLiteral("p1");
using QueryList = QList<QPair<QString, QString>>;

// Runs the task to its end and hands back what it threw, or null when it finished. The task's
// result is dropped, so a test that also needs the value uses the overload below.
template<typename T>
std::exception_ptr failureOf(QCoro::Task<T> &&task)
{
    try {
        syncWait(std::move(task), 20000);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// For plain code: the callable waits for the task itself and can store the result in a variable of
// the test. Null again means that nothing was thrown.
std::exception_ptr failureOf(const std::function<void()> &run)
{
    try {
        run();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// The AppException a failure is, with its kind name; an empty name when it is none.
struct Caught {
    // Empty when nothing failed, so comparing it with QString() asserts success. "StateError" and
    // "other" are labels set by caught(); other names come from the exception's typeName().
    QString type;
    QString message;
    // Unset for anything that is not an AppException, as is detail.
    std::optional<int> code;
    std::optional<QString> detail;
};

// An exception_ptr cannot be inspected directly, so the failure is thrown again and sorted by
// type. Handlers are tried in order: the one for std::exception has to stay last, or it could take
// the failures meant for those above it. Something thrown that fits none of the three leaves this
// function as an exception.
Caught caught(std::exception_ptr failure)
{
    // Rethrowing a null pointer is undefined behaviour, so success has to be sorted out first.
    if (!failure)
        return {};
    try {
        std::rethrow_exception(failure);
    } catch (const AppException &e) {
        return {e.typeName(), e.message(), e.code(), e.detail()};
    } catch (const StateError &e) {
        return {QStringLiteral("StateError"), e.message(), std::nullopt, std::nullopt};
    } catch (const std::exception &e) {
        return {QStringLiteral("other"), QString::fromUtf8(e.what()), std::nullopt, std::nullopt};
    }
}

// Leaves contentType at the default of FakeHttpResponse. The test with unreadable JSON depends on
// that default being a JSON type.
FakeHttpResponse jsonReply(const QByteArray &body, int status = 200)
{
    FakeHttpResponse r;
    r.status = status;
    r.body = body;
    return r;
}

// For answers whose content type is part of the case, such as a web page sent with status 200.
FakeHttpResponse textReply(const QByteArray &body, const QByteArray &contentType, int status = 200)
{
    FakeHttpResponse r;
    r.status = status;
    r.contentType = contentType;
    r.body = body;
    return r;
}

// Reads until next() gives nullopt. That uses the source up, so a second drain of the same source
// would not return the bytes again.
QByteArray drain(ByteChunkSource &source)
{
    QByteArray all;
    while (auto chunk = source.next())
        all += *chunk;
    return all;
}

// A source that hands out fixed bytes in chunks of an odd size.
class BytesSource : public ByteChunkSource {
public:
    // The chunk size must be above 0: with 0, next() would hand out empty pieces without moving
    // _pos and a reader would never reach the end.
    BytesSource(QByteArray bytes, qsizetype chunk) : _bytes(std::move(bytes)), _chunk(chunk) {}
    std::optional<QByteArray> next() override
    {
        if (_pos >= _bytes.size())
            return std::nullopt;
        // mid() stops at the end of the data, so the last piece may be shorter: 10 bytes with a
        // chunk of 7 come out as 7, then 3, then nullopt.
        QByteArray out = _bytes.mid(_pos, _chunk);
        _pos += out.size();
        return out;
    }

private:
    QByteArray _bytes;
    qsizetype _chunk;
    qsizetype _pos = 0;
};

// Repeatable test data without a file: the generator starts from 7 on each call, so equal sizes
// give equal bytes and a shorter result is the beginning of a longer one.
QByteArray patternBytes(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = 7;
    for (qint64 i = 0; i < size; ++i) {
        // Unsigned arithmetic wraps at 32 bits, which is well defined. From 7 the product plus
        // 12345 is 7724619060, which wraps to 3429651764.
        state = state * 1103515245u + 12345u;
        // Takes the top 8 bits, because the low bits of such a generator repeat after a short
        // period. The first state, 3429651764, gives the byte 204.
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

// A mail without attachments whose texts are awkward on purpose: the subject has quotes and a line
// break that JSON must escape, and the Chinese text takes more bytes than characters, so a length
// counted in characters would be wrong.
SendPayload basePayload()
{
    SendPayload p;
    // Only a filler. Tests that really send put the id of the fake server's mailbox here.
    p.accountId = 1;
    p.sendEmail = QStringLiteral("me@orvale.test");
    p.name = QStringLiteral("我");
    p.receiveEmail = {QStringLiteral("friend@example.com")};
    p.subject = QStringLiteral("报告 \"Q3\"\n终稿");
    p.content = QStringLiteral("<p>见附件</p>");
    p.text = QStringLiteral("见附件");
    return p;
}

} // namespace

// A typical test scripts a reply or a fault for one path, makes the call through an API class, and
// then checks two sides: the failure as seen through caught(), and the requests that the fake
// server recorded. Server, client, events and clock are new for each test, so recorded requests do
// not carry over.
class TestApi : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<FakeOrvaleServer> _server;
    std::unique_ptr<AuthEvents> _events;
    // Time-outs are tested by moving this clock forward, so no test has to sit through a real one.
    std::unique_ptr<FakeClock> _clock;
    std::shared_ptr<ApiClient> _client;
    // Read through a callback, so a test can change or clear it after the client is built and the
    // next request follows.
    std::optional<QString> _cachedToken;
    QString _language = QStringLiteral("zh");
    // Ids handed out by the fake server in init(); they are valid only for the server of the
    // current test.
    qint64 _user = 0;
    qint64 _account = 0;

    FakeOrvale &orvale() { return _server->orvale(); }

    // Bundles the endpoint classes the way the repositories expect them. All of them share
    // _client, so their requests go to the same fake server with the same token.
    ProfileApis apis()
    {
        ProfileApis a;
        a.profileId = kProfile;
        a.authApi = std::make_shared<AuthApi>(_client);
        a.myApi = std::make_shared<MyApi>(_client);
        a.settingApi = std::make_shared<SettingApi>(_client);
        a.accountApi = std::make_shared<AccountApi>(_client);
        a.emailApi = std::make_shared<EmailApi>(_client);
        a.starApi = std::make_shared<StarApi>(_client);
        // Looks at _cachedToken when it is called, not when the bundle is made. An unset token and
        // an empty one both count as signed out.
        a.hasToken = [this] { return _cachedToken && !_cachedToken->isEmpty(); };
        a.isDisposed = [] { return false; };
        return a;
    }

    // More than one request is only warned about, and the newest is returned. A test that depends
    // on the exact number has to compare the list size itself. With no request at all a blank one
    // comes back, so the comparisons that follow fail in place of a crash on last().
    FakeHttpRequest onlyRequestTo(const QString &path)
    {
        const auto list = orvale().requestsTo(path);
        if (list.size() != 1)
            qWarning() << "requests to" << path << ":" << list.size();
        return list.isEmpty() ? FakeHttpRequest() : list.last();
    }

private slots:
    void init()
    {
        _server = std::make_unique<FakeOrvaleServer>();
        QVERIFY(_server->start());
        _user = orvale().addUser(QStringLiteral("me@orvale.test"), QStringLiteral("pw"));
        _account = orvale().addAccount(_user, QStringLiteral("me@orvale.test"));
        // The client's token must be one that the fake server issued itself, or the endpoints
        // behind the sign-in would turn the calls away.
        _cachedToken = orvale().issueToken(_user);
        _language = QStringLiteral("zh");
        _events = std::make_unique<AuthEvents>();
        _clock = std::make_unique<FakeClock>();
        // Language and token go in as callbacks that read the members. That is what lets a test
        // set _language or _cachedToken afterwards. The events go in by reference and the clock as
        // a raw pointer, so both have to outlive the client.
        auto tolvo = TolvoFactory::build(
            *_events, kProfile, [this] { return _language; }, [this] { return _cachedToken; }, _server->apiBase(),
            _clock.get());
        _client = std::make_shared<ApiClient>(tolvo);
    }

    // The order matters: the client is released before the events and the clock it was built with.
    // Resetting the clock first would leave a pointer to freed memory in reach of the client.
    void cleanup()
    {
        _server->stop();
        _client.reset();
        _events.reset();
        _server.reset();
        _clock.reset();
    }

    // --- envelope ------------------------------------------------------------------------

    void envelopeParsing_data()
    {
        // The rows fix two conditions. The code must be a whole number, given as a number or as
        // text, and the map must hold data or message beside it.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("isEnvelope");
        QTest::addColumn<qint64>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("code as text, list data") << QByteArray("{\"code\":\"200\",\"data\":[1]}") << true << qint64(200) << QString();
        // A map with nothing but a code could come from any service, so it does not count.
        QTest::newRow("code alone is no envelope") << QByteArray("{\"code\":200}") << false << qint64(0) << QString();
        QTest::newRow("fractional code") << QByteArray("{\"code\":200.5,\"data\":1}") << false << qint64(0) << QString();
        // Text is held to a stricter form than it may seem: "200.0" is refused although its value
        // is whole.
        QTest::newRow("code text with fraction") << QByteArray("{\"code\":\"200.0\",\"data\":1}") << false << qint64(0) << QString();
        QTest::newRow("null code") << QByteArray("{\"code\":null,\"message\":\"m\"}") << false << qint64(0) << QString();
        QTest::newRow("word code") << QByteArray("{\"code\":\"ok\",\"message\":\"m\"}") << false << qint64(0) << QString();
        // The key is enough: a message that is null still makes this an envelope, and it reads as
        // an empty text.
        QTest::newRow("null message reads empty") << QByteArray("{\"code\":500,\"message\":null}") << true << qint64(500) << QString();
        QTest::newRow("numeric message as text") << QByteArray("{\"code\":401,\"message\":12}") << true << qint64(401) << QString("12");
        QTest::newRow("bare list") << QByteArray("[1,2]") << false << qint64(0) << QString();
    }

    void envelopeParsing()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, isEnvelope);
        QFETCH(qint64, code);
        QFETCH(QString, message);
        const QJsonDocument doc = QJsonDocument::fromJson(body);
        // The parser takes any JSON value, so a top-level list is wrapped as a list. Using
        // doc.object() for it would give an empty map and the "bare list" row would test something
        // else.
        const QJsonValue value = doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
        const auto envelope = ApiEnvelope::tryParse(value);
        QCOMPARE(envelope.has_value(), isEnvelope);
        if (envelope) {
            QCOMPARE(envelope->code, code);
            QCOMPARE(envelope->message, message);
        }
        // A plain text value, which is what a web page arrives as, has no fields to look at and
        // must be refused too.
        QVERIFY(!ApiEnvelope::tryParse(QJsonValue(QStringLiteral("<html>"))));
    }

    void stripHtml_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // A line break turns into a blank so that the words around it stay apart, while other tags
        // simply vanish: "a<br/>b" becomes "a b" and "<i>c</i>" becomes "c".
        QTest::newRow("line break and italic") << "a<br/>b <i>c</i>" << "a b c";
        // Tag names match in upper case too, and a blank before the closing bracket is allowed.
        QTest::newRow("upper-case break with blank") << "x<BR >y" << "x y";
        // Blanks at both ends are trimmed as well, not only the tags taken out.
        QTest::newRow("bold around a word, outer blanks") << "  <b>x</b> " << "x";
        QTest::newRow("no tags") << "plain" << "plain";
    }

    void stripHtml()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(EnvelopeInterceptor::stripHtml(input), expected);
    }

    // An envelope is unwrapped; anything else (a map with only a code, a bare list, an HTML
    // page with any status) is no answer of the mail server and fails with ServerException:
    // an error status is named, a success status says the address may be wrong.
    void onlyTheEnvelopeIsAnAnswer_data()
    {
        QTest::addColumn<FakeHttpResponse>("reply");
        // The expected error text; empty means that the call must succeed.
        QTest::addColumn<QString>("message");
        const QString notOrvale = QString::fromUtf8("返回内容不是 orvale 接口（检查服务器地址）");
        QTest::newRow("envelope") << jsonReply("{\"code\":\"200\",\"message\":\"\",\"data\":[1,2]}") << QString();
        QTest::newRow("code alone") << jsonReply("{\"code\":200}") << notOrvale;
        QTest::newRow("bare list") << jsonReply("[1,2]") << notOrvale;
        QTest::newRow("200 html page") << textReply("<html><h1>It works!</h1></html>", "text/html", 200) << notOrvale;
        QTest::newRow("500 html page") << textReply("<html>500</html>", "text/html", 500) << QString::fromUtf8("服务端返回异常（500）");
        QTest::newRow("502 html page") << textReply("<html>502 Bad Gateway</html>", "text/html", 502)
                                       << QString::fromUtf8("服务端返回异常（502）");
        // Status 204 is a success, yet an empty body is no envelope, so it reads like a page from
        // a wrong address.
        QTest::newRow("empty 204") << textReply("", "text/plain", 204) << notOrvale;
    }

    void onlyTheEnvelopeIsAnAnswer()
    {
        QFETCH(FakeHttpResponse, reply);
        QFETCH(QString, message);
        orvale().scriptReply("/x", reply, 1);
        QJsonValue data;
        // The callable form of failureOf is needed because the success row compares the unwrapped
        // data afterwards.
        const Caught c = caught(failureOf([&] { data = syncWait(_client->request("/x")); }));
        if (message.isEmpty()) {
            QCOMPARE(c.type, QString());
            // The caller gets only what stood under "data"; the code, here even given as text, is
            // gone.
            QCOMPARE(data, QJsonValue(QJsonArray{1, 2}));
            return;
        }
        QCOMPARE(c.type, QString("ServerException"));
        QCOMPARE(c.message, message);
    }

    // The mailbox list, the mail list, the latest mail and the send: an answer without an
    // envelope (a gateway's page, a portal's page with status 200) fails with ServerException;
    // an envelope decides as always.
    void errorStatusWithoutEnvelopeFailsTheListsAndTheSend_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<FakeHttpResponse>("reply");
        QTest::addColumn<QString>("type");    // the failure's kind, empty for an empty answer
        QTest::addColumn<QString>("message");
        const QByteArray page = "<html><body><h1>Bad Gateway</h1></body></html>";
        // Four replies for each of the four paths make 16 rows. The same reply must fail in the
        // same way whichever endpoint asked.
        for (const char *path : {"/account/list", "/email/list", "/email/latest", "/email/send"}) {
            QTest::addRow("%s: 502 page", path) << QString(path) << textReply(page, "text/html", 502)
                                                << "ServerException" << QString::fromUtf8("服务端返回异常（502）");
            QTest::addRow("%s: 404 text", path) << QString(path) << textReply("not found", "text/plain", 404)
                                                << "ServerException" << QString::fromUtf8("服务端返回异常（404）");
            QTest::addRow("%s: 200 page", path) << QString(path) << textReply(page, "text/html", 200)
                                                << "ServerException" << QString::fromUtf8("返回内容不是 orvale 接口（检查服务器地址）");
            // The HTTP status is 500 here too, but the body is an envelope, so its own message is
            // reported and not the text that names the status.
            QTest::addRow("%s: 500 envelope", path) << QString(path) << jsonReply("{\"code\":500,\"message\":\"坏了\"}", 500)
                                                    << "ApiException" << QString::fromUtf8("坏了");
        }
    }

    void errorStatusWithoutEnvelopeFailsTheListsAndTheSend()
    {
        QFETCH(QString, path);
        QFETCH(FakeHttpResponse, reply);
        QFETCH(QString, type);
        QFETCH(QString, message);
        orvale().scriptReply(path, reply, 1);
        qsizetype rows = -1;
        std::exception_ptr failure;
        try {
            if (path == "/account/list") {
                rows = syncWait(AccountApi(_client).list(30), 20000).size();
            } else if (path == "/email/list") {
                rows = syncWait(EmailApi(_client).list(_account, true, kProfile, 50, 0), 20000).list.size();
            } else if (path == "/email/latest") {
                rows = syncWait(EmailApi(_client).latest(_account, 0, kProfile), 20000).size();
            } else {
                SendPayload payload = basePayload();
                payload.accountId = _account;
                // An empty opener is enough, as this payload has no attachment that would have to
                // be opened.
                auto body = std::shared_ptr<ByteChunkSource>(StreamBodyBuilder::build(payload, {}));
                // The length is worked out from the payload and given separately, because a
                // streamed body cannot be measured without reading it.
                rows = syncWait(EmailApi(_client).sendStream(body, StreamBodyBuilder::contentLength(payload),
                                                             "me@orvale.test", {}, kProfile),
                                20000)
                           .size();
            }
        } catch (...) {
            failure = std::current_exception();
        }
        const Caught c = caught(failure);
        QCOMPARE(c.type, type);
        QCOMPARE(c.message, message);
        if (type.isEmpty())
            QCOMPARE(rows, qsizetype(0));
        if (type == "ServerException") {
            // The page's text is kept as the detail, so the message can stay general and what the
            // gateway said is still at hand.
            QCOMPARE(c.detail, std::optional<QString>(QString::fromUtf8(reply.body)));
            // Caught does not hold the HTTP status, so the failure is thrown once more to read it
            // from the ServerException. The type check above has returned already if the failure
            // is of another kind or missing.
            try {
                std::rethrow_exception(failure);
            } catch (const ServerException &e) {
                QCOMPARE(e.httpStatus(), std::optional<int>(reply.status));
            }
        }
    }

    void envelopeErrorBecomesApiException()
    {
        // The message holds markup and the envelope also carries data, to follow both into the
        // exception: the text is stripped, the data stays as it was.
        orvale().scriptReply("/x", jsonReply("{\"code\":500,\"message\":\"a<br/>b <i>c</i>\",\"data\":{\"k\":1}}"));
        std::exception_ptr failure = failureOf(_client->request("/x"));
        const Caught c = caught(failure);
        QCOMPARE(c.type, QString("ApiException"));
        QCOMPARE(c.message, QString("a b c"));
        QCOMPARE(c.code, std::optional<int>(500));
        // The detail is the stripped text too, not the raw one from the server.
        QCOMPARE(c.detail, std::optional<QString>("a b c"));
        // data() exists on ApiException only and not in Caught. A null failure cannot get here,
        // since the comparison of the type has returned before.
        try {
            std::rethrow_exception(failure);
        } catch (const ApiException &e) {
            QCOMPARE(e.data(), QJsonValue(QJsonObject{{"k", 1}}));
        }
    }

    void expiredSignInIsAnnouncedOnce()
    {
        QList<AuthExpiredEvent> events;
        auto sub = _events->stream().listen([&](const AuthExpiredEvent &e) { events << e; });
        // The HTTP status stays 200. It is the 401 inside the envelope that ends the sign-in.
        orvale().scriptReply("/x", jsonReply("{\"code\":401,\"message\":\"<b>x</b>\"}"));
        // Even a request without the token ends the sign-in.
        ApiRequestArgs args;
        args.skipAuth = true;
        const Caught c = caught(failureOf(_client->request("/x", std::move(args))));
        QCOMPARE(c.type, QString("AuthExpiredException"));
        // Unlike an ApiException, this failure keeps the server's message with its tags.
        QCOMPARE(c.message, QString("<b>x</b>"));
        QCOMPARE(c.code, std::optional<int>(401));
        // Lets pending events run before counting, so that a second announcement that came late
        // would be seen as well.
        drainEvents();
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.first().profileId, kProfile);
        QCOMPARE(events.first().message, QString("<b>x</b>"));
    }

    void authEventsAfterDisposeAreDropped()
    {
        QList<AuthExpiredEvent> events;
        auto sub = _events->stream().listen([&](const AuthExpiredEvent &e) { events << e; });
        // The dispose must be complete before the next line, since the case is an event that comes
        // after it, such as one from a request still on its way at sign-out.
        syncWait(_events->dispose());
        _events->emitAuthExpired(kProfile, "late");
        drainEvents();
        QVERIFY(events.isEmpty());
    }

    // --- failure kinds -------------------------------------------------------------------

    void stalledAnswerTimesOut()
    {
        // The fake server takes the request and sends no answer, so only the client's own time
        // limit can end the call.
        orvale().setFault("/x", FakeOrvale::Fault::Stall);
        // A QCoro task starts running when it is created, so the request goes out while QTRY turns
        // the event loop below, before anything waits for the task.
        auto task = _client->request("/x");
        // The clock may move only after the request has arrived. Moved earlier, the test would not
        // be about waiting for an answer.
        QTRY_VERIFY_WITH_TIMEOUT(!orvale().requestsTo("/x").isEmpty(), 10000);
        // The extra 1000 puts the clock clearly past the limit, not right on it.
        _clock->advance(TolvoFactory::receiveTimeoutMs + 1000);
        const std::exception_ptr failure = failureOf(std::move(task));
        const Caught c = caught(failure);
        QCOMPARE(c.type, QString("TimeoutException"));
        QCOMPARE(c.message, QString("请求超时"));
        QVERIFY(outcomeUnknown(failure)); // the request had gone out whole
    }

    // Whether a failed request may have been carried out: a connection that never opened is
    // sure not to have; an answer cut or stalled after the whole request (with a body) went
    // out, or one that is not the server's envelope, may have.
    void failuresTellWhetherTheServerMayHaveActed_data()
    {
        // Kept as int because the enum is not registered as a data type for Qt Test; the test
        // casts it back.
        QTest::addColumn<int>("fault");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("unknown");
        using F = FakeOrvale::Fault;
        // The server did the work and then dropped the connection. To the client this looks like a
        // plain network failure, so the unknown flag is what tells it from a connection that never
        // opened.
        QTest::newRow("reset after storing") << int(F::ResetAfterStoring) << "NetworkException" << true;
        QTest::newRow("stall after storing") << int(F::StallAfterStoring) << "TimeoutException" << true;
        QTest::newRow("html 200") << int(F::HtmlOkPage) << "ServerException" << true;
        QTest::newRow("html 500") << int(F::HtmlServerErrorPage) << "ServerException" << true;
        QTest::newRow("html 503") << int(F::HtmlUnavailablePage) << "ServerException" << true;
        // Here the server itself answered that it failed, so there is nothing left to guess.
        QTest::newRow("envelope 500") << int(F::ServerErrorEnvelope) << "ApiException" << false;
    }

    void failuresTellWhetherTheServerMayHaveActed()
    {
        QFETCH(int, fault);
        QFETCH(QString, type);
        QFETCH(bool, unknown);
        // The star needs a mail to go on, otherwise the server would have nothing to store before
        // the fault strikes.
        const qint64 id = orvale().addMail(FakeOrvale::Mail{.userId = _user, .accountId = _account, .subject = "s"});
        // The fault applies to one request only, so it is used up by the call below.
        orvale().setFault("/star/add", FakeOrvale::Fault(fault), 1);
        auto task = StarApi(_client).add(id);
        QTRY_VERIFY_WITH_TIMEOUT(!orvale().requestsTo("/star/add").isEmpty(), 10000);
        // Only the stalled answer depends on time. The other faults end the call by themselves.
        if (FakeOrvale::Fault(fault) == FakeOrvale::Fault::StallAfterStoring)
            _clock->advance(TolvoFactory::receiveTimeoutMs + 1000);
        const std::exception_ptr failure = failureOf(std::move(task));
        QCOMPARE(caught(failure).type, type);
        QCOMPARE(outcomeUnknown(failure), unknown);

        // Counterpart for every row: a server is started to get a port, then stopped, so the
        // address is well formed but nobody listens on it.
        FakeOrvaleServer gone;
        QVERIFY(gone.start());
        const QString base = gone.apiBase();
        gone.stop();
        AuthEvents events;
        auto refused = std::make_shared<ApiClient>(
            TolvoFactory::build(events, kProfile, [] { return QString("zh"); }, [] { return std::nullopt; }, base, _clock.get()));
        const std::exception_ptr never = failureOf(StarApi(refused).add(id));
        QCOMPARE(caught(never).type, QString("NetworkException"));
        // Also a NetworkException, like the reset above, yet with the opposite verdict: no
        // connection means that no request was carried out.
        QVERIFY(!outcomeUnknown(never));
    }

    // An action's answer is small: a 50 MB one is refused as soon as its length is known,
    // without being held; a long list answer is decoded off the calling thread and arrives
    // whole.
    void actionAnswersAreBounded()
    {
        // 50 << 20 is 52428800 bytes of filler inside a correct envelope, so its size is the only
        // reason to refuse it.
        FakeHttpResponse huge = jsonReply("{\"code\":200,\"message\":\"\",\"data\":\"" + QByteArray(50 << 20, 'x') + "\"}");
        orvale().scriptReply("/star/add", huge, 1);
        const Caught c = caught(failureOf(StarApi(_client).add(1)));
        QCOMPARE(c.type, QString("ServerException"));
        // The text names status 200, as the status was fine and only the body was refused.
        QCOMPARE(c.message, QString::fromUtf8("服务端返回异常（200）"));

        QJsonArray rows;
        // 2000 subjects of 200 characters are over 400000 characters, a size that a list call must
        // still accept although an action such as the star call may refuse it.
        for (int i = 0; i < 2000; ++i)
            rows.append(QJsonObject{{"emailId", i + 1}, {"subject", QString(200, QLatin1Char('s'))}, {"toEmail", "me@orvale.test"}});
        orvale().scriptReply("/email/list", fakeOk(QJsonObject{{"list", rows}, {"total", 2000}}), 1);
        const MailPage page = syncWait(EmailApi(_client).list(_account, true, kProfile, 2000, 0), 20000);
        // Every row has to be there: a limit set too low for lists would show up here.
        QCOMPARE(page.list.size(), 2000);
    }

    // Every call bounds its answer by what it can hold: an answer far beyond that (here 8 MB,
    // 50 MB for the send, whose answer only echoes the mail's texts) is refused as soon as its
    // length is known, and reads as an answer that went wrong (the server may have acted).
    void everyAnswerIsBoundedByWhatItHolds_data()
    {
        QTest::addColumn<QString>("path");
        // The send gets a larger filler than the rest because its answer repeats the texts of the
        // mail and so may rightly be longer.
        QTest::addColumn<int>("megabytes");
        QTest::newRow("send") << "/email/send" << 50;
        QTest::newRow("summary list") << "/email/list" << 8;
        QTest::newRow("starred list") << "/star/list" << 8;
        QTest::newRow("mailboxes") << "/account/list" << 8;
        QTest::newRow("user") << "/my/loginUserInfo" << 8;
        QTest::newRow("site settings") << "/setting/websiteConfig" << 8;
        QTest::newRow("sign-in") << "/login" << 8;
    }

    void everyAnswerIsBoundedByWhatItHolds()
    {
        QFETCH(QString, path);
        QFETCH(int, megabytes);
        // The filler sits in a field that none of the answers has, and the envelope around it is
        // valid, so a failure can only come from the size. For 8 the shift gives 8388608 bytes.
        orvale().scriptReply(path, jsonReply("{\"code\":200,\"message\":\"\",\"data\":{\"pad\":\""
                                             + QByteArray(qsizetype(megabytes) << 20, 'x') + "\"}}"),
                             1);
        std::exception_ptr failure;
        // Each path is reached through its real API method, as the limit belongs to the call and
        // not to the path. A new data row needs a branch here, or it falls through to the login at
        // the end.
        if (path == "/email/send") {
            SendPayload payload = basePayload();
            payload.accountId = _account;
            auto body = std::shared_ptr<ByteChunkSource>(StreamBodyBuilder::build(payload, {}));
            failure = failureOf(EmailApi(_client).sendStream(body, StreamBodyBuilder::contentLength(payload),
                                                             "me@orvale.test", {}, kProfile));
        } else if (path == "/email/list") {
            failure = failureOf(EmailApi(_client).list(_account, true, kProfile, 50, 0));
        } else if (path == "/star/list") {
            failure = failureOf(StarApi(_client).list(kProfile, 50));
        } else if (path == "/account/list") {
            failure = failureOf(AccountApi(_client).list(30));
        } else if (path == "/my/loginUserInfo") {
            failure = failureOf(MyApi(_client).loginUserInfo());
        } else if (path == "/setting/websiteConfig") {
            failure = failureOf(SettingApi(_client).websiteConfig(true));
        } else {
            failure = failureOf(AuthApi(_client).login("me@orvale.test", "secret"));
        }
        const Caught c = caught(failure);
        QCOMPARE(c.type, QString("ServerException"));
        QCOMPARE(c.message, QString::fromUtf8("服务端返回异常（200）"));
        // Holds for the reading calls too: the rule looks at how the answer failed, not at what
        // the request was meant to do.
        QVERIFY(outcomeUnknown(failure));
    }

    void closedPortIsANetworkFailure()
    {
        // Starting and stopping a server gives an address that was free to use a moment ago and
        // now refuses connections.
        FakeOrvaleServer gone;
        QVERIFY(gone.start());
        const QString base = gone.apiBase();
        gone.stop();
        AuthEvents events;
        // A client of its own, with no token, because _client is tied to the server that is still
        // running.
        ApiClient client(TolvoFactory::build(events, kProfile, [] { return QString("zh"); }, [] { return std::nullopt; }, base, _clock.get()));
        const Caught c = caught(failureOf(client.request("/x")));
        QCOMPARE(c.type, QString("NetworkException"));
        QCOMPARE(c.message, QString("网络不可用"));
    }

    void selfSignedCertificateIsRefused()
    {
        // The certificate is not handed to the client, so there is no reason for it to accept the
        // peer. The route exists only so that a client that did connect would succeed and fail the
        // test.
        TestPeer secure(TestPeer::Tls::SelfSigned);
        secure.route("GET", "/api/x", PeerReply::json("{\"code\":200,\"data\":1}"));
        AuthEvents events;
        ApiClient client(TolvoFactory::build(events, kProfile, [] { return QString("zh"); }, [] { return std::nullopt; },
                                             secure.baseUrl() + "/api", _clock.get()));
        const Caught c = caught(failureOf(client.request("/x")));
        // A refused certificate is told apart from a missing network: the user has to look at the
        // server, not at the connection.
        QCOMPARE(c.type, QString("ServerException"));
        QCOMPARE(c.message, QString("证书校验失败"));
    }

    void cancelledRequestSaysCancelled()
    {
        orvale().setFault("/x", FakeOrvale::Fault::Stall);
        CancelToken token;
        ApiRequestArgs args;
        // The request gets a copy, and cancelling the token kept here still reaches it, so copies
        // share one state.
        args.cancelToken = token;
        auto task = _client->request("/x", std::move(args));
        // Waits until the request is under way, so that the cancel hits a running call and not one
        // that has yet to start.
        QTRY_VERIFY_WITH_TIMEOUT(!orvale().requestsTo("/x").isEmpty(), 10000);
        token.cancel();
        const Caught c = caught(failureOf(std::move(task)));
        QCOMPARE(c.type, QString("RequestCancelledException"));
        QCOMPARE(c.message, QString("已取消"));
    }

    void unreadableJsonGivesAServerFailureWithAPreview_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("detail");
        // The limit is 500 characters, and the mark comes on top: 501 characters give 500 and "…",
        // which is again 501 long, while exactly 500 stay as they are.
        QTest::newRow("500 characters whole") << 500 << QString(500, 'x');
        QTest::newRow("501 characters cut") << 501 << QString(500, 'x') + QStringLiteral("…");
    }

    void unreadableJsonGivesAServerFailureWithAPreview()
    {
        QFETCH(int, length);
        QFETCH(QString, detail);
        // Checks the cutting on its own first; the request below then shows that a failed call
        // carries the same preview.
        QCOMPARE(bodyPreview(TolvoResponse::Body(QString(length, 'x'))), std::optional<QString>(detail));
        // A JSON content type whose body is not JSON is a bad response without an envelope.
        orvale().scriptReply("/x", jsonReply(QByteArray(length, 'x'), 200));
        // The status is 200, but the failure names it and does not claim a wrong address: a body
        // announced as JSON that cannot be read is treated as a broken answer.
        const Caught c = caught(failureOf(_client->request("/x")));
        QCOMPARE(c.type, QString("ServerException"));
        QCOMPARE(c.message, QString("服务端返回异常（200）"));
        QCOMPARE(c.detail, std::optional<QString>(detail));
    }

    void failureKindsMapToAppExceptions_data()
    {
        // Only kinds that need no response are listed. Failures with a response depend on its
        // status and body and are covered by the tests above and below.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("message");
        using K = TolvoExceptionKind;
        QTest::newRow("connect time-out") << int(K::ConnectionTimeout) << "TimeoutException" << "请求超时";
        QTest::newRow("send time-out") << int(K::SendTimeout) << "TimeoutException" << "请求超时";
        QTest::newRow("bad certificate") << int(K::BadCertificate) << "ServerException" << "证书校验失败";
        QTest::newRow("cancelled") << int(K::Cancelled) << "RequestCancelledException" << "已取消";
        QTest::newRow("connection error") << int(K::ConnectionError) << "NetworkException" << "网络不可用";
        // Without a body there is no sign that anyone answered, so it counts as a network failure.
        QTest::newRow("other without body") << int(K::Other) << "NetworkException" << "网络不可用";
    }

    void failureKindsMapToAppExceptions()
    {
        QFETCH(int, kind);
        QFETCH(QString, type);
        QFETCH(QString, message);
        // "transport says no" must not turn up in the result: the message depends on the kind
        // alone.
        const Caught c = caught(mapTolvoException(TolvoException(TolvoExceptionKind(kind), "transport says no")));
        QCOMPARE(c.type, type);
        QCOMPARE(c.message, message);
    }

    void otherFailureWithABodyIsNotTheMailServer()
    {
        TolvoResponse response;
        response.statusCode = 200;
        // The body decides. The same kind without one is a NetworkException in the table above;
        // with one, something did answer, and it was not the mail server.
        response.body = QStringLiteral("<html>hello</html>");
        const Caught c = caught(mapTolvoException(TolvoException(TolvoExceptionKind::Other, "odd").setResponse(response)));
        QCOMPARE(c.type, QString("ServerException"));
        QCOMPARE(c.message, QString("返回内容不是 orvale 接口（检查服务器地址）"));
        QCOMPARE(c.detail, std::optional<QString>("<html>hello</html>"));
    }

    // --- headers -------------------------------------------------------------------------

    void headersCarryTokenLanguageAndAgent()
    {
        // Set after init() has built the client, so this also shows that the language is read for
        // each request and not once.
        _language = QStringLiteral("en");
        syncWait(_client->request("/my/loginUserInfo"));
        const auto r = onlyRequestTo("/my/loginUserInfo");
        // The header is the bare token, with no scheme word in front of it.
        QCOMPARE(r.header("Authorization"), _cachedToken->toUtf8());
        QCOMPARE(r.header("accept-language"), QByteArray("en"));
        QCOMPARE(r.header("User-Agent"), QByteArray("orvale-client"));
        QCOMPARE(r.header("Accept"), QByteArray("application/json"));
    }

    void noAuthorizationWhenSkippedOrEmpty()
    {
        // Three ways to go without the header: asked for by the caller, with an empty token, and
        // with no token at all. In the first case a valid token is there and must still be left
        // out.
        ApiRequestArgs args;
        args.skipAuth = true;
        syncWait(_client->request("/setting/websiteConfig", std::move(args)));
        _cachedToken = QString();
        syncWait(_client->request("/setting/websiteConfig", ApiRequestArgs{}));
        _cachedToken.reset();
        syncWait(_client->request("/setting/websiteConfig", ApiRequestArgs{}));
        const auto list = orvale().requestsTo("/setting/websiteConfig");
        // Checked before the loop, as a loop over an empty list would pass without testing
        // anything.
        QCOMPARE(list.size(), 3);
        for (const auto &r : list)
            QVERIFY(!r.hasHeader("Authorization"));
    }

    void queryDropsNullAndEmptyValues()
    {
        ApiRequestArgs args;
        // A null and an empty text are left out, but 0 and false are real values and are sent as
        // "0" and "false". Dropping all that is falsy would lose them.
        args.query = QList<QPair<QString, QJsonValue>>{{"a", QJsonValue()}, {"b", QString()}, {"c", 0}, {"d", false}};
        syncWait(_client->request("/setting/websiteConfig", std::move(args)));
        ApiRequestArgs empty;
        // A query that is set but has no entries must behave like none at all.
        empty.query = QList<QPair<QString, QJsonValue>>{};
        syncWait(_client->request("/setting/websiteConfig", std::move(empty)));
        const auto list = orvale().requestsTo("/setting/websiteConfig");
        QCOMPARE(list.size(), 2);
        QCOMPARE(list[0].query, (QList<QPair<QString, QString>>{{"c", "0"}, {"d", "false"}}));
        QVERIFY(list[1].query.isEmpty());
    }

    // --- exact requests ------------------------------------------------------------------

    void emailListQueryInOrder_data()
    {
        QTest::addColumn<qint64>("before");
        QTest::addColumn<QueryList>("expected");
        // Starting from 0 means the newest page, so emailId is left out entirely and not sent as
        // 0.
        QTest::newRow("first page") << qint64(0)
                                    << QList<QPair<QString, QString>>{{"accountId", "7"}, {"type", "1"}, {"size", "50"}, {"timeSort", "0"}, {"full", "0"}, {"allReceive", "1"}};
        // With 41 the emailId stands between size and timeSort. The lists are compared in order,
        // so moving a parameter fails the test.
        QTest::newRow("older page") << qint64(41)
                                    << QList<QPair<QString, QString>>{{"accountId", "7"}, {"type", "1"}, {"size", "50"}, {"emailId", "41"}, {"timeSort", "0"}, {"full", "0"}, {"allReceive", "1"}};
    }

    void emailListQueryInOrder()
    {
        QFETCH(qint64, before);
        // The alias is needed inside the macro: the comma in the full type would be taken as the
        // end of its first argument.
        QFETCH(QueryList, expected);
        EmailApi api(_client);
        EmailListOptions options;
        options.beforeEmailId = before;
        syncWait(api.list(7, true, kProfile, 50, 1, options));
        QCOMPARE(onlyRequestTo("/email/list").query, expected);
    }

    void deleteAndReadSendExactlyWhatIsGiven()
    {
        EmailApi api(_client);
        // The two calls carry their ids differently: the delete joins them with commas in the
        // query, the read sends them as a JSON list in the body.
        syncWait(api.remove({3, 5, 8}));
        const auto del = onlyRequestTo("/email/delete");
        QCOMPARE(del.method, QByteArray("DELETE"));
        QCOMPARE(del.query, (QList<QPair<QString, QString>>{{"emailIds", "3,5,8"}}));
        syncWait(api.markRead({4, 9}));
        const auto read = onlyRequestTo("/email/read");
        QCOMPARE(read.method, QByteArray("PUT"));
        QCOMPARE(read.body, QByteArray("{\"emailIds\":[4,9]}"));

        // Forgets the two calls above, so the last check sees only what the empty lists cause.
        orvale().clearRequests();
        // An empty list finishes normally without any request. A caller need not check for one,
        // and the server is not asked to delete nothing.
        syncWait(api.remove({}));
        syncWait(api.markRead({}));
        QVERIFY(orvale().requests().isEmpty());
    }

    void websiteConfigIsAnonymousUnlessAsked()
    {
        SettingApi api(_client);
        // The token is there but left out unless asked for, so the settings can be read before a
        // sign-in or with an expired one.
        const WebsiteConfig config = syncWait(api.websiteConfig());
        QCOMPARE(config.title, QString("Orvale"));
        QVERIFY(!onlyRequestTo("/setting/websiteConfig").hasHeader("Authorization"));
        // onlyRequestTo() expects a single request, so the first one has to go before the second
        // is examined.
        orvale().clearRequests();
        syncWait(api.websiteConfig(true));
        QCOMPARE(onlyRequestTo("/setting/websiteConfig").header("Authorization"), _cachedToken->toUtf8());
    }

    void loginAnswers_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("fails");
        // Only a text under "token" counts. An empty one is passed on as it is; a number, a
        // missing key or data that is not a map is a failed sign-in, although the envelope says
        // 200.
        QTest::newRow("text token") << QByteArray("{\"code\":200,\"data\":{\"token\":\"t-1\"}}") << "t-1" << false;
        QTest::newRow("empty text token") << QByteArray("{\"code\":200,\"data\":{\"token\":\"\"}}") << "" << false;
        QTest::newRow("number token") << QByteArray("{\"code\":200,\"data\":{\"token\":123}}") << "" << true;
        QTest::newRow("no token") << QByteArray("{\"code\":200,\"data\":{}}") << "" << true;
        QTest::newRow("data not a map") << QByteArray("{\"code\":200,\"data\":\"t\"}") << "" << true;
    }

    void loginAnswers()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, token);
        QFETCH(bool, fails);
        orvale().scriptReply("/login", jsonReply(reply));
        AuthApi api(_client);
        // Optional, so that "no answer" and "an empty token" can be told apart.
        std::optional<QString> got;
        std::exception_ptr failure;
        try {
            got = syncWait(api.login("me@orvale.test", "pw"));
        } catch (...) {
            failure = std::current_exception();
        }
        if (fails) {
            const Caught c = caught(failure);
            // Not an AppException: the server reported success, and it is the content that does
            // not fit.
            QCOMPARE(c.type, QString("StateError"));
            QCOMPARE(c.message, QString("登录没有成功，请重试"));
        } else {
            QCOMPARE(got, std::optional<QString>(token));
        }
        const auto r = onlyRequestTo("/login");
        QCOMPARE(r.method, QByteArray("POST"));
        // Compared as raw bytes, so the field names, their order and the absence of blanks are all
        // part of the check.
        QCOMPARE(r.body, QByteArray("{\"email\":\"me@orvale.test\",\"password\":\"pw\"}"));
        // init() has set a valid token, and the sign-in must still go out without it.
        QVERIFY(!r.hasHeader("Authorization"));
    }

    // One pass over the endpoints with the fake server's real behaviour in place of scripted
    // replies. The steps build on each other: the star is set before it is listed and cancelled,
    // the mailbox is added before it is renamed and removed, and the logout comes last because it
    // ends the sign-in for everything after it.
    void endpointsAgainstTheFakeServer()
    {
        FakeOrvale::Mail m;
        m.userId = _user;
        m.accountId = _account;
        m.subject = QStringLiteral("你好");
        m.toEmail = QStringLiteral("me@orvale.test");
        // The id the server gave to the mail; the star calls below need it.
        const qint64 id = orvale().addMail(m);

        const UserInfo me = syncWait(MyApi(_client).loginUserInfo());
        QCOMPARE(me.email, QString("me@orvale.test"));
        const auto accounts = syncWait(AccountApi(_client).list(10));
        QCOMPARE(accounts.size(), 1);
        const auto rows = syncWait(EmailApi(_client).latest(0, 0, kProfile));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().subject, QString("你好"));
        syncWait(StarApi(_client).add(id));
        const MailPage stars = syncWait(StarApi(_client).list(kProfile, 20));
        QCOMPARE(stars.list.size(), 1);
        QCOMPARE(onlyRequestTo("/star/list").query, (QList<QPair<QString, QString>>{{"size", "20"}, {"full", "0"}}));
        syncWait(StarApi(_client).cancel(id));
        // Asks the server's own record, not the client, whether the star is really gone.
        QCOMPARE(orvale().mail(id)->isStar, 0);
        const auto added = syncWait(AccountApi(_client).add("second@orvale.test"));
        QVERIFY(added);
        syncWait(AccountApi(_client).setName(added->accountId, "二"));
        QCOMPARE(onlyRequestTo("/account/setName").body, QByteArray("{\"accountId\":") + QByteArray::number(added->accountId) + ",\"name\":\"二\"}");
        syncWait(AccountApi(_client).remove(added->accountId));
        // Back to the one mailbox from init(), so the added one was removed and not the first.
        QCOMPARE(orvale().accounts(_user).size(), 1);
        syncWait(AuthApi(_client).logout());
        // The client still holds and sends the cached token. The server no longer accepts it, and
        // that has to surface as an expired sign-in.
        QCOMPARE(caught(failureOf(MyApi(_client).loginUserInfo())).type, QString("AuthExpiredException"));
    }

    void latestCursorAndPick()
    {
        MailPage page;
        MailRow a;
        a.emailId = 7;
        MailRow b;
        b.emailId = 12;
        page.list = {a, b};
        // 0 stands for "not given by the server", so the cursor is taken from the rows: 7 and 12
        // give 12.
        page.latestEmailId = 0;
        QCOMPARE(latestCursorOf(page), qint64(12));
        // A value from the server wins even though no row has that id.
        page.latestEmailId = 30;
        QCOMPARE(latestCursorOf(page), qint64(30));
        // With neither rows nor a value the cursor is 0.
        QCOMPARE(latestCursorOf(MailPage()), qint64(0));
        QCOMPARE(pickById(page.list, 12)->emailId, qint64(12));
        // An id that is not in the list gives an empty result, so callers have to check before
        // they use it.
        QVERIFY(!pickById(page.list, 5));
    }

    // --- downloads -----------------------------------------------------------------------

    void downloadStreamsTheFileToTheSink()
    {
        const QByteArray file = patternBytes(300000);
        orvale().putFile("att/1", file, "application/pdf");
        // Downloads use a client of their own, built without token and events, which is why the
        // header check at the end can hold although the user is signed in.
        OssApi api(TolvoFactory::buildDownloadTolvo(_clock.get()));
        QByteArray received;
        // Starts at -1 so that a sink that was never called cannot look like a file of length 0.
        qint64 expected = -1;
        const qint64 count = syncWait(api.downloadTo({}, _server->ossBase() + "att/1",
                                                     [&](std::shared_ptr<TolvoByteStream> chunks, qint64 total) -> QCoro::Task<void> {
                                                         expected = total;
                                                         // Captures by reference and is held in a local of
                                                         // the coroutine, so it stays alive while the reading
                                                         // is suspended.
                                                         std::function<void(const QByteArray &)> collect = [&](const QByteArray &c) { received += c; };
                                                         auto reading = chunks->forEach(collect);
                                                         co_await reading;
                                                     }));
        QCOMPARE(count, qint64(file.size()));
        // The sink learns the full size before it reads the first chunk, so it can show progress.
        QCOMPARE(expected, qint64(file.size()));
        QCOMPARE(received, file);
        QVERIFY(!onlyRequestTo("/oss/att/1").hasHeader("Authorization"));
    }

    void downloadRefusals_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QString>("detail");
        // A file store that answers 200 with a page or with JSON has no file to give. The content
        // type is what shows it, so it goes into the detail unchanged, charset included.
        QTest::newRow("html page") << 200 << QByteArray("text/html; charset=utf-8") << "服务端返回 JSON 而非文件（content-type: text/html; charset=utf-8）";
        QTest::newRow("json answer") << 200 << QByteArray("application/json") << "服务端返回 JSON 而非文件（content-type: application/json）";
        // The type would fit a file here, so the status alone has to cause the refusal.
        QTest::newRow("not found") << 404 << QByteArray("application/octet-stream") << "HTTP 404";
    }

    void downloadRefusals()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QString, detail);
        orvale().scriptReply("/oss/att/2", textReply("{\"code\":500}", contentType, status));
        OssApi api(TolvoFactory::buildDownloadTolvo(_clock.get()));
        // Shows whether the sink ran. It must not: a sink that opens a target file would otherwise
        // leave an error page on disk under the attachment's name.
        bool touched = false;
        const Caught c = caught(failureOf(api.downloadTo({}, _server->ossBase() + "att/2",
                                                         [&](std::shared_ptr<TolvoByteStream>, qint64) -> QCoro::Task<void> {
                                                             touched = true;
                                                             co_return;
                                                         })));
        QCOMPARE(c.type, QString("AttachmentNotAvailableException"));
        QCOMPARE(c.message, QString("附件不可用"));
        QCOMPARE(c.detail, std::optional<QString>(detail));
        QVERIFY(!touched);
    }

    void downloadOfAnEmptyAddressFailsAtOnce()
    {
        OssApi api(TolvoFactory::buildDownloadTolvo(_clock.get()));
        const Caught c = caught(failureOf(api.downloadTo({}, QString(), [](std::shared_ptr<TolvoByteStream>, qint64) -> QCoro::Task<void> { co_return; })));
        // A detail of its own, so this case can be told from an address that was tried and
        // refused.
        QCOMPARE(c.detail, std::optional<QString>("key 为空"));
    }

    void downloadFollowsARedirectToAnotherHostWithoutAuthorization()
    {
        // A second fake server on its own port plays the other host, with its own record of
        // requests.
        FakeOrvaleServer other;
        QVERIFY(other.start());
        other.orvale().putFile("real", QByteArray("moved bytes"), "text/plain");
        FakeHttpResponse redirect;
        redirect.status = 302;
        redirect.contentType = "text/plain";
        // The full address is given, so following it leaves the first server.
        redirect.headers.append({"Location", (other.ossBase() + "real").toUtf8()});
        orvale().scriptReply("/oss/att/3", redirect);
        OssApi api(TolvoFactory::buildDownloadTolvo(_clock.get()));
        QByteArray received;
        syncWait(api.downloadTo({}, _server->ossBase() + "att/3", [&](std::shared_ptr<TolvoByteStream> chunks, qint64) -> QCoro::Task<void> {
            std::function<void(const QByteArray &)> collect = [&](const QByteArray &c) { received += c; };
            auto reading = chunks->forEach(collect);
            co_await reading;
        }));
        QCOMPARE(received, QByteArray("moved bytes"));
        const auto arrived = other.orvale().requestsTo("/oss/real");
        // Reached exactly once, and read before first() is used on the list below.
        QCOMPARE(arrived.size(), 1);
        QVERIFY(!arrived.first().hasHeader("Authorization"));
    }

    void downloadRefusesARedirectFromHttpsToHttp()
    {
        // The file is really there, so a client that followed the redirect would get it and the
        // test would notice.
        orvale().putFile("plain", QByteArray("not for you"), "text/plain");
        TestPeer secure(TestPeer::Tls::SelfSigned);
        secure.route("GET", "/f", PeerReply::redirect((_server->ossBase() + "plain").toUtf8()));
        // The peer's certificate is passed in as accepted. Without it the connection would fail
        // before the redirect is seen, and the test would pass or fail for the wrong reason.
        OssApi api(TolvoFactory::buildDownloadTolvo(_clock.get(), {secure.certificatePem()}));
        bool touched = false;
        const Caught c = caught(failureOf(api.downloadTo({}, secure.url("/f"), [&](std::shared_ptr<TolvoByteStream>, qint64) -> QCoro::Task<void> {
            touched = true;
            co_return;
        })));
        QCOMPARE(c.type, QString("NetworkException"));
        QVERIFY(!touched);
        // Exactly one request shows that the encrypted connection worked and the redirect was
        // received, so the refusal came after it.
        QCOMPARE(secure.requestCount(), 1);
        QVERIFY(orvale().requestsTo("/oss/plain").isEmpty());
    }

    void apiClientFollowsNoRedirect()
    {
        FakeHttpResponse redirect;
        redirect.status = 302;
        redirect.contentType = "text/plain";
        redirect.body = "moved";
        // Points to an endpoint that exists and would answer properly, so following it would show
        // up both as a success and in the request record.
        redirect.headers.append({"Location", (_server->apiBase() + "/my/loginUserInfo").toUtf8()});
        orvale().scriptReply("/x", redirect);
        const Caught c = caught(failureOf(_client->request("/x")));
        // A 302 is then simply an answer without an envelope. The downloads differ: they do follow
        // redirects.
        QCOMPARE(c.type, QString("ServerException"));
        QVERIFY(orvale().requestsTo("/my/loginUserInfo").isEmpty());
    }

    // --- capability probe ----------------------------------------------------------------

    void probeMapsTheStarListAnswer_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("state");
        using F = FakeOrvale::Fault;
        QTest::newRow("answered") << int(F::None) << int(ProbeState::available);
        // 403 means that the endpoint exists but this user may not use it; 404 and a failure
        // reported by the server count as not there. A dropped connection proves neither and stays
        // unknown.
        QTest::newRow("403 denied") << int(F::Forbidden) << int(ProbeState::denied);
        QTest::newRow("404 absent") << int(F::NotFound) << int(ProbeState::absent);
        QTest::newRow("500 envelope absent") << int(F::ServerErrorEnvelope) << int(ProbeState::absent);
        QTest::newRow("network unknown") << int(F::CloseConnection) << int(ProbeState::unknown);
    }

    void probeMapsTheStarListAnswer()
    {
        QFETCH(int, fault);
        QFETCH(int, state);
        // No count is given, as the fault is meant for the probe of this one path. The other two
        // probing calls meet a healthy server.
        orvale().setFault("/star/list", FakeOrvale::Fault(fault));
        MemoryCapabilityStore store;
        CapabilityRepository repo(store);
        // Needed as input for the probe. It leaves a request of its own in the record, which the
        // loop below has to skip.
        const UserInfo user = syncWait(MyApi(_client).loginUserInfo());
        const auto record = syncWait(repo.probe(apis(), user, WebsiteConfig()));
        QCOMPARE(int(record.hasStar), state);
        // The outcome of the star call must not touch the other two: whatever it gave, they are
        // still made and judged by themselves.
        QCOMPARE(record.hasAccountQuery, ProbeState::available);
        QCOMPARE(record.hasLatest, ProbeState::available);
        QVERIFY(record.probedAt);
        // The record handed back is also the one that was saved.
        QCOMPARE(store.records.value(kProfile), record);
        // The three probing calls, one after another, in this order.
        QStringList order;
        for (const auto &r : orvale().requests())
            if (r.apiPath != "/my/loginUserInfo")
                order << r.apiPath;
        QCOMPARE(order, (QStringList{"/star/list", "/account/list", "/email/latest"}));
    }

    void probeOf401IsUnknown()
    {
        orvale().scriptReply("/star/list", jsonReply("{\"code\":401,\"message\":\"expired\"}"));
        MemoryCapabilityStore store;
        CapabilityRepository repo(store);
        const auto record = syncWait(repo.probe(apis(), UserInfo(), WebsiteConfig()));
        // An expired sign-in says nothing about the endpoint, so it must not be stored as denied
        // or absent.
        QCOMPARE(record.hasStar, ProbeState::unknown);
    }

    void probePermissionsAndSiteSwitches()
    {
        // One store for all three probes below, on purpose: each probe reads the send switch that
        // the one before it saved.
        MemoryCapabilityStore store;
        CapabilityRepository repo(store);
        WebsiteConfig open;
        // 0 means open for these switches, as sendDisabledByConfig stays false below; 1 means
        // closed.
        open.send = 0;
        open.addEmail = 0;
        open.manyEmail = 0;
        UserInfo plain;
        plain.userId = 1;
        // A single permission, so exactly the feature behind it is available and the others are
        // denied.
        plain.permKeys = {"account:add"};
        auto record = syncWait(repo.probe(apis(), plain, open));
        QCOMPARE(record.hasSend, ProbeState::denied);
        QCOMPARE(record.hasAccountRename, ProbeState::denied);
        QCOMPARE(record.hasAccountDelete, ProbeState::denied);
        QCOMPARE(record.hasAccountAdd, ProbeState::available);
        QVERIFY(!record.sendDisabledByConfig);

        UserInfo admin;
        // The star grants every permission, so only the site's switches can still hold a feature
        // back.
        admin.permKeys = {"*"};
        WebsiteConfig closed;
        closed.send = 1;
        // The first probe saved an open switch, and this one judges by it while it saves the
        // closed one. That is why hasSend and sendDisabledByConfig seem to disagree here.
        record = syncWait(repo.probe(apis(), admin, closed));
        QCOMPARE(record.hasSend, ProbeState::available); // the switch stored before this probe was open
        QVERIFY(record.sendDisabledByConfig);
        QCOMPARE(record.hasAccountRename, ProbeState::available);
        // Same input as before, different result: now the closed switch is the stored one, so
        // sending is absent even for a user with every permission.
        record = syncWait(repo.probe(apis(), admin, closed));
        QCOMPARE(record.hasSend, ProbeState::absent);
    }

    void siteConfigurationSwitches_data()
    {
        QTest::addColumn<QString>("r2");
        QTest::addColumn<int>("autoRefresh");
        QTest::addColumn<int>("addEmail");
        QTest::addColumn<int>("manyEmail");
        QTest::addColumn<int>("r2State");
        QTest::addColumn<int>("refreshState");
        QTest::addColumn<bool>("addClosed");
        // Blanks alone do not make a domain. Refreshing is off at 1 and on at 2 in these rows, and
        // adding counts as closed although addEmail is 0, because manyEmail is 1: one closed
        // switch is enough.
        QTest::newRow("blank r2, refresh 1, many closed") << "   " << 1 << 0 << 1 << int(ProbeState::absent) << int(ProbeState::absent) << true;
        QTest::newRow("r2 set, refresh 2, all open") << "cdn.example.com" << 2 << 0 << 0 << int(ProbeState::available) << int(ProbeState::available) << false;
    }

    void siteConfigurationSwitches()
    {
        QFETCH(QString, r2);
        QFETCH(int, autoRefresh);
        QFETCH(int, addEmail);
        QFETCH(int, manyEmail);
        QFETCH(int, r2State);
        QFETCH(int, refreshState);
        QFETCH(bool, addClosed);
        WebsiteConfig config;
        config.r2Domain = r2;
        config.autoRefresh = autoRefresh;
        config.addEmail = addEmail;
        config.manyEmail = manyEmail;
        // A plain function from record and settings to a new record, so neither a store nor a
        // server is involved.
        const auto record = CapabilityRepository::applyWebsiteConfig(InstanceCapabilities(), config);
        QCOMPARE(int(record.hasR2Domain), r2State);
        QCOMPARE(int(record.hasAutoRefresh), refreshState);
        QCOMPARE(record.addMailboxDisabledByConfig, addClosed);
    }

    void noteFullSupportWritesOnlyChanges()
    {
        MemoryCapabilityStore store;
        CapabilityRepository repo(store);
        syncWait(repo.noteFullSupport(kProfile, true));
        // Compares the count of saves and not the record, which would look the same after a
        // needless second write.
        QCOMPARE(store.saves, 1);
        syncWait(repo.noteFullSupport(kProfile, true));
        QCOMPARE(store.saves, 1);
        // Another flag changes now. The checks below show that it is updated within the stored
        // record and leaves the support flag noted before.
        syncWait(repo.noteDenied(kProfile, CapabilityFlag::accountAdd));
        const auto record = syncWait(repo.of(kProfile));
        QCOMPARE(record.hasFullFlag, ProbeState::available);
        QCOMPARE(record.hasAccountAdd, ProbeState::denied);
    }

    // --- site configuration --------------------------------------------------------------

    void concurrentConfigurationFetchesShareOneRequest()
    {
        MemoryCapabilityStore store;
        CapabilityRepository capabilities(store);
        auto shared = std::make_shared<ProfileApis>(apis());
        // The repository finds the APIs of a profile through this lookup. Null stands for a
        // profile that is not ready.
        ConfigRepository repo(capabilities, [shared](const QString &id) { return id == kProfile ? shared : nullptr; });
        Profile profile;
        profile.id = kProfile;
        profile.baseUrl = _server->apiBase();
        auto config = orvale().websiteConfig();
        // A title other than the default, so finding it later proves that it came from this
        // answer.
        config.insert("title", "共享");
        orvale().setWebsiteConfig(config);

        // Both fetches have to be started before either is waited for, as they can only share a
        // request that is still running.
        auto first = repo.fetch(profile);
        auto second = repo.fetch(profile);
        QCOMPARE(syncWait(std::move(first)).title, QString("共享"));
        QCOMPARE(syncWait(std::move(second)).title, QString("共享"));
        QCOMPARE(orvale().requestsTo("/setting/websiteConfig").size(), 1);
        // Signed in: the configuration is asked for with the token.
        QVERIFY(orvale().requestsTo("/setting/websiteConfig").first().hasHeader("Authorization"));
        // peek() reads the value kept from the last fetch and makes no request, so the count above
        // is not affected.
        QCOMPARE(repo.peek(kProfile)->title, QString("共享"));
        // The capability record may be written after the fetch has already returned, so the event
        // loop gets its turn before the store is read.
        drainEvents();
        QCOMPARE(store.records.value(kProfile).serverTitle, QString("共享"));

        // Sharing ends with the request: a fetch after it is a new one and brings the count to 2.
        syncWait(repo.fetch(profile));
        QCOMPARE(orvale().requestsTo("/setting/websiteConfig").size(), 2);
    }

    void configurationFetchFailures()
    {
        MemoryCapabilityStore store;
        CapabilityRepository capabilities(store);
        auto shared = std::make_shared<ProfileApis>(apis());
        ConfigRepository repo(capabilities, [shared](const QString &id) { return id == kProfile ? shared : nullptr; });
        Profile missing;
        missing.id = QStringLiteral("nobody");
        // The lookup gives null for this id. The message names it, so the failure can be traced to
        // its profile.
        const Caught c = caught(failureOf(repo.fetch(missing)));
        QCOMPARE(c.type, QString("StateError"));
        QCOMPARE(c.message, QString("实例未就绪：nobody"));

        Profile profile;
        profile.id = kProfile;
        profile.baseUrl = _server->apiBase();
        // Puts a value in place by hand, so there is something that the failing fetch could
        // wrongly clear.
        repo.seed(kProfile, WebsiteConfig());
        // One failing answer only, so the second fetch meets a healthy server.
        orvale().setFault("/setting/websiteConfig", FakeOrvale::Fault::ServerErrorEnvelope, 1);
        QCOMPARE(caught(failureOf(repo.fetch(profile))).type, QString("ApiException"));
        QCOMPARE(repo.peek(kProfile)->title, QString("Orvale")); // the previous value stays
        // A failed load is not kept: the next fetch asks again.
        QCOMPARE(syncWait(repo.fetch(profile)).title, QString("Orvale"));
        // One failed and one successful request. A kept failure would have left the count at 1.
        QCOMPARE(orvale().requestsTo("/setting/websiteConfig").size(), 2);
    }

    void ossBaseOfPrefersTheStoredOne()
    {
        MemoryCapabilityStore store;
        CapabilityRepository capabilities(store);
        // The lookup may be empty, as nothing is fetched here.
        ConfigRepository repo(capabilities, {});
        Profile profile;
        profile.id = kProfile;
        profile.baseUrl = QStringLiteral("https://mail.example.com/api");
        // Without a stored base or a domain the address is built from the server's own: its base
        // followed by "/oss/".
        QCOMPARE(repo.ossBaseOf(profile), QString("https://mail.example.com/api/oss/"));
        WebsiteConfig config;
        config.r2Domain = QStringLiteral("cdn.example.com");
        repo.seed(kProfile, config);
        QCOMPARE(repo.ossBaseOf(profile), QString("https://cdn.example.com/"));
        profile.ossBase = QStringLiteral("https://files.example.com/");
        // A base stored in the profile wins over both, and is used as it stands.
        QCOMPARE(repo.ossBaseOf(profile), QString("https://files.example.com/"));
    }

    // --- streamed send body --------------------------------------------------------------

    void bodyWithoutAttachmentsIsThePayloadJson()
    {
        const SendPayload payload = basePayload();
        auto source = StreamBodyBuilder::build(payload, {});
        const QByteArray body = drain(*source);
        // The streamed form must give byte for byte what the payload's own JSON gives; otherwise
        // the two ways to write a mail would drift apart.
        QCOMPARE(body, payload.toJson().toJson());
        QCOMPARE(StreamBodyBuilder::contentLength(payload), qint64(body.size()));
        // With no files the key is left out, not sent as an empty list.
        QVERIFY(!body.contains("attachments"));
    }

    void base64OfOddChunksEqualsTheWholeEncoding()
    {
        // Twice the slice size plus 1 makes the source cross two slice borders and end with a
        // single byte left over.
        const QByteArray bytes = patternBytes(StreamBodyBuilder::base64SliceBytes * 2 + 1);
        // 7777 is 3 * 2592 + 1, so chunks do not end where base64's groups of 3 bytes do. Encoding
        // each chunk by itself would put padding in the middle of the text; the rest has to be
        // carried over to the next chunk.
        auto source = StreamBodyBuilder::base64Chunks(std::make_unique<BytesSource>(bytes, 7777));
        QCOMPARE(drain(*source), bytes.toBase64());
    }

    void sentBodyMatchesItsLengthAndFiles_data()
    {
        QTest::addColumn<QList<qint64>>("sizes");
        // Sizes 0 to 4 cover every remainder of base64: 0 bytes give no text, 1 to 3 bytes give 4
        // characters with two, one or no padding signs, and 4 bytes give 8.
        QTest::newRow("empty file") << QList<qint64>{0};
        QTest::newRow("1 byte") << QList<qint64>{1};
        QTest::newRow("2 bytes") << QList<qint64>{2};
        QTest::newRow("3 bytes") << QList<qint64>{3};
        QTest::newRow("4 bytes") << QList<qint64>{4};
        // Two files need a separator between the entries, which the length has to count as well.
        QTest::newRow("two files") << QList<qint64>{2, 5};
        // 30000000 bytes become 40000000 characters, enough for any slicing error to show and to
        // send the body in many pieces.
        QTest::newRow("30 MB") << QList<qint64>{30 * 1000 * 1000};
    }

    void sentBodyMatchesItsLengthAndFiles()
    {
        QFETCH(QList<qint64>, sizes);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        SendPayload payload = basePayload();
        payload.accountId = _account;
        QList<QByteArray> files;
        for (int i = 0; i < sizes.size(); ++i) {
            const QByteArray bytes = patternBytes(sizes[i]);
            const QString path = dir.filePath(QStringLiteral("f%1.bin").arg(i));
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
            f.close();
            files << bytes;
            // The file name has quotes and Chinese characters, so it needs escaping and takes more
            // bytes than characters. Both have to be part of the length worked out in advance.
            payload.attachments.append(SendAttachment{path, QStringLiteral("文件 \"%1\".bin").arg(i), sizes[i], QStringLiteral("application/octet-stream")});
        }
        // Comes from the payload before any byte of the body is produced. The request announces
        // it, so being off by one would break the send.
        const qint64 length = StreamBodyBuilder::contentLength(payload);
        // The body asks for a file through this callback, which keeps the builder free of how
        // files are opened.
        std::shared_ptr<ByteChunkSource> body = StreamBodyBuilder::build(payload, [](const SendAttachment &a) {
            return StreamBodyBuilder::openFile(a.path);
        });
        qint64 lastProgress = 0;
        // A larger limit than elsewhere, for the row with 30 MB.
        const auto rows = syncWait(EmailApi(_client).sendStream(body, length, "me@orvale.test",
                                                                 [&](qint64 sent, qint64) { lastProgress = sent; }, kProfile), 120000);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().mailboxEmail, std::optional<QString>("me@orvale.test"));
        // The last report must reach the full length, or a progress bar would stop short of its
        // end.
        QCOMPARE(lastProgress, length);

        const auto sent = onlyRequestTo("/email/send");
        QCOMPARE(sent.header("Content-Length"), QByteArray::number(length));
        // What arrived is as long as what was announced: nothing missing, nothing left over.
        QCOMPARE(qint64(sent.body.size()), length);
        QVERIFY(sent.header("Content-Type").startsWith("application/json"));
        QJsonParseError error{};
        const QJsonObject json = QJsonDocument::fromJson(sent.body, &error).object();
        // Checked before the fields are used, because a body that cannot be parsed would only give
        // an empty object.
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(json.value("subject").toString(), payload.subject);
        const QJsonArray atts = json.value("attachments").toArray();
        QCOMPARE(atts.size(), files.size());
        for (int i = 0; i < files.size(); ++i) {
            const QJsonObject att = atts[i].toObject();
            // Decoding and comparing with the original bytes catches wrong content that has the
            // right length.
            QVERIFY(QByteArray::fromBase64(att.value("content").toString().toLatin1()) == files[i]);
            QCOMPARE(qint64(att.value("size").toDouble()), sizes[i]);
            QCOMPARE(att.value("type").toString(), QString("application/octet-stream"));
        }
    }

    void changedFileFailsTheSendInsteadOfCorruptingIt()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("grown.txt");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Five bytes on disk, while the attachment below says 3, like a file that grew after it
        // was picked. Its announced base64 length is 4 characters, the real one would be 8.
        f.write("12345");
        f.close();
        SendPayload payload = basePayload();
        payload.accountId = _account;
        payload.attachments.append(SendAttachment{path, "grown.txt", 3, "text/plain"});
        std::shared_ptr<ByteChunkSource> body = StreamBodyBuilder::build(payload, [](const SendAttachment &a) {
            return StreamBodyBuilder::openFile(a.path);
        });
        const auto failure = failureOf(EmailApi(_client).sendStream(body, StreamBodyBuilder::contentLength(payload), "me@orvale.test", {}, kProfile));
        QVERIFY(failure);
        bool readError = false;
        try {
            // Caught has no name for this failure, so its type is tested directly. The comparison
            // above has made sure that the pointer is not null.
            std::rethrow_exception(failure);
        } catch (const AttachmentReadError &) {
            readError = true;
        } catch (...) {
        }
        QVERIFY(readError);
        // The error alone is not enough: the server must not have stored a sent mail from the part
        // that did go out.
        int sentRows = 0;
        for (const auto &m : orvale().mails())
            sentRows += m.type == 1 ? 1 : 0;
        QCOMPARE(sentRows, 0);
    }
};

// No widgets are made in these tests, so the variant without a GUI is enough.
LETTRA_TEST_GUILESS_MAIN(tst_api, TestApi)
#include "tst_api.moc"
