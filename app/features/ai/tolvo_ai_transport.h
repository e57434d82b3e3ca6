#pragma once

#include "features/ai/ai_provider.h"
#include "platform/async/cancel_token.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class Tolvo;

// The own-key client's HTTP layer over Tolvo: connect time-out 20 s, receive time-out 120 s
// (the longest silence before and within the answer), no redirects followed (a 3xx fails, so
// the key headers never reach another host), bodies read as bounded byte streams and decoded
// as UTF-8 across chunks. Failures are AiHttp exceptions; nothing of headers or bodies is
// logged.
class TolvoAiTransport {
public:
    static constexpr int connectTimeoutMs = 20'000;
    static constexpr int receiveTimeoutMs = 120'000;
    static constexpr qint64 maxErrorBodyBytes = 64 * 1024;
    static constexpr qint64 maxPlainBodyBytes = 8 * 1024 * 1024;

    explicit TolvoAiTransport(Clock &clock);
    ~TolvoAiTransport();

    // POSTs `body` and hands each decoded text chunk of a success answer to `onChunk`; done
    // when the body ended. An exception thrown by `onChunk` ends the transfer and propagates.
    QCoro::Task<void> send(QString url, AiHeaders headers, OrderedJson body, CancelToken cancelToken,
                           std::function<void(const QString &)> onChunk);
    // One plain call; the body text of a success answer.
    QCoro::Task<QString> request(QString method, QString url, AiHeaders headers, std::optional<OrderedJson> body);

private:
    std::unique_ptr<Tolvo> _tolvo;
};
