/*
 * Feeds a request body to the network from an asynchronous producer. A pull is queued on the event
 * loop, awaits one chunk in pullOnce(), and onChunk() publishes it with readyRead(); readData()
 * hands it out and queues the next pull once it is used up. Ending, overrun and producer errors
 * all settle in the _ended and _failed flags.
 */
#include "platform/http/chunk_upload_device.h"

#include "platform/async/task.h"

#include <QMetaObject>
#include <QPointer>

#include <cstring>
#include <utility>

// Shared by the device and a running pullOnce(), so the producer stays alive while it is awaited
// even if the device is destroyed meanwhile.
struct ChunkUploadDevice::PullState {
    QPointer<ChunkUploadDevice> device;
    TolvoChunkProducer producer;
};

ChunkUploadDevice::ChunkUploadDevice(qint64 declaredLength, TolvoChunkProducer producer, QObject *parent)
    : QIODevice(parent)
    , _declared(declaredLength)
    , _state(std::make_shared<PullState>())
{
    _state->device = this;
    _state->producer = std::move(producer);
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    if (_declared > 0)
        schedulePull();
    else
        _ended = true; // an empty body: the producer is not asked
}

ChunkUploadDevice::~ChunkUploadDevice() { _state->device = nullptr; }

qint64 ChunkUploadDevice::bytesAvailable() const { return (_chunk.size() - _chunkPos) + QIODevice::bytesAvailable(); }

bool ChunkUploadDevice::atEnd() const { return _ended && _chunkPos >= _chunk.size(); }

// Returns 0 while the next chunk is still awaited, and -1 once the body has ended or failed.
qint64 ChunkUploadDevice::readData(char *data, qint64 maxSize)
{
    if (_failed)
        return -1;
    const qint64 left = _chunk.size() - _chunkPos;
    if (left > 0) {
        const qint64 n = std::min(left, maxSize);
        std::memcpy(data, _chunk.constData() + _chunkPos, size_t(n));
        _chunkPos += n;
        _taken += n;
        if (_chunkPos >= _chunk.size()) {
            _chunk.clear();
            _chunkPos = 0;
            if (!_ended)
                schedulePull();
        }
        return n;
    }
    if (_ended)
        return -1;
    schedulePull();
    return 0;
}

qint64 ChunkUploadDevice::writeData(const char *, qint64) { return -1; }

// Pulls never start inside readData: the producer may complete at once, and handing a chunk
// over (readyRead) while the network code is inside read() would re-enter it.
void ChunkUploadDevice::schedulePull()
{
    // Keeps at most one pull queued or running.
    if (_pulling || _pullQueued || _ended || _failed)
        return;
    _pullQueued = true;
    QMetaObject::invokeMethod(this, &ChunkUploadDevice::startPull, Qt::QueuedConnection);
}

void ChunkUploadDevice::startPull()
{
    _pullQueued = false;
    // Checked again because the state may have changed between queueing and running.
    if (_pulling || _ended || _failed || _chunkPos < _chunk.size())
        return;
    _pulling = true;
    startDetached(pullOnce(_state));
}

QCoro::Task<void> ChunkUploadDevice::pullOnce(std::shared_ptr<PullState> state)
{
    std::optional<QByteArray> chunk;
    std::exception_ptr error;
    try {
        chunk = co_await state->producer();
    } catch (...) {
        error = std::current_exception();
    }
    // The device may have been destroyed during the await; its destructor clears this pointer.
    if (!state->device)
        co_return;
    if (error)
        state->device->onProducerError(error);
    else
        state->device->onChunk(std::move(chunk));
}

void ChunkUploadDevice::onChunk(std::optional<QByteArray> chunk)
{
    // Cleared first, since schedulePull() below does nothing while a pull is marked as running.
    _pulling = false;
    if (_failed)
        return;
    if (!chunk) {
        _ended = true;
        if (_produced != _declared) {
            failWith(QStringLiteral("the request body ended after %1 of its declared %2 bytes").arg(_produced).arg(_declared));
            return;
        }
        _chunk = std::exchange(_held, {});
        _chunkPos = 0;
        emit readyRead();
        return;
    }
    // An empty chunk does not mean the end; only nullopt does. The producer is simply asked again.
    if (chunk->isEmpty()) {
        schedulePull();
        return;
    }
    // With 10 bytes declared and chunks of 4 and 6, the 4 go out at once and the 6 are held.
    // nullopt then releases them, while one more byte makes 11 and fails the body.
    _produced += chunk->size();
    if (_produced > _declared) {
        failWith(QStringLiteral("the request body is longer than its declared %1 bytes").arg(_declared));
        return;
    }
    if (_produced == _declared) {
        // Hold the last chunk until the producer confirms the end, so a body longer than
        // declared fails instead of going out cut short.
        _held = std::move(*chunk);
        schedulePull();
        return;
    }
    _chunk = std::move(*chunk);
    _chunkPos = 0;
    emit readyRead();
}

void ChunkUploadDevice::onProducerError(std::exception_ptr error)
{
    _pulling = false;
    QString message = QStringLiteral("the request body failed");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        message += QStringLiteral(": ") + QString::fromUtf8(e.what());
    } catch (...) {
    }
    failWith(message, error);
}

void ChunkUploadDevice::failWith(const QString &message, std::exception_ptr cause)
{
    if (_failed)
        return;
    _failed = true;
    // Drops unsent data, so nothing more goes out after a failure.
    _held.clear();
    _chunk.clear();
    _chunkPos = 0;
    emit failed(message, cause);
}
