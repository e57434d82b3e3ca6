/*
 * Sends an AI call as a signed request and yields the answer's text pieces as they stream in. run
 * wraps runSteps, which reads the identity, makes up to two attempts and then decodes the event
 * stream, so that failures leave as AiTransportException with a code. On the way it keeps two
 * marks, a verdict against the device and the time of the last network failure, which state()
 * turns into what the user sees. A finished run or an accepted device check clears both. The
 * account queries share signedQuery, which reports its failures as an empty result instead of
 * throwing.
 */
#include "ai/tavrin_ai_transport.h"

#include "ai/io_ai_http_client.h"
#include "ai/redact_secrets.h"
#include "ai/signed_request.h"
#include "error_type.h"

#include "extension/app_extension_registry.h"

#include "platform/async/clock.h"
#include "platform/async/post.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"
#include "platform/http/sse_decoder.h"
#include "platform/json/json.h"
#include "platform/http/tolvo_byte_stream.h"
#include "platform/stores/preference_backend.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

namespace tavrin {

namespace {

// Codes that speak against the device or its credentials. fail() keeps the latest one in
// `_serverVerdict`, and state() then reports the channel as not ready; other codes leave an
// earlier verdict as it is.
const QStringList kVerdicts{QStringLiteral("unauthorized"), QStringLiteral("device_revoked"),
                            QStringLiteral("signature_failed"), QStringLiteral("storage_unavailable")};

// Closes the exchange when the run ends in any way (a dropped generator included).
struct ResponseGuard {
    std::function<void()> close;
    ~ResponseGuard()
    {
        if (close)
            close();
    }
};

// The figures of a "done" event. A value stays unset when the object that should hold it is
// missing, so "not reported" differs from zero.
struct DoneInfo {
    std::optional<qint64> charged;
    std::optional<qint64> input;
    std::optional<qint64> output;
};

// Malformed or non-object data gives a DoneInfo with nothing set, not an error: the text has
// already been delivered by then, and the run still counts as finished.
DoneInfo readDoneInfo(const QString &data)
{
    DoneInfo info;
    const QJsonDocument document = QJsonDocument::fromJson(data.toUtf8());
    if (!document.isObject())
        return info;
    const QJsonObject root = document.object();
    const QJsonValue credits = root.value(QStringLiteral("credits"));
    if (credits.isObject())
        info.charged = readInteger(credits.toObject().value(QStringLiteral("charged")));
    const QJsonValue usage = root.value(QStringLiteral("usage"));
    if (usage.isObject()) {
        info.input = readInteger(usage.toObject().value(QStringLiteral("in")));
        info.output = readInteger(usage.toObject().value(QStringLiteral("out")));
    }
    return info;
}

// The text of a string member that is not blank, trimmed.
std::optional<QString> nonBlank(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString() || value.toString().trimmed().isEmpty())
        return std::nullopt;
    return value.toString().trimmed();
}

} // namespace

// Sets no time limit of its own, so a caller that needs one must be able to cancel the exchange.
// signedQuery uses it for successful bodies as well.
QCoro::Task<QString> readErrorBody(const AiHttpResponse &response, qint64 limit)
{
    auto reading = readBodyUpTo(response, limit);
    co_return QString::fromUtf8(co_await std::move(reading));
}

// `_client` is filled from the member `_options`, not from the moved-from parameter, so `_options`
// has to be declared before `_client`.
TavrinAiTransport::TavrinAiTransport(Options options) : _options(std::move(options)), _client(_options.client)
{
    if (!_options.random)
        _options.random = &secureRandomBytes;
    if (!_client)
        _client = std::make_shared<IoAiHttpClient>(_options.clock, _options.config.trustedCertificates);
    // Brings back a network failure noted by an earlier instance, so the offline state outlives a
    // restart. A store that cannot be read counts as no failure.
    if (_options.preferences) {
        try {
            if (const auto ms = _options.preferences->getInt(kNetworkFailureKey))
                _lastNetworkFailureAt = QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
        } catch (const std::exception &) {
        }
    }
}

