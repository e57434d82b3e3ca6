#pragma once

#include "platform/async/cancel_token.h"
#include "platform/http/tolvo_headers.h"
#include "platform/http/tolvo_options.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class Tolvo;
class TolvoByteStream;

namespace tavrin {

struct AiHttpRequest {
    QString uri;
    // Sent in this order.
    TolvoHeaders headers;
    QString body;
    // Sent instead of `body` when present.
    std::optional<QByteArray> bodyBytes;
    // Cancelling it aborts the exchange (callers' own time limits).
    CancelToken cancelToken = CancelToken::none();
    // Bytes of the body sent so far and its length, as the body goes out (callers' idle limits).
    std::function<void(qint64 sent, qint64 total)> onSendProgress;
};

struct AiHttpResponse {
    int status = 0;
    // The body, read at most once.
    std::shared_ptr<TolvoByteStream> stream;
    // At most "content-type" and "retry-after", keys in lower case.
    QHash<QString, QString> headers;
    // Aborts the exchange; harmless after the body was read or when called twice.
    std::function<void()> close;
};

// The settings of the add-on's clients of outside peers: a connection limit, answers read as
// byte streams, no redirects followed, certificates checked (`trustedCertificates` widen trust).
TolvoOptions streamingClientOptions(int connectTimeoutMs, Clock *clock, QList<QByteArray> trustedCertificates);

// The add-on's HTTP client: one POST per call, no redirects followed, no headers of its own,
// a 15 s connection limit and no overall limit (callers bound their requests). Every status,
// redirects included, reaches the caller.
class IoAiHttpClient {
public:
    static constexpr int kConnectTimeoutMs = 15000;

    explicit IoAiHttpClient(Clock *clock = nullptr, QList<QByteArray> trustedCertificates = {});
    ~IoAiHttpClient();

    QCoro::Task<AiHttpResponse> send(AiHttpRequest request);

private:
    std::unique_ptr<Tolvo> _tolvo;
};

// Reads a response body until it ends or `limit` bytes or more were collected (then stops
// reading); the caller closes the response.
QCoro::Task<QByteArray> readBodyUpTo(const AiHttpResponse &response, qint64 limit);
// The same, and when `idleMs` pass on `clock` without a chunk the body is cancelled and the
// read throws (a stalled answer must not hold its reader for ever).
QCoro::Task<QByteArray> readBodyUpTo(const AiHttpResponse &response, qint64 limit, Clock &clock, qint64 idleMs);

} // namespace tavrin
