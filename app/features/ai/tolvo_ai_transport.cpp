/*
 * Sends AI requests through Tolvo and turns responses into text. Both calls share one path: the
 * status is checked first, then the body stream is read and its bytes are decoded as UTF-8. `send`
 * passes text on as it arrives, while `request` collects a capped body and returns it whole.
 * Tolvo's exceptions are translated in one place, so callers deal with the AI client's error
 * types.
 */
#include "features/ai/tolvo_ai_transport.h"

#include "features/ai/ai_http_errors.h"
#include "platform/http/tolvo.h"

#include <QStringDecoder>

namespace {

// UTF-8 decoding across chunks: a character split between chunks is joined, malformed bytes
// become replacement characters, and so does a character left incomplete at the very end.
class Utf8Chunks {
public:
    QString decode(const QByteArray &bytes)
    {
        // Three bytes are enough, since the longest unfinished UTF-8 character is a four-byte one
        // lacking its last byte. The old tail is joined first because a chunk may be shorter than
        // that.
        _tail = (_tail + bytes).right(3);
        return _decoder.decode(bytes);
    }
    // Call this once, after the last chunk; it only looks at the kept tail and doesn't flush the
    // decoder.
    QString finish() const { return endsIncomplete() ? QString(QChar::ReplacementCharacter) : QString(); }

private:
    bool endsIncomplete() const
    {
        for (qsizetype back = 1; back <= _tail.size(); ++back) {
            const auto byte = quint8(_tail.at(_tail.size() - back));
            if ((byte & 0xC0) == 0x80)
                continue; // a continuation byte: look further back for its lead
            if (byte < 0xC0)
                return false;
            // The lead byte tells the full length. For a tail ending in E2 82 the lead is found at
            // `back` 2 and needs 3 bytes, so the character is incomplete; with a third byte AC, 3
            // > 3 is false and it is whole.
            const qsizetype length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
            return length > back;
        }
        return false;
    }

    QStringDecoder _decoder{QStringDecoder::Utf8};
    QByteArray _tail;
};

TolvoHeaders tolvoHeaders(const AiHeaders &headers)
{
    TolvoHeaders out;
    for (const auto &[name, value] : headers)
        out.add(name, value);
    return out;
}

// Reads at most `limit` bytes of a streamed body; `overflow` tells whether more came.
QCoro::Task<QByteArray> readCapped(std::shared_ptr<TolvoByteStream> stream, qint64 limit, bool *overflow)
{
    QByteArray bytes;
    *overflow = false;
    // A missing stream counts as an empty body.
    if (!stream)
        co_return bytes;
    for (;;) {
        auto reading = stream->next();
        const std::optional<QByteArray> chunk = co_await reading;
        if (!chunk)
            break;
        bytes.append(*chunk);
        // A body of exactly `limit` bytes is no overflow. Beyond that the excess is cut off and
        // the stream cancelled, so the rest isn't read.
        if (bytes.size() > limit) {
            *overflow = true;
            bytes.truncate(limit);
            stream->cancel();
            break;
        }
    }
    co_return bytes;
}

QString decodeWhole(const QByteArray &bytes)
{
    Utf8Chunks utf8;
    return utf8.decode(bytes) + utf8.finish();
}

// A Tolvo failure as the AI client reports it.
[[noreturn]] void throwTolvo(const TolvoException &error)
{
    // Cancelling and the three time-outs get errors of their own; other kinds keep Tolvo's
    // message, plus the HTTP status if a response had arrived.
    switch (error.kind()) {
    case TolvoExceptionKind::Cancelled:
        throw AiHttp::AiCancelledException();
    case TolvoExceptionKind::ConnectionTimeout:
    case TolvoExceptionKind::SendTimeout:
    case TolvoExceptionKind::ReceiveTimeout:
        throw AiHttp::AiTransportException(AiHttp::timeoutMessage);
    default:
        break;
    }
    std::optional<int> status;
    if (error.response())
        status = error.response()->statusCode;
    const QString message = error.message().isEmpty() ? QStringLiteral("network error") : error.message();
    throw AiHttp::AiTransportException(message, status);
}

// Fails a non-success answer: "HTTP <status>" for redirects and (streamed) server errors,
// else the error body (at most 64 KiB read) or "HTTP <status>" when it is empty.
QCoro::Task<void> failUnlessSuccess(TolvoResponse response, bool readServerErrors)
{
    const int status = response.statusCode;
    if (status < 300)
        co_return;
    const QString statusText = QStringLiteral("HTTP ") + QString::number(status);
    // `send` passes false, so a 503 there is reported by its status alone, while `request` passes
    // true and reads the body. A 4xx body is read in both cases.
    if (status < 400 || (status >= 500 && !readServerErrors))
        throw AiHttp::AiTransportException(statusText, status);
    bool overflow = false;
    // The overflow flag isn't consulted here: the first 64 KiB of an error text are enough to
    // report.
    auto reading = readCapped(response.stream, TolvoAiTransport::maxErrorBodyBytes, &overflow);
    const QByteArray bytes = co_await reading;
    const QString text = decodeWhole(bytes);
    throw AiHttp::AiTransportException(text.isEmpty() ? statusText : text, status);
}

} // namespace

