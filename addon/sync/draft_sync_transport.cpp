/*
 * Carries draft state, change pages, pushes and attachments over signed HTTP POST requests. A
 * public call builds a path and body and hands them to post(), which sends through sendSigned()
 * and lets sendConfirmingRefusal look at the status before the answer is passed on. The answer
 * travels as an Exchange, which holds the idle timer, the cancel token and the response stream
 * until the body is read or the exchange is dropped. Status 200 leads to a size-limited read and,
 * except for downloads, to JSON decoding; other statuses go through fail() to throwForStatus().
 * Signing, connection, read and status failures surface as DraftSyncException with a text in
 * Chinese.
 */
#include "sync/draft_sync_transport.h"

#include "account/account_store.h"
#include "ai/signed_request.h"
#include "error_type.h"
#include "platform/async/clock.h"
#include "platform/diag/debug_log.h"
#include "platform/http/tolvo_byte_stream.h"

#include <QJsonDocument>
#include <QJsonValue>

namespace tavrin {

namespace {

const QString kNoCredentials = QStringLiteral("未登录或设备凭证缺失");
const QString kBrokenOff = QStringLiteral("网络中断，请稍后重试");

// What an error body revealed. The fields are independent: a body may give a code without a usable
// message, or the reverse.
struct ErrorDetail {
    std::optional<QString> code;
    std::optional<QString> message;
};

// Decoding turns invalid sequences into replacement characters, and encoding again gives valid
// UTF-8. Without this, one broken byte inside a string would make QJsonDocument reject the whole
// answer.
QByteArray lenientUtf8(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes).toUtf8();
}

// Unparsable text yields a null document, so it ends in the same nullopt as valid JSON that is an
// array.
std::optional<QJsonObject> decodeObject(const QByteArray &bytes)
{
    const QJsonDocument document = QJsonDocument::fromJson(lenientUtf8(bytes));
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

// Does not fail on a body it cannot use; the details are just missing, and throwForStatus falls
// back on the status. The code is kept exactly as sent because it is compared literally, while a
// message of nothing but spaces counts as absent.
ErrorDetail errorDetail(const QByteArray &body)
{
    if (body.isEmpty())
        return {};
    const std::optional<QJsonObject> object = decodeObject(body);
    if (!object)
        return {};
    ErrorDetail detail;
    if (const QJsonValue code = object->value(QLatin1String("code")); code.isString())
        detail.code = code.toString();
    if (const QJsonValue message = object->value(QLatin1String("message")); message.isString()) {
        const QString trimmed = message.toString().trimmed();
        if (!trimmed.isEmpty())
            detail.message = trimmed;
    }
    return detail;
}

// Accepts the form in whole seconds: "30" gives 30, while "-1", a date or a missing header gives
// nullopt. The lookup is case-sensitive, so the map must hold lower-case names.
std::optional<qint64> retryAfterOf(const QHash<QString, QString> &headers)
{
    bool ok = false;
    const qint64 seconds = headers.value(QStringLiteral("retry-after")).trimmed().toLongLong(&ok);
    if (!ok || seconds < 0)
        return std::nullopt;
    return seconds;
}

// The order of the checks decides the outcome. A 403 whose code is "device_revoked" is an
// authorisation refusal, because that test comes before the general 4xx case at the end.
[[noreturn]] void throwForStatus(int status, const QByteArray &body, const QHash<QString, QString> &headers)
{
    // Only the answer to a request signed afresh gets here (sendConfirmingRefusal): the
    // refusal holds. A "device_revoked" verdict says so whatever its status.
    if (status == 401 || errorDetail(body).code == QLatin1String("device_revoked"))
        throw DraftSyncException::serviceRefusal(QStringLiteral("设备授权失效，请重新登录账号"));
    // Two conditions share this status, and the code in the body separates them. An unreadable or
    // oversized body has no code and counts as a request that is too large.
    if (status == 413) {
        if (errorDetail(body).code == QLatin1String("quota_exceeded"))
            throw DraftSyncException(DraftSyncFailure::quotaExceeded, QStringLiteral("云草稿附件配额已满"));
        throw DraftSyncException(DraftSyncFailure::tooLarge, QStringLiteral("请求超过大小上限"));
    }
    if (status == 429)
        throw DraftSyncException(DraftSyncFailure::rateLimited, QStringLiteral("请求太频繁，请稍后再试"), retryAfterOf(headers));
    if (status >= 500)
        throw DraftSyncException(DraftSyncFailure::network, QStringLiteral("云草稿服务暂时不可用（HTTP %1）").arg(status));
    // The callers treat 200 alone as success, so a 204 or a redirect such as 302 also arrives
    // here.
    if (status < 400)
        throw DraftSyncException(DraftSyncFailure::server, QStringLiteral("服务端返回了意外状态（HTTP %1）").arg(status));
    // What remains is 4xx other than 401, 413 and 429. The service's own message is shown if it
    // sent one.
    throw DraftSyncException(DraftSyncFailure::badRequest,
                             errorDetail(body).message.value_or(QStringLiteral("请求不被服务端接受（HTTP %1）").arg(status)));
}

} // namespace

QString draftSyncFailureName(DraftSyncFailure failure)
{
    switch (failure) {
    case DraftSyncFailure::network: return QStringLiteral("network");
    case DraftSyncFailure::auth: return QStringLiteral("auth");
    case DraftSyncFailure::quotaExceeded: return QStringLiteral("quotaExceeded");
    case DraftSyncFailure::tooLarge: return QStringLiteral("tooLarge");
    case DraftSyncFailure::rateLimited: return QStringLiteral("rateLimited");
    case DraftSyncFailure::badRequest: return QStringLiteral("badRequest");
    case DraftSyncFailure::server: return QStringLiteral("server");
    }
    // Reached only for a value outside the enumerators. The switch has no default, so a compiler
    // that warns about unhandled enumerators can point out a new one.
    return QStringLiteral("server");
}

QString draftSyncFailureText(DraftSyncFailure failure)
{
    return QStringLiteral("DraftSyncFailure.") + draftSyncFailureName(failure);
}

// The base class is initialised before the members, so the text is copied for what() before it is
// moved into _message. A wait time is kept for rateLimited alone and dropped for other failures.
DraftSyncException::DraftSyncException(DraftSyncFailure failure, QString message, std::optional<qint64> retryAfter)
    : std::runtime_error(message.toStdString()), _failure(failure), _message(std::move(message)),
      _retryAfter(failure == DraftSyncFailure::rateLimited ? retryAfter : std::nullopt)
{
}

// Marks an authorisation failure that the service itself pronounced. Credentials found missing or
// unusable on the device raise the same failure kind without this mark.
DraftSyncException DraftSyncException::serviceRefusal(QString message)
{
    DraftSyncException refusal(DraftSyncFailure::auth, std::move(message));
    refusal._refusedByService = true;
    return refusal;
}

QString DraftSyncException::toString() const
{
    QString text = QStringLiteral("DraftSyncException(") + draftSyncFailureName(_failure) + QStringLiteral(": ") + _message;
    if (_retryAfter)
        text += QStringLiteral(", retry-after: %1s").arg(*_retryAfter);
    return text + QLatin1Char(')');
}

// One sent request and its answer. Any 30 s without a byte going out or coming in cancels it;
// leaving it closes the answer.
struct DraftSyncTransport::Exchange {
    // Held by reference, so the clock must outlive the exchange.
    Clock &clock;
    CancelToken cancel;
    // Shared with the timer callback, which can then set it without touching the exchange.
    // sendSigned reads it to tell a stall from other connection failures.
    std::shared_ptr<bool> stalled = std::make_shared<bool>(false);
    Subscription idle;
    AiHttpResponse response;

