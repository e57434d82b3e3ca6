/*
 * Hands out the body of an open exchange in chunks. All reads go through takeChunk, which gives a
 * chunk, the end, nothing yet or a thrown failure; on nothing yet, the callers wait for the
 * exchange to change and try again. The reading coroutines hold the shared state themselves, so a
 * read under way survives the stream object.
 */
#include "platform/http/tolvo_byte_stream.h"

#include "platform/http/tolvo_exception.h"
#include "platform/http/tolvo_exchange.h"

#include <QIODevice>

struct TolvoByteStream::State {
    std::shared_ptr<TolvoExchange> exchange;
    TolvoRequest request;
    qint64 bytesRead = 0;
    bool done = false;
};

TolvoByteStream::TolvoByteStream(std::shared_ptr<TolvoExchange> exchange, TolvoRequest request)
    : _state(std::make_shared<State>())
{
    _state->exchange = std::move(exchange);
    _state->request = std::move(request);
}

TolvoByteStream::~TolvoByteStream() = default;

qint64 TolvoByteStream::bytesRead() const { return _state->bytesRead; }

bool TolvoByteStream::isDone() const { return _state->done; }

// The order of the tests matters: a completed body stays completed, a failure comes before bytes
// still buffered, and the end is looked for after an empty read. With 100 bytes left of a finished
// transfer and a limit of 64, the calls give 64, then 36, then the end.
std::optional<QByteArray> TolvoByteStream::takeChunk(State &state, qint64 maxSize, bool &ended)
{
    ended = false;
    if (state.done) {
        ended = true;
        return std::nullopt;
    }
    TolvoExchange *exchange = state.exchange.get();
    if (exchange->failure()) {
        const TolvoFailure failure = *exchange->failure();
        TolvoException error(failure.kind, failure.message);
        error.setRequest(state.request).setCause(failure.cause);
        throw error;
    }
    QByteArray chunk = exchange->read(maxSize);
    if (!chunk.isEmpty()) {
        state.bytesRead += chunk.size();
        return chunk;
    }
    if (exchange->isFinished()) {
        state.done = true;
        ended = true;
    }
    return std::nullopt;
}

QCoro::Task<std::optional<QByteArray>> TolvoByteStream::readNext(std::shared_ptr<State> state, qint64 maxSize)
{
    // The state (and so the exchange) is held by this frame while it waits.
    std::shared_ptr<TolvoExchange> exchange = state->exchange;
    for (;;) {
        bool ended = false;
        std::optional<QByteArray> chunk = takeChunk(*state, maxSize, ended);
        if (chunk || ended)
            co_return chunk;
        co_await exchange->changed();
    }
}

QCoro::Task<std::optional<QByteArray>> TolvoByteStream::next(qint64 maxSize)
{
    // Not a coroutine itself: the returned task holds the state, never `this`.
    return readNext(_state, std::max<qint64>(1, maxSize));
}

QCoro::Task<qint64> TolvoByteStream::pipeTo(QIODevice *sink)
{
    auto state = _state;
    // A failed write ends the transfer as "other" first; the exchange keeps its first failure.
    auto writing = forEach([state, sink](const QByteArray &chunk) {
        // A short write counts as a failure. A null sink fails at the first chunk, so an empty
        // body returns 0 even then.
        if (!sink || sink->write(chunk) != chunk.size()) {
            state->exchange->fail(TolvoExceptionKind::Other, QStringLiteral("could not write the response body"));
            TolvoException error(TolvoExceptionKind::Other,
                                 QStringLiteral("could not write the response body: ") + (sink ? sink->errorString() : QString()));
            error.setRequest(state->request);
            throw error;
        }
    });
    const qint64 written = co_await writing;
    co_return written;
}

QCoro::Task<qint64> TolvoByteStream::forEach(std::function<void(const QByteArray &)> onChunk)
{
    auto state = _state;
    auto exchange = state->exchange;
    qint64 handed = 0;
    for (;;) {
        bool ended = false;
        std::optional<QByteArray> chunk = takeChunk(*state, 64 * 1024, ended);
        if (ended)
            break;
        if (!chunk) {
            co_await exchange->changed();
            continue;
        }
        try {
            onChunk(*chunk);
        } catch (...) {
            // Ends the transfer, since nobody will read the rest. After a failed write in pipeTo
            // this call changes nothing.
            state->exchange->fail(TolvoExceptionKind::Cancelled, QStringLiteral("the reader stopped"));
            throw;
        }
        // Counts this call's bytes, while bytesRead also includes earlier reads.
        handed += chunk->size();
    }
    co_return handed;
}

void TolvoByteStream::cancel()
{
    _state->exchange->fail(TolvoExceptionKind::Cancelled, QStringLiteral("the transfer was cancelled"));
}
