/*
 * Streams an AI answer over a transport and also makes plain single calls. The state of a streamed
 * call sits in a shared StreamCall: chunks from the transport go through the SSE decoder, the
 * provider extracts the text of an event, and the text goes both to the live deltas and to the
 * buffer that becomes the final answer. runStream drives this detached from the caller and settles
 * the results in a fixed order: deltas closed first, then the truncated flag, then the text or its
 * failure.
 */
#include "features/ai/ai_client.h"

#include "features/ai/ai_http_errors.h"
#include "features/ai/sse_decoder.h"
#include "features/ai/tolvo_ai_transport.h"
#include "platform/async/cancel_token.h"
#include "platform/async/task.h"

namespace AiHttp {

// _what is built from toString(), which reads _status, so _what has to stay declared after _status
// in the class.
AiTransportException::AiTransportException(QString message, std::optional<int> status)
    : _message(std::move(message)), _status(status), _what(toString().toUtf8())
{
}

QString AiTransportException::toString() const
{
    return QStringLiteral("AiTransportException(") + (_status ? QString::number(*_status) : QStringLiteral("null"))
        + QLatin1Char(')');
}

} // namespace AiHttp

namespace {

// The state of one streamed call.
struct StreamCall {
    StreamCall(QString key, AiProvider provider) : key(std::move(key)), provider(std::move(provider)) {}

    QString key;
    AiProvider provider;
    SingleStreamController<QString> deltas;
    CancelToken cancelToken;
    QString buffer;
    SseDecoder decoder = providerSseDecoder();
    bool finished = false;
    bool limitStopped = false;
    bool truncated = false;
    std::exception_ptr error;
    OnceValue<QString> text;
    OnceValue<bool> truncatedValue;

    // Truncation is checked before the text, since an event can report the stop without carrying
    // any piece.
    void handle(const SseEvent &event)
    {
        if (event.isDone())
            return;
        if (provider.isTruncated(event.data))
            truncated = true;
        const std::optional<QString> piece = provider.textDelta(event.data);
        if (!piece || piece->isEmpty())
            return;
        QString accepted = *piece;
        // With 1,048,570 characters buffered, room is 6 and a piece of 10 keeps its first 6. A
        // piece that exactly fills the room passes uncut; the next one finds room 0, adds nothing
        // and stops the call.
        const qsizetype room = AiClient::maxAnswerChars - buffer.size();
        if (accepted.size() > room) {
            // An answer this long is stopped like a stop at the token limit; its text is kept.
            accepted.truncate(room);
            limitStopped = true;
            truncated = true;
        }
        if (!accepted.isEmpty()) {
            buffer.append(accepted);
            deltas.add(accepted);
        }
        if (limitStopped && !cancelToken.isCancelled())
            cancelToken.cancel(QStringLiteral("limit"));
    }

    void onChunk(const QString &chunk)
    {
        if (finished || limitStopped)
            return;
        // One chunk may complete several events; once the limit is hit, the rest of the chunk is
        // dropped.
        for (const SseEvent &event : decoder.add(chunk)) {
            handle(event);
            if (limitStopped)
                return;
        }
    }

    // Keeps the first failure and ignores later ones. The deltas listener hears of it at once,
    // while text fails with it only at the end of runStream.
    void record(std::exception_ptr failure)
    {
        if (error)
            return;
        error = std::move(failure);
        if (!deltas.isClosed())
            deltas.addError(error);
    }
};

std::exception_ptr normalized(const AiHttp::AiTransportException &error, const QString &key)
{
    if (error.status())
        return std::make_exception_ptr(AiHttp::AiTransportException(
            AiProvider::errorMessage(*error.status(), error.message(), key), error.status()));
    return std::make_exception_ptr(AiHttp::AiTransportException(AiProvider::redactSecrets(error.message(), key)));
}

QCoro::Task<void> runStream(std::shared_ptr<TolvoAiTransport> transport, std::shared_ptr<StreamCall> call,
                            AiRequest request)
{
    // The endpoint check sits inside the try so that a refusal ends as a failure of text, like a
    // failed request, and not as a throw from stream().
    try {
        const QString url = call->provider.endpoint();
        if (!AiProvider::isSafeEndpoint(url))
            throw AiHttp::AiTransportException(AiProvider::unsafeEndpointMessage);
        // The callback holds the call weakly, so a transport that keeps the callback does not keep
        // the call's state alive.
        std::weak_ptr<StreamCall> weak = call;
        auto sending = transport->send(url, call->provider.headers(call->key), call->provider.body(request),
                                       call->cancelToken, [weak](const QString &chunk) {
                                           if (auto alive = weak.lock())
                                               alive->onChunk(chunk);
                                       });
        co_await sending;
        // After a stop at the limit the decoder's remainder is skipped; otherwise a last event
        // without its closing separator is still read here.
        if (!call->limitStopped) {
            const std::optional<SseEvent> last = call->decoder.finish();
            if (last)
                call->handle(*last);
        }
    } catch (const AiHttp::AiCancelledException &) {
        // Cancelled by the user or stopped at the length limit: what arrived is the answer.
    } catch (const AiHttp::AiTransportException &error) {
        call->record(normalized(error, call->key));
    } catch (...) {
        call->record(std::current_exception());
    }
    call->finished = true;
    // Has to run before the deltas are closed, because record() can no longer tell the listener
    // afterwards.
    if (!call->error && call->truncated && call->buffer.isEmpty())
        call->record(std::make_exception_ptr(AiHttp::AiTruncatedException()));
    if (!call->deltas.isClosed()) {
        const bool listened = call->deltas.hasListener();
        call->deltas.close();
        if (listened) {
            auto delivered = call->deltas.doneDelivered();
            co_await delivered;
        }
    }
    // Settled before text, so code resumed by text finds the truncated flag already set.
    call->truncatedValue.complete(call->truncated);
    if (call->error)
        call->text.fail(call->error);
    else
        call->text.complete(call->buffer);
}

} // namespace

AiClient::AiClient(std::shared_ptr<TolvoAiTransport> transport) : _transport(std::move(transport)) {}

AiStream AiClient::stream(QString apiKey, AiProvider provider, AiRequest request)
{
    auto call = std::make_shared<StreamCall>(std::move(apiKey), std::move(provider));
    AiStream stream;
    stream.deltas = call->deltas.stream();
    stream.text = call->text;
    stream.truncated = call->truncatedValue;
    std::weak_ptr<StreamCall> weak = call;
    // Does nothing once the run has finished. Closing the deltas here makes runStream skip its own
    // close and the wait for the listener.
    stream.cancel = [weak] {
        auto alive = weak.lock();
        if (!alive || alive->finished)
            return;
        if (!alive->cancelToken.isCancelled())
            alive->cancelToken.cancel(QStringLiteral("user"));
        alive->deltas.close();
    };
    startDetached(runStream(_transport, call, std::move(request)));
    return stream;
}

QCoro::Task<QString> AiClient::request(AiHeaders headers, QString method, QString url, std::optional<OrderedJson> body)
{
    if (!AiProvider::isSafeEndpoint(url))
        throw AiHttp::AiTransportException(AiProvider::unsafeEndpointMessage);
    // The local copy keeps the transport alive while the call is suspended, even if the client is
    // destroyed meanwhile.
    auto transport = _transport;
    auto calling = transport->request(method, url, headers, body);
    QString text = co_await calling;
    co_return text;
}