    // The timer starts with construction, so the limit already covers connecting and sending.
    explicit Exchange(Clock &c) : clock(c) { arm(); }
    ~Exchange()
    {
        // The timer goes first, so it cannot fire for an exchange that is gone. After read() has
        // closed the answer, this closes it again, so `close` has to bear a second call.
        idle.cancel();
        if (response.close)
            response.close();
    }
    Exchange(const Exchange &) = delete;
    Exchange &operator=(const Exchange &) = delete;

    // Starts the idle limit over. It is called for upload progress, for the arrival of the
    // response and for each body chunk.
    void arm()
    {
        // Captures copies of the token and the flag, not `this`, so the callback holds no pointer
        // to the exchange.
        idle = clock.schedule(kIdleLimitMs, [token = cancel, stalled = stalled]() mutable {
            *stalled = true;
            // Cancelling may resume the waiting sender at once, and that code reads the flag, so
            // the flag has to be set before this call.
            token.cancel(QStringLiteral("idle"));
        });
    }

    // The body until its end, or until more than `limit` bytes arrived (then `over` is set).
    QCoro::Task<QByteArray> read(qint64 limit, bool &over)
    {
        // `over` refers to a variable of the awaiting coroutine, which therefore has to stay alive
        // until this read ends. An answer without a stream gives an empty body.
        QByteArray body;
        over = false;
        try {
            if (response.stream) {
                while (true) {
                    auto reading = response.stream->next();
                    const std::optional<QByteArray> chunk = co_await std::move(reading);
                    if (!chunk)
                        break;
                    // A chunk restarts the limit, so a large download may take far longer than 30
                    // s in total as long as data keeps coming.
                    arm();
                    body += *chunk;
                    // Tested after appending, so the body can pass the limit by part of a chunk.
                    // With a limit of 100, chunks of 60 and 40 are accepted, and one more byte
                    // sets `over`. Callers must check it before using the bytes.
                    if (body.size() > limit) {
                        over = true;
                        break;
                    }
                }
            }
        } catch (const std::exception &error) {
            // The technical reason goes to the log; the caller gets a general message about the
            // interrupted network.
            DebugLog::write(QStringLiteral("云草稿响应读取失败（%1）：%2").arg(typeOf(error), QString::fromUtf8(error.what())));
            idle.cancel();
            if (response.close)
                response.close();
            throw DraftSyncException(DraftSyncFailure::network, kBrokenOff);
        }
        // Stopped as soon as the body is complete, so that the time spent handling it cannot count
        // as a stall.
        idle.cancel();
        if (response.close)
            response.close();
        co_return body;
    }