TavrinAiTransport::~TavrinAiTransport() = default;

// Asks the callback anew on each call. A run takes one copy at its start and uses it to the end,
// so its messages stay in one language.
AiChannelCopy TavrinAiTransport::copy() const
{
    return _options.copy ? _options.copy() : AiChannelCopy::forSystem();
}

Clock &TavrinAiTransport::clock() const
{
    return _options.clock ? *_options.clock : Clock::system();
}

QByteArray TavrinAiTransport::encodeBody(const AiCall &call)
{
    // Keys in this order; the service hashes the exact bytes.
    return OrderedJson::object({{QStringLiteral("v"), 1},
                                {QStringLiteral("task"), call.task},
                                {QStringLiteral("input"), OrderedJson::fromQJson(call.input)}})
        .toJson();
}

// The fallback for answers whose body carries no usable code. A redirect such as 302, which the
// client does not follow, ends in the default branch as "http_error".
QString TavrinAiTransport::codeForStatus(int status)
{
    switch (status) {
    case 400:
        return QStringLiteral("bad_input");
    case 401:
    case 403:
        return QStringLiteral("unauthorized");
    case 404:
    case 501:
        return QStringLiteral("not_implemented");
    case 409:
        return QStringLiteral("duplicate_request");
    case 429:
        return QStringLiteral("rate_limited");
    case 500:
        return QStringLiteral("internal_error");
    case 502:
    case 503:
        return QStringLiteral("upstream_error");
    case 504:
        return QStringLiteral("deadline");
    default:
        return QStringLiteral("http_error");
    }
}

// The wait in milliseconds, held between 1 and 3 seconds: "2" gives 2000, "0" gives 1000, "60"
// gives 3000. A missing header or an HTTP date is not a number and gives 1000.
qint64 TavrinAiTransport::retryAfterMs(const QHash<QString, QString> &headers)
{
    bool ok = false;
    qint64 seconds = headers.value(QStringLiteral("retry-after")).trimmed().toLongLong(&ok, 10);
    if (!ok)
        seconds = 1;
    return std::clamp<qint64>(seconds, 1, 3) * 1000;
}

// The body's own code wins over the status: a 503 with {"code":"rate_limited"} becomes
// "rate_limited", while a 503 with an HTML page becomes "upstream_error". A service message is
// shown with the secrets hidden; without one the text comes from `copy`.
AiTransportException TavrinAiTransport::mapHttpError(int status, const QString &body, const AiChannelCopy &copy,
                                                     const QList<std::optional<QString>> &secrets) const
{
    QString code;
    QString serverMessage;
    const QString trimmed = body.trimmed();
    // Anything that does not look like a JSON object, such as a proxy's error page, is left
    // unparsed and never shown to the user.
    if (trimmed.startsWith(QLatin1Char('{'))) {
        const QJsonDocument document = QJsonDocument::fromJson(trimmed.toUtf8());
        if (document.isObject()) {
            const QJsonObject object = document.object();
            if (object.value(QStringLiteral("code")).isString())
                code = object.value(QStringLiteral("code")).toString().trimmed();
            if (object.value(QStringLiteral("message")).isString())
                serverMessage = object.value(QStringLiteral("message")).toString();
        }
    }
    if (code.isEmpty())
        code = codeForStatus(status);
    const QString message = serverMessage.trimmed().isEmpty() ? copy.messageFor(code)
                                                               : redactSecrets(serverMessage.trimmed(), secrets);
    return AiTransportException(message, code);
}

// Records the verdict, starts the sign-out if the refusal calls for it, and throws in every case.
// Callers rely on that: the code after a call may assume the failed condition does not hold.
void TavrinAiTransport::fail(const QString &code, const QString &message, bool refusedByService)
{
    if (kVerdicts.contains(code))
        _serverVerdict = code;
    // Only the service's refusal ends the session: "device_revoked", or a 401 that held when
    // the request was signed afresh. Credentials that cannot be read here
    // ("storage_unavailable") keep the account; the next run reads them again.
    if ((refusedByService || code == QLatin1String("device_revoked")) && _options.endSession) {
        DebugLog::write(QStringLiteral("订阅 AI：服务拒绝了这台设备，账号在本机退出登录"));
        // Copied to a local so that the posted work does not touch the transport, which may be
        // gone when the main loop gets to it. It is posted and detached because this method cannot
        // await.
        auto endSession = _options.endSession;
        postToMain([endSession] { startDetached(endSession()); });
    }
    throw AiTransportException(message, code);
}

