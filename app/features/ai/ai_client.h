#pragma once

#include "features/ai/ai_provider.h"
#include "features/ai/ai_stream.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

class TolvoAiTransport;

// The own-key path's client. stream() posts a request, decodes the server-sent events as they
// arrive and hands out the text pieces; request() is the plain call of the connection test and
// the model list. The key goes only to https, or to http on a loopback or private-network
// address: anything else is refused unsent. Every failure message is redacted.
class AiClient {
public:
    // Text past this many characters stops the call as a stop at the token limit.
    static constexpr qsizetype maxAnswerChars = 1024 * 1024;

    explicit AiClient(std::shared_ptr<TolvoAiTransport> transport);

    // Starts the call and returns at once.
    AiStream stream(QString apiKey, AiProvider provider, AiRequest request);
    // Throws AiHttp::AiTransportException (message not yet redacted) or AiCancelledException.
    QCoro::Task<QString> request(AiHeaders headers, QString method, QString url,
                                 std::optional<OrderedJson> body = std::nullopt);

private:
    std::shared_ptr<TolvoAiTransport> _transport;
};