    // Reads an answer that is not 200 and throws its failure.
    QCoro::Task<void> fail()
    {
        bool over = false;
        auto reading = read(kMaxErrorBytes, over);
        const QByteArray body = co_await std::move(reading);
        // A cut-off body is replaced by an empty one, leaving the status alone to decide. This
        // call does not return, so fail() ends with an exception whenever it is awaited.
        throwForStatus(response.status, over ? QByteArray() : body, response.headers);
    }
};

DraftSyncTransport::DraftSyncTransport(Options options) : _options(std::move(options))
{
    if (!_options.random)
        _options.random = secureRandomBytes;
    if (!_options.signedIn)
        _options.signedIn = [] { return AccountStore::instance().isSignedIn(); };
    // A client passed in is used as it is; the clock and the trusted certificates from the options
    // go only into a client created here.
    _client = _options.client ? _options.client
                              : std::make_shared<IoAiHttpClient>(_options.clock, _options.config.trustedCertificates);
}

DraftSyncTransport::~DraftSyncTransport() = default;

// The position is a pair of sequence number and uid, the same pair that DraftSyncStore keeps as a
// cursor. The page limit is fixed, so a longer feed takes several calls with an advancing
// position.
QByteArray DraftSyncTransport::changesBody(const QString &profileKey, qint64 sinceSeq, const QString &sinceUid)
{
    return OrderedJson::object({{QStringLiteral("profileKey"), profileKey},
                                {QStringLiteral("sinceSeq"), sinceSeq},
                                {QStringLiteral("sinceUid"), sinceUid},
                                {QStringLiteral("limit"), kChangesLimit}})
        .toJson();
}

// The profile key stands once beside the list, so all items of one push must belong to the same
// profile.
QByteArray DraftSyncTransport::pushBody(const QList<DraftPushItem> &items, const QString &profileKey)
{
    OrderedJson list = OrderedJson::array();
    for (const DraftPushItem &item : items)
        list.append(item.toJson());
    return OrderedJson::object({{QStringLiteral("profileKey"), profileKey}, {QStringLiteral("items"), std::move(list)}})
        .toJson();
}

QCoro::Task<std::shared_ptr<DraftSyncTransport::Exchange>> DraftSyncTransport::post(QString path, QByteArray body,
                                                                                     QString contentType,
                                                                                     TolvoHeaders extraHeaders)
{
    // Copies: the transport may be dropped while a request is out.
    const Options options = _options;
    const std::shared_ptr<IoAiHttpClient> client = _client;
    // Copied before `path` is moved into the lambda below.
    const QString where = path;
    // Can be called more than once: sendSigned takes its arguments by value, so the captured body
    // and headers remain for another send, which then builds and signs its request anew.
    auto send = [options, client, path = std::move(path), body = std::move(body), contentType = std::move(contentType),
                 extraHeaders = std::move(extraHeaders)] {
        return sendSigned(options, client, path, body, contentType, extraHeaders);
    };
    // The helper cannot look inside an exchange, so it gets one function to read the status and
    // one to drop an answer it will not use. Resetting the pointer runs the destructor, which
    // closes that answer.
    auto sending = sendConfirmingRefusal<std::shared_ptr<Exchange>>(
        std::move(send), [](const std::shared_ptr<Exchange> &exchange) { return exchange->response.status; },
        [](std::shared_ptr<Exchange> &exchange) { exchange.reset(); }, where);
    std::shared_ptr<Exchange> exchange = co_await std::move(sending);
    co_return exchange;
}

QCoro::Task<std::shared_ptr<DraftSyncTransport::Exchange>>
DraftSyncTransport::sendSigned(Options options, std::shared_ptr<IoAiHttpClient> client, QString path, QByteArray body,
                               QString contentType, TolvoHeaders extraHeaders)
{
    Clock &clock = options.clock ? *options.clock : Clock::system();

    // Checked before the identity is read, so a signed-out user's call ends without a request,
    // even if an identity is still stored.
    if (!options.signedIn())
        throw DraftSyncException(DraftSyncFailure::auth, kNoCredentials);
    std::optional<DeviceIdentity> identity;
    try {
        auto reading = options.identities.read();
        identity = co_await std::move(reading);
    } catch (const std::exception &) {
        // A failed read is treated like a missing identity, and both end in the same message
        // below.
        identity.reset();
    }
    if (!identity)
        throw DraftSyncException(DraftSyncFailure::auth, kNoCredentials);

    AiHttpRequest request;
    try {
        SignedRequestOptions signing;
        signing.contentType = contentType;
        signing.extraHeaders = std::move(extraHeaders);
        request = signedRequest(*identity, options.config.baseAddress, path, body, clock, options.random, signing);
    } catch (const SigningFormatError &) {
        // Raised before anything is sent, so it is a plain authorisation failure and not a refusal
        // by the service.
        throw DraftSyncException(DraftSyncFailure::auth, QStringLiteral("设备凭证不可用，请重新登录账号"));
    }

    // Created once the request is ready, because its constructor starts the idle timer; reading
    // the identity and signing do not use up the limit.
    auto exchange = std::make_shared<Exchange>(clock);
    request.cancelToken = exchange->cancel;
    // The progress callback belongs to the request. A strong pointer there would let the request
    // keep the exchange, and so the open answer, alive after its users had dropped it.
    std::weak_ptr<Exchange> weak = exchange;
    request.onSendProgress = [weak](qint64, qint64) {
        if (auto alive = weak.lock())
            alive->arm();
    };
    try {
        auto sending = client->send(std::move(request));
        exchange->response = co_await std::move(sending);
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("云草稿请求失败（%1）：%2").arg(typeOf(error), QString::fromUtf8(error.what())));
        // An idle cancel also comes out of send() as an ordinary exception; the flag picks the
        // message about an interrupted network over the one about an unreachable service.
        if (*exchange->stalled)
            throw DraftSyncException(DraftSyncFailure::network, kBrokenOff);
        throw DraftSyncException(DraftSyncFailure::network, QStringLiteral("连不上云草稿服务，请检查网络后重试"));
    }
    // The response has begun, so the body gets a full idle period of its own.
    exchange->arm();
    co_return exchange;
}