// The time is set in memory first and then stored. With no store the throw merely leads to the log
// line below, and the time in memory stays.
void TavrinAiTransport::noteNetworkFailure()
{
    _lastNetworkFailureAt = clock().nowUtc();
    try {
        if (!_options.preferences)
            throw std::runtime_error("no preference store");
        _options.preferences->setInt(kNetworkFailureKey, _lastNetworkFailureAt->toMSecsSinceEpoch());
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("AI 网络状态写入失败：") + QString::fromUtf8(error.what()));
    }
}

// `failureLog` is the start of the log line, so the log tells which caller could not clear the
// stored mark. The mark in memory is gone either way.
void TavrinAiTransport::clearNetworkFailure(const QString &failureLog)
{
    _lastNetworkFailureAt.reset();
    try {
        if (_options.preferences)
            _options.preferences->remove(kNetworkFailureKey);
    } catch (const std::exception &error) {
        DebugLog::write(failureLog + QString::fromUtf8(error.what()));
    }
}

QCoro::AsyncGenerator<QString> TavrinAiTransport::run(AiCall call)
{
    // Runs when first pulled; holds the transport for its whole life. A failure the steps do
    // not name ends the run as "internal_error", never as a bare exception.
    auto self = shared_from_this();
    const AiChannelCopy texts = self->copy();
    auto steps = self->runSteps(std::move(call));
    // Failures are judged after the handlers: resuming from inside a catch block confuses
    // GCC 12's exception state.
    std::exception_ptr named;
    // Holds the type of an exception the steps did not name. It goes to the log, while the caller
    // gets the general "internal_error" text.
    std::optional<QString> unexpected;
    try {
        auto beginning = steps.begin();
        auto it = co_await beginning;
        while (it != steps.end()) {
            QString piece = *it;
            co_yield piece;
            auto advancing = ++it;
            co_await advancing;
        }
    } catch (const AiTransportException &) {
        named = std::current_exception();
    } catch (const std::exception &error) {
        unexpected = typeOf(error);
    } catch (...) {
        unexpected = QStringLiteral("unknown");
    }
    // Rethrown unchanged, so the code and message chosen in runSteps reach the caller.
    if (named)
        std::rethrow_exception(named);
    if (unexpected) {
        DebugLog::write(QStringLiteral("AI 通道内部错误：") + *unexpected);
        throw AiTransportException(texts.messageFor(QStringLiteral("internal_error")), QStringLiteral("internal_error"));
    }
}

