/*
 * Sends AI requests as POST and hands back the answer with its body still a stream, which the
 * caller reads or closes. The readBodyUpTo() functions collect such a stream into bytes, with or
 * without a limit on how long it may stay silent.
 */
#include "ai/io_ai_http_client.h"

#include "platform/async/clock.h"
#include "platform/http/tolvo.h"
#include "platform/http/tolvo_byte_stream.h"

#include <QRegularExpression>

#include <stdexcept>

namespace tavrin {

TolvoOptions streamingClientOptions(int connectTimeoutMs, Clock *clock, QList<QByteArray> trustedCertificates)
{
    TolvoOptions options;
    options.connectTimeoutMs = connectTimeoutMs;
    options.responseType = TolvoResponseType::Stream;
    // A redirect is not followed, so headers and body go only to the address the caller gave.
    options.redirects.follow = false;
    options.trustedCertificates = std::move(trustedCertificates);
    options.clock = clock;
    return options;
}

IoAiHttpClient::IoAiHttpClient(Clock *clock, QList<QByteArray> trustedCertificates)
    : _tolvo(std::make_unique<Tolvo>(streamingClientOptions(kConnectTimeoutMs, clock, std::move(trustedCertificates))))
{
}

IoAiHttpClient::~IoAiHttpClient() = default;

QCoro::Task<AiHttpResponse> IoAiHttpClient::send(AiHttpRequest request)
{
    TolvoRequest out;
    out.method = QStringLiteral("POST");
    out.path = request.uri;
    for (const auto &[name, value] : request.headers.entries())
        out.headers.set(name, value);
    out.cancelToken = request.cancelToken;
    out.onSendProgress = request.onSendProgress;
    // Raw bytes win over the text body when both are set.
    out.body = TolvoBody::bytes(request.bodyBytes ? *request.bodyBytes : request.body.toUtf8());
    auto sent = _tolvo->send(std::move(out));
    TolvoResponse response = co_await std::move(sent);

    AiHttpResponse answer;
    answer.status = response.statusCode;
    answer.stream = response.stream;
    // Only these two headers reach the caller, under lower-case names; an absent one gets no
    // entry.
    for (const QString &name : {QStringLiteral("content-type"), QStringLiteral("retry-after")}) {
        const QStringList values = response.headers.values(name);
        if (values.isEmpty())
            continue;
        // Qt joins repeated fields with ", ", so a comma means the field came more than once,
        // except inside the one HTTP date a "retry-after" may carry.
        static const QRegularExpression httpDate(
            QStringLiteral("^[A-Za-z]{3}, \\d{2} [A-Za-z]{3} \\d{4} \\d{2}:\\d{2}:\\d{2} GMT$"));
        // A "retry-after" of "120, 60" is refused as two values, while an HTTP date passes despite
        // the comma after its weekday.
        const bool oneDate = name == QLatin1String("retry-after") && httpDate.match(values.first().trimmed()).hasMatch();
        if (values.size() > 1 || (values.first().contains(QLatin1Char(',')) && !oneDate)) {
            // The caller never gets an answer to close in this case, so the stream is cancelled
            // before throwing.
            if (response.stream)
                response.stream->cancel();
            throw std::runtime_error(("More than one value for header " + name).toStdString());
        }
        answer.headers.insert(name, values.first());
    }
    // The weak pointer keeps close() from holding the stream alive; calling it after the stream is
    // gone or done does nothing.
    std::weak_ptr<TolvoByteStream> weak = response.stream;
    answer.close = [weak] {
        if (auto stream = weak.lock(); stream && !stream->isDone())
            stream->cancel();
    };
    co_return answer;
}

namespace {

// Takes the stream by value, so it lives as long as the reading even if the response is destroyed;
// a clock is held by pointer and must outlive the task. No stream gives an empty body.
QCoro::Task<QByteArray> readBody(std::shared_ptr<TolvoByteStream> stream, qint64 limit, Clock *clock, qint64 idleMs)
{
    QByteArray body;
    if (!stream)
        co_return body;
    // The size is tested between chunks and each chunk is added whole, so the result can be longer
    // than the limit.
    while (body.size() < limit) {
        Subscription idle;
        if (clock) {
            std::weak_ptr<TolvoByteStream> weak = stream;
            // A new timer starts for each chunk, so the time bounds each silence and not the whole
            // body: with 5000 ms, a chunk every 4 seconds may go on for minutes.
            idle = clock->schedule(idleMs, [weak] {
                if (auto alive = weak.lock())
                    alive->cancel();
            });
        }
        auto reading = stream->next();
        const std::optional<QByteArray> chunk = co_await std::move(reading);
        // Stops this chunk's timer, which would otherwise cancel the stream during a later wait.
        idle.cancel();
        if (!chunk)
            break;
        body += *chunk;
    }
    co_return body;
}

} // namespace

QCoro::Task<QByteArray> readBodyUpTo(const AiHttpResponse &response, qint64 limit)
{
    // Without a clock no timer is set, so a silent stream is waited for without a time limit here.
    return readBody(response.stream, limit, nullptr, 0);
}

QCoro::Task<QByteArray> readBodyUpTo(const AiHttpResponse &response, qint64 limit, Clock &clock, qint64 idleMs)
{
    return readBody(response.stream, limit, &clock, idleMs);
}

} // namespace tavrin