QCoro::Task<QJsonObject> DraftSyncTransport::postJson(QString path, QByteArray body)
{
    // Copied before the first wait, since the transport may be gone when the answer arrives.
    const qint64 maxJsonBytes = _options.maxJsonBytes;
    auto posting = post(std::move(path), std::move(body), QStringLiteral("application/json"), {});
    const std::shared_ptr<Exchange> exchange = co_await std::move(posting);
    auto reading = jsonAnswer(exchange, maxJsonBytes);
    QJsonObject answer = co_await std::move(reading);
    co_return answer;
}

QCoro::Task<QJsonObject> DraftSyncTransport::jsonAnswer(std::shared_ptr<Exchange> exchange, qint64 maxBytes)
{
    // fail() throws, so the code below handles status 200 alone.
    if (exchange->response.status != 200) {
        auto failing = exchange->fail();
        co_await std::move(failing);
    }
    bool over = false;
    auto reading = exchange->read(maxBytes, over);
    const QByteArray answer = co_await std::move(reading);
    // Tested before decoding; a truncated body would otherwise be reported as an unknown format
    // and not as too large.
    if (over)
        throw DraftSyncException(DraftSyncFailure::server, QStringLiteral("云草稿服务的响应超过大小上限"));
    std::optional<QJsonObject> object = decodeObject(answer);
    if (!object)
        throw DraftSyncException(DraftSyncFailure::server, QStringLiteral("云草稿服务的响应格式不认识"));
    QJsonObject result = std::move(*object);
    co_return result;
}