// The run itself. A cancel by the caller ends the sequence quietly, without an exception; other
// failures throw. As a generator it advances only while it is pulled, so the bookkeeping after the
// last piece happens when the consumer asks for one more.
QCoro::AsyncGenerator<QString> TavrinAiTransport::runSteps(AiCall call)
{
    auto self = shared_from_this();
    const AiChannelCopy texts = self->copy();
    CancelToken cancelled = call.cancel;

    std::optional<DeviceIdentity> identity;
    try {
        auto reading = self->_options.identities.read();
        identity = co_await std::move(reading);
    } catch (const std::exception &) {
    }
    // Checked before the missing identity, so a cancelled run leaves no "storage_unavailable"
    // verdict behind.
    if (cancelled.isCancelled())
        co_return;
    // fail() throws, so `*identity` is valid from here on.
    if (!identity)
        self->fail(QStringLiteral("storage_unavailable"), texts.messageFor(QStringLiteral("storage_unavailable")));

    // Encoded once for both attempts. The bytes stay the same while nonce, second and signature
    // are made anew for each send.
    const QByteArray body = encodeBody(call);
    // Kept for the second attempt, so a resend after a lost answer carries the same id. Only an
    // "already_settled" answer leads to a new one.
    QString requestId = TavrinSigning::newRequestId(self->_options.random);
    std::optional<AiHttpResponse> answer;
    std::optional<AiTransportException> error;
    QString signature;
    // Aborts the exchange under way: the caller's cancel or a deadline of the answer stream.
    CancelToken exchange;
    // Forwards in one direction only. A deadline cancels `exchange` and not the caller's token, so
    // `cancelled.isCancelled()` still tells a caller's cancel from a time-out.
    Subscription onCancel = cancelled.onCancel([exchange](const QString &) mutable { exchange.cancel(QStringLiteral("cancelled")); });
    // The first-answer limit runs from each send: a service that never answers its status is
    // no better than one that never streams.
    auto deadlineFired = std::make_shared<bool>(false);
    Subscription deadline;
    QString deadlineCode = QStringLiteral("first_delta_timeout");
    // Replaces the running limit: the old timer is dropped before the new one starts, and
    // `deadlineCode` names the limit to report if it fires. The flag is shared with the timer's
    // callback and is never reset, since a fired limit ends the run.
    const auto arm = [&](qint64 ms, const QString &code) {
        deadline.cancel();
        deadlineCode = code;
        deadline = self->clock().schedule(ms, [exchange, deadlineFired]() mutable {
            *deadlineFired = true;
            exchange.cancel(QStringLiteral("deadline"));
        });
    };

    // 401 answers in a row: the second one confirms the refusal (each send is signed afresh).
    int refusals = 0;
    // Ends with `answer` or `error` set, unless it returns or throws. A first attempt that may be
    // repeated sets neither; the second always settles the matter.
    for (int attempt = 1; attempt <= 2 && !answer && !error; ++attempt) {
        AiHttpRequest request;
        try {
            SignedRequestOptions options;
            options.requestId = requestId;
            request = signedRequest(*identity, self->_options.config.baseAddress, kAiPath, body, self->clock(),
                                    self->_options.random, options);
        } catch (const SigningFormatError &) {
            self->fail(QStringLiteral("signature_failed"), texts.messageFor(QStringLiteral("signature_failed")));
        }
        // Kept to be hidden in service messages. It changes with each attempt, so it must be taken
        // from the request actually sent.
        signature = request.headers.value(QStringLiteral("x-tavrin-sig"));
        request.cancelToken = exchange;
        arm(kFirstAnswerMs, QStringLiteral("first_delta_timeout"));
        std::optional<AiHttpResponse> response;
        try {
            auto sending = self->_client->send(std::move(request));
            response = co_await std::move(sending);
        } catch (const std::exception &sendError) {
            // The caller's cancel makes the send fail too, so it is ruled out before the failure
            // is logged as a network problem.
            if (cancelled.isCancelled())
                co_return;
            if (!*deadlineFired)
                DebugLog::write(QStringLiteral("AI 通道请求失败（网络层）：") + typeOf(sendError));
        }
        if (cancelled.isCancelled())
            co_return;
        // A time-out is not retried. It is thrown directly instead of through fail(), so it leaves
        // both the verdict and the offline mark alone.
        if (*deadlineFired)
            throw AiTransportException(texts.messageFor(deadlineCode), deadlineCode);
        // No answer at all. The first such failure is tried again at once; the second becomes
        // "network". It also breaks a row of 401 answers.
        if (!response) {
            refusals = 0;
            if (attempt == 2)
                error = AiTransportException(texts.messageFor(QStringLiteral("network")), QStringLiteral("network"));
            continue;
        }
        // Only 200 opens the stream. Another success status, such as 204, is handled as an error
        // and maps to "http_error".
        if (response->status == 200) {
            // The first-answer limit is left running on purpose of its meaning: it covers the time
            // from the send to the first piece of text, not just to the status.
            answer = std::move(response);
            break;
        }
        deadline.cancel();
        // Stays empty when the body cannot be read; the code then comes from the status.
        QString errorBody;
        try {
            auto reading = readErrorBody(*response, kBodyLimit);
            errorBody = co_await std::move(reading);
        } catch (const std::exception &) {
        }
        if (response->close)
            response->close();
        if (cancelled.isCancelled())
            co_return;
        // 401 then 401 gives 2 and confirms the refusal. 401 then 503 gives 0, and 429 then 401
        // gives 1, so neither of these ends the session by its status.
        refusals = isSignatureRefusal(response->status) ? refusals + 1 : 0;
        AiTransportException mapped =
            self->mapHttpError(response->status, errorBody, texts, {identity->deviceSecret, signature});
        // After the second attempt each error is final, even one that would have earned a retry
        // the first time.
        if (attempt == 2) {
            error = mapped;
        } else if (mapped.code() == QLatin1String("already_settled")) {
            // The service has closed the old id, so the next attempt goes out under a new one.
            // This is tested before the status, so such an answer with status 429 is repeated
            // without the wait.
            requestId = TavrinSigning::newRequestId(self->_options.random);
        } else if (response->status == 429) {
            // Waits 1 to 3 seconds on the caller's token, so a cancel cuts the wait short. If the
            // sleep throws, the run ends quietly with no second send.
            bool waited = true;
            try {
                auto sleeping = self->clock().sleep(retryAfterMs(response->headers), cancelled);
                co_await std::move(sleeping);
            } catch (const std::exception &) {
                waited = false;
            }
            if (!waited || cancelled.isCancelled())
                co_return;
        } else if (isSignatureRefusal(response->status)) {
            noteSignatureRefusal(kAiPath); // the next attempt is signed afresh
        } else {
            // Other answers, such as 400 or 503, are not repeated.
            error = mapped;
        }
    }
    if (error) {
        // Noted before fail(), which throws. state() reads this mark to show the channel as
        // offline.
        if (error->code() == QLatin1String("network"))
            self->noteNetworkFailure();
        // The last argument is true only for two 401 answers in a row, whatever code their bodies
        // carried.
        self->fail(error->code(), error->message(), refusals >= 2);
    }

    // The answer stream.
    ResponseGuard guard{answer->close};
    std::shared_ptr<TolvoByteStream> stream = answer->stream;
    const QList<std::optional<QString>> secrets{identity->deviceSecret, signature};
    // Keeps its state between chunks, so a character whose bytes are split over two chunks is
    // still decoded whole.
    QStringDecoder utf8(QStringDecoder::Utf8);
    SseDecoder events;
    bool done = false;
    bool ended = false;
    DoneInfo info;
    // Each pass reads one chunk and handles the events it completed. When the body has ended, one
    // more pass handles what the decoder still held.
    while (!done) {
        QList<SseEvent> completed;
        if (ended) {
            // An event left open by the end of the body still counts, so a final "done" is not
            // lost.
            if (const std::optional<SseEvent> last = events.finish())
                completed.append(*last);
        } else {
            std::optional<QByteArray> chunk;
            bool broken = false;
            try {
                // A 200 without a stream takes the same path as a broken one.
                if (!stream)
                    throw std::runtime_error("no body");
                auto reading = stream->next();
                chunk = co_await std::move(reading);
            } catch (const std::exception &readError) {
                if (!cancelled.isCancelled() && !*deadlineFired)
                    DebugLog::write(QStringLiteral("AI 通道流中断：") + typeOf(readError));
                broken = true;
            }
            if (cancelled.isCancelled())
                co_return;
            if (broken && *deadlineFired)
                throw AiTransportException(texts.messageFor(deadlineCode), deadlineCode);
            // Not tried again: a resend could repeat pieces already handed out. Being thrown
            // directly, it also leaves the offline mark unset, unlike two failed sends.
            if (broken)
                throw AiTransportException(texts.messageFor(QStringLiteral("network")), QStringLiteral("network"));
            if (!chunk) {
                ended = true;
            } else {
                const QString text = utf8.decode(*chunk);
                // Bad bytes end the run rather than reach the user as replacement characters.
                if (utf8.hasError()) {
                    DebugLog::write(QStringLiteral("AI 通道流中断：invalid UTF-8"));
                    throw AiTransportException(texts.messageFor(QStringLiteral("network")), QStringLiteral("network"));
                }
                try {
                    completed = events.add(text);
                } catch (const SseTooLargeError &tooLarge) {
                    DebugLog::write(QStringLiteral("AI 通道流中断：") + typeOf(tooLarge));
                    throw AiTransportException(texts.messageFor(QStringLiteral("network")), QStringLiteral("network"));
                }
            }
        }
        for (const SseEvent &event : completed) {
            const QString name = event.event.value_or(QString());
            if (name == QLatin1String("delta")) {
                const QJsonDocument document = QJsonDocument::fromJson(event.data.toUtf8());
                const QJsonValue text = document.isObject() ? document.object().value(QStringLiteral("text")) : QJsonValue();
                // Deltas without text are skipped before the limit is renewed, so a service that
                // sends only empty ones still runs into the time-out.
                if (!text.isString() || text.toString().isEmpty())
                    continue;
                // The first piece of text replaces the first-answer limit with the idle limit, and
                // each later piece starts it afresh.
                arm(kIdleMs, QStringLiteral("idle_timeout"));
                QString piece = text.toString();
                co_yield piece;
                // The consumer may have cancelled while it held the piece.
                if (cancelled.isCancelled())
                    co_return;
            } else if (name == QLatin1String("done")) {
                done = true;
                info = readDoneInfo(event.data);
                // Whatever follows "done" in the same chunk is ignored.
                break;
            } else if (name == QLatin1String("error")) {
                const QJsonDocument document = QJsonDocument::fromJson(event.data.toUtf8());
                const QJsonObject object = document.isObject() ? document.object() : QJsonObject();
                // The status was 200 and says nothing here, so an error event without a code
                // becomes "internal_error" instead of going through codeForStatus.
                const QString code = nonBlank(object, QStringLiteral("code")).value_or(QStringLiteral("internal_error"));
                const std::optional<QString> message = nonBlank(object, QStringLiteral("message"));
                deadline.cancel();
                // Goes through fail(), so an error in mid-stream can set a verdict or, with
                // "device_revoked", end the session.
                self->fail(code, message ? redactSecrets(*message, secrets) : texts.messageFor(code));
            }
        }
        // The body ended without "done". Pieces already yielded stay with the consumer, but the
        // answer is reported as cut off.
        if (ended && !done) {
            deadline.cancel();
            throw AiTransportException(texts.messageFor(QStringLiteral("connection_closed")),
                                       QStringLiteral("connection_closed"));
        }
    }
    deadline.cancel();
    // Reached only after "done". A failure to count the usage is logged and does not spoil a
    // delivered answer.
    if (self->_options.usage) {
        try {
            self->_options.usage->noteRun(info.charged, info.input, info.output);
        } catch (const std::exception &countError) {
            DebugLog::write(QStringLiteral("AI 用量记录失败：") + typeOf(countError));
        }
    }
    self->clearNetworkFailure(QStringLiteral("AI 网络状态清理失败："));
    self->_serverVerdict.reset();
}

