#pragma once

#include "platform/http/tolvo_request.h"

#include <QCoro/QCoroTask>

#include <QByteArray>

#include <functional>
#include <memory>
#include <optional>

class QIODevice;
class TolvoExchange;

// The body of a streamed response, read chunk by chunk as it arrives. Only what the caller
// has not read yet is held (bounded by the client's stream buffer; the network pauses when it
// is full). The receive time-out keeps running while the body is read, and cancelling the
// request's token or closing the client fails the next read with kind Cancelled. Dropping
// the stream aborts the transfer. One reader at a time.
class TolvoByteStream {
public:
    TolvoByteStream(std::shared_ptr<TolvoExchange> exchange, TolvoRequest request);
    ~TolvoByteStream();
    TolvoByteStream(const TolvoByteStream &) = delete;
    TolvoByteStream &operator=(const TolvoByteStream &) = delete;

    // The next chunk (at most `maxSize` bytes), or nullopt at the end of the body.
    // Throws TolvoException when the transfer fails.
    QCoro::Task<std::optional<QByteArray>> next(qint64 maxSize = 64 * 1024);
    // Writes every remaining chunk to `sink` in order; returns the bytes written. A failing
    // write ends the transfer and throws TolvoException of kind Other.
    QCoro::Task<qint64> pipeTo(QIODevice *sink);
    // Hands every remaining chunk to `onChunk` in order; returns the bytes handed over.
    // An exception thrown by `onChunk` ends the transfer and propagates unchanged.
    QCoro::Task<qint64> forEach(std::function<void(const QByteArray &)> onChunk);

    qint64 bytesRead() const;
    bool isDone() const;
    // Stops the transfer; later reads fail as cancelled.
    void cancel();

private:
    struct State;
    // A chunk, or nullopt with `ended` telling the end from nothing-yet. Throws the failure.
    static std::optional<QByteArray> takeChunk(State &state, qint64 maxSize, bool &ended);
    static QCoro::Task<std::optional<QByteArray>> readNext(std::shared_ptr<State> state, qint64 maxSize);

    std::shared_ptr<State> _state;
};