QCoro::Task<DraftStateInfo> DraftSyncTransport::state()
{
    auto posting = postJson(QStringLiteral("/v1/drafts/state"), QByteArray("{}"));
    const QJsonObject answer = co_await std::move(posting);
    co_return DraftStateInfo::fromJson(answer);
}

QCoro::Task<DraftChangesPage> DraftSyncTransport::changes(QString profileKey, qint64 sinceSeq, QString sinceUid)
{
    auto posting = postJson(QStringLiteral("/v1/drafts/changes"), changesBody(profileKey, sinceSeq, sinceUid));
    const QJsonObject answer = co_await std::move(posting);
    co_return DraftChangesPage::fromJson(answer);
}

QCoro::Task<DraftPushResponse> DraftSyncTransport::push(QList<DraftPushItem> items, QString profileKey)
{
    auto posting = postJson(QStringLiteral("/v1/drafts/push"), pushBody(items, profileKey));
    const QJsonObject answer = co_await std::move(posting);
    co_return DraftPushResponse::fromJson(answer);
}

QCoro::Task<DraftAttachmentAck> DraftSyncTransport::uploadAttachment(QByteArray bytes, QString mime, QString sha256)
{
    const qint64 maxJsonBytes = _options.maxJsonBytes;
    TolvoHeaders extra;
    // The size has to be taken here, because the next statement moves the bytes away. The header
    // goes through signedRequest along with the content type.
    extra.set(QStringLiteral("x-tavrin-att-size"), QString::number(bytes.size()));
    auto posting = post(QStringLiteral("/v1/drafts/attachments/") + sha256, std::move(bytes), mime, std::move(extra));
    const std::shared_ptr<Exchange> exchange = co_await std::move(posting);
    auto reading = jsonAnswer(exchange, maxJsonBytes);
    const QJsonObject answer = co_await std::move(reading);
    co_return DraftAttachmentAck::fromJson(answer);
}

QCoro::Task<DraftAttachmentBlob> DraftSyncTransport::downloadAttachment(QString sha256, qint64 maxBytes)
{
    auto posting = post(QStringLiteral("/v1/drafts/attachments/") + sha256 + QStringLiteral("/get"), QByteArray(),
                        QStringLiteral("application/json"), {});
    const std::shared_ptr<Exchange> exchange = co_await std::move(posting);
    // Repeats the status check of jsonAnswer because a successful answer here is raw bytes, while
    // a failure is still handled through its error body.
    if (exchange->response.status != 200) {
        auto failing = exchange->fail();
        co_await std::move(failing);
    }
    bool over = false;
    // A maxBytes of 0 or less means no limit. With a positive one, reading stops once it is
    // passed, and the partial content is discarded by the exception below.
    const qint64 limit = maxBytes > 0 ? maxBytes : std::numeric_limits<qint64>::max();
    auto reading = exchange->read(limit, over);
    DraftAttachmentBlob blob;
    blob.bytes = co_await std::move(reading);
    if (over)
        throw DraftSyncException(DraftSyncFailure::tooLarge,
                                 QStringLiteral("附件超过单文件上限（大于 %1 字节）").arg(maxBytes));
    // Without the header, contentType keeps its default, so a caller can tell that no type was
    // sent from one that was.
    if (exchange->response.headers.contains(QStringLiteral("content-type")))
        blob.contentType = exchange->response.headers.value(QStringLiteral("content-type"));
    co_return blob;
}

} // namespace tavrin