// Judges the channel from the two marks alone and sends nothing. A verdict comes before a network
// failure, since waiting does not cure it.
QCoro::Task<AiChannelState> TavrinAiTransport::state()
{
    const AiChannelCopy texts = copy();
    if (_options.preferences) {
        try {
            const auto ms = _options.preferences->getInt(kNetworkFailureKey);
            // The store wins over memory, so a failure noted or cleared by another instance is
            // seen here. If reading throws, the value in memory stays.
            _lastNetworkFailureAt = ms ? std::optional<QDateTime>(QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC)) : std::nullopt;
        } catch (const std::exception &) {
        }
    }
    // The actions hold the transport weakly: a state kept by the interface does not keep it alive,
    // and an action run after its end gives no text.
    std::weak_ptr<TavrinAiTransport> weak = weak_from_this();
    const auto action = [weak](QString label, bool signIn) {
        AiChannelAction result;
        result.label = std::move(label);
        result.run = [weak, signIn](QWidget *context) -> QCoro::Task<std::optional<QString>> {
            auto self = weak.lock();
            if (!self)
                co_return std::nullopt;
            if (signIn) {
                auto opening = self->signInAgain(context);
                co_return co_await std::move(opening);
            }
            auto retrying = self->retry();
            co_return co_await std::move(retrying);
        };
        return result;
    };
    AiChannelState state;
    const QString signInLabel = texts.pick("Sign in again", "重新登录账号");
    if (_serverVerdict) {
        state.ready = false;
        state.tone = AiChannelTone::critical;
        state.action = action(signInLabel, true);
        if (*_serverVerdict == QLatin1String("storage_unavailable")) {
            state.statusLabel = texts.pick("Credentials unavailable", "读不到凭证");
            state.message = texts.pick("Cannot read device credentials (system keychain unavailable) — sign in again, or "
                                       "choose your own AI",
                                       "读不到设备凭证（系统钥匙串不可用）：请重新登录账号，或改用自己的 AI");
        } else if (*_serverVerdict == QLatin1String("signature_failed")) {
            state.statusLabel = texts.pick("Sign-in required", "需要重新登录");
            state.message = texts.messageFor(*_serverVerdict);
        } else {
            state.statusLabel = texts.pick("Sign-in required", "需要重新登录");
            state.message = texts.pick("The subscription service no longer accepts this device — sign in again to "
                                       "restore the channel",
                                       "订阅服务不再接受这台设备：重新登录账号即可恢复通道");
        }
        co_return state;
    }
    // The offline state runs out by itself once the failure is kOfflineWindowMs old, with no
    // request needed.
    if (_lastNetworkFailureAt && clock().nowMs() - _lastNetworkFailureAt->toMSecsSinceEpoch() < kOfflineWindowMs) {
        state.ready = false;
        state.tone = AiChannelTone::warning;
        state.statusLabel = texts.pick("Offline", "连不上");
        state.message = texts.pick("Cannot reach the subscription channel right now (connection trouble) — try again "
                                   "later, or choose your own AI under Settings → AI",
                                   "现在连不上订阅通道（网络不太稳）：稍后再试，或在「设置 → AI」改用自己的 AI");
        state.action = action(texts.pick("Retry", "重试"), false);
        co_return state;
    }
    // Means only that nothing speaks against the channel; the next run may still fail.
    state.ready = true;
    state.tone = AiChannelTone::positive;
    state.statusLabel = texts.pick("Ready", "可用");
    state.message = texts.pick("The subscription channel is ready", "订阅通道可用");
    co_return state;
}