TolvoAiTransport::TolvoAiTransport(Clock &clock)
{
    TolvoOptions options;
    options.connectTimeoutMs = connectTimeoutMs;
    options.receiveTimeoutMs = receiveTimeoutMs;
    // Streaming lets the size caps take effect while the body is still arriving, before all of it
    // is in memory.
    options.responseType = TolvoResponseType::Stream;
    options.redirects.follow = false;
    options.clock = &clock;
    _tolvo = std::make_unique<Tolvo>(options);
}

TolvoAiTransport::~TolvoAiTransport() = default;

QCoro::Task<void> TolvoAiTransport::send(QString url, AiHeaders headers, OrderedJson body, CancelToken cancelToken,
                                         std::function<void(const QString &)> onChunk)
{
    TolvoRequest request;
    request.method = QStringLiteral("POST");
    request.path = url;
    request.headers = tolvoHeaders(headers);
    request.body = TolvoBody::json(body);
    request.cancelToken = cancelToken;
    TolvoResponse response;
    try {
        auto sending = _tolvo->send(request);
        response = co_await sending;
        auto checking = failUnlessSuccess(response, false);
        co_await checking;
        // Here a success without a stream is an error, whereas `request` returns an empty string
        // for it.
        if (!response.stream)
            throw AiHttp::AiTransportException(QStringLiteral("empty body"), response.statusCode);
        // One decoder serves the whole answer; a new one for each chunk would break characters
        // split between chunks.
        Utf8Chunks utf8;
        for (;;) {
            auto reading = response.stream->next();
            const std::optional<QByteArray> chunk = co_await reading;
            if (!chunk)
                break;
            const QString text = utf8.decode(*chunk);
            // A chunk holding only part of a character can decode to nothing, and `onChunk` isn't
            // called for it.
            if (!text.isEmpty())
                onChunk(text);
        }
        const QString last = utf8.finish();
        if (!last.isEmpty())
            onChunk(last);
    } catch (const TolvoException &error) {
        // Only Tolvo's exceptions are translated; what `onChunk` throws leaves unchanged.
        throwTolvo(error);
    }
}

QCoro::Task<QString> TolvoAiTransport::request(QString method, QString url, AiHeaders headers,
                                               std::optional<OrderedJson> body)
{
    TolvoRequest request;
    request.method = method;
    request.path = url;
    request.headers = tolvoHeaders(headers);
    if (body)
        request.body = TolvoBody::json(*body);
    try {
        auto sending = _tolvo->send(request);
        TolvoResponse response = co_await sending;
        auto checking = failUnlessSuccess(response, true);
        co_await checking;
        bool overflow = false;
        auto reading = readCapped(response.stream, maxPlainBodyBytes, &overflow);
        const QByteArray bytes = co_await reading;
        // A plain body over the cap fails as a whole, since the caller would otherwise take the
        // cut text for the complete answer.
        if (overflow)
            throw AiHttp::AiTransportException(AiHttp::tooLargeMessage);
        co_return decodeWhole(bytes);
    } catch (const TolvoException &error) {
        throwTolvo(error);
    }
}