// The text returned is for the user. An accepted check has already cleared the verdict and the
// offline mark.
QCoro::Task<std::optional<QString>> TavrinAiTransport::retry()
{
    auto self = shared_from_this();
    const AiChannelCopy texts = self->copy();
    auto checking = self->refreshChannel();
    const bool accepted = co_await std::move(checking);
    if (accepted)
        co_return texts.pick("Checking the channel again", "已重新检查通道");
    co_return texts.pick("Still offline — try again later, or choose your own AI under Settings → AI",
                         "还是连不上：稍后再试，或在「设置 → AI」改用自己的 AI");
}

// Returns no text in any case; a failure goes to the log only. It does not clear the verdict
// itself, which waits for a finished run or an accepted check.
QCoro::Task<std::optional<QString>> TavrinAiTransport::signInAgain(QWidget *context)
{
    auto self = shared_from_this();
    // The context is used only right away, before anything is awaited.
    QWidget *from = context;
    try {
        if (self->_options.signIn) {
            auto opening = self->_options.signIn(from);
            co_await std::move(opening);
        } else {
            auto opening = AppExtensionRegistry::instance().pushAndWait(from, QStringLiteral("/account/login?mode=login"));
            co_await std::move(opening);
        }
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("重新登录没完成：") + typeOf(error));
    }
    co_return std::nullopt;
}

// Sends one signed query and returns its status and body, whatever the status. The result is empty
// without an identity, on a time-out or on a failed exchange. A confirmed 401 is returned like
// other answers: it sets no verdict and ends no session here.
QCoro::Task<std::optional<TavrinAiTransport::Query>> TavrinAiTransport::signedQuery(QString path, QByteArray body,
                                                                                   QString timeoutLog,
                                                                                   QString failureLog)
{
    auto self = shared_from_this();
    std::optional<DeviceIdentity> identity;
    try {
        auto reading = self->_options.identities.read();
        identity = co_await std::move(reading);
    } catch (const std::exception &) {
    }
    if (!identity)
        co_return std::nullopt;

    CancelToken limit;
    auto timedOut = std::make_shared<bool>(false);
    // Used twice, once for the status and once for the body, so a query may take up to twice
    // kQueryLimitMs.
    const auto armLimit = [&] {
        return self->clock().schedule(kQueryLimitMs, [limit, timedOut]() mutable {
            *timedOut = true;
            limit.cancel(QStringLiteral("time limit"));
        });
    };
    std::optional<Query> result;
    try {
        // Each send is signed afresh; the second one goes out only when the first was refused.
        auto send = [self, identity = *identity, path, requestId = TavrinSigning::newRequestId(self->_options.random), body,
                     limit] {
            SignedRequestOptions options;
            // Both sends carry the id made when the lambda was created; only the signature and its
            // nonce and second are new.
            options.requestId = requestId;
            AiHttpRequest request = signedRequest(identity, self->_options.config.baseAddress, path, body, self->clock(),
                                                  self->_options.random, options);
            request.cancelToken = limit;
            return self->_client->send(std::move(request));
        };
        // Covers both sends together, so a refused first one uses up part of the time for the
        // second.
        Subscription statusLimit = armLimit();
        auto sending = sendConfirmingRefusal(std::move(send), path);
        AiHttpResponse response = co_await std::move(sending);
        statusLimit.cancel();
        ResponseGuard guard{response.close};
        Subscription bodyLimit = armLimit();
        auto reading = readErrorBody(response, kBodyLimit);
        const QString text = co_await std::move(reading);
        result = Query{response.status, text};
    } catch (const std::exception &error) {
        // A time-out shows up as a failed send or read; the flag tells it from a network error.
        if (*timedOut)
            DebugLog::write(timeoutLog);
        else
            DebugLog::write(failureLog + typeOf(error));
    }
    co_return result;
}

QCoro::Task<std::optional<UsageInfo>> TavrinAiTransport::fetchUsage(int limit)
{
    auto self = shared_from_this();
    // A limit of 20 gives {"v":1,"limit":20}. These bytes are signed as they are.
    const QByteArray body = QByteArrayLiteral("{\"v\":1,\"limit\":") + QByteArray::number(limit) + QByteArrayLiteral("}");
    auto querying = self->signedQuery(kUsagePath, body, QStringLiteral("账户接口超时：/v1/usage"),
                                      QStringLiteral("账户接口请求失败：/v1/usage "));
    const std::optional<Query> answer = co_await std::move(querying);
    if (!answer)
        co_return std::nullopt;
    if (answer->status != 200) {
        DebugLog::write(QStringLiteral("用量读取失败：HTTP ") + QString::number(answer->status));
        co_return std::nullopt;
    }
    co_return parseUsageInfo(answer->body);
}

// Only a 200 clears the marks. After another status or a failed query both stay, and the result is
// false.
QCoro::Task<bool> TavrinAiTransport::refreshChannel()
{
    auto self = shared_from_this();
    auto querying = self->signedQuery(kDeviceCheckPath, QByteArrayLiteral("{\"v\":1}"), QStringLiteral("AI 通道状态刷新超时"),
                                      QStringLiteral("AI 通道状态刷新失败："));
    const std::optional<Query> answer = co_await std::move(querying);
    if (!answer)
        co_return false;
    if (answer->status != 200) {
        DebugLog::write(QStringLiteral("AI 通道状态刷新失败：HTTP ") + QString::number(answer->status));
        co_return false;
    }
    self->_serverVerdict.reset();
    self->clearNetworkFailure(QStringLiteral("AI 通道网络状态清理失败："));
    co_return true;
}

} // namespace tavrin
