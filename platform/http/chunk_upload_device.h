#pragma once

#include "platform/http/tolvo_request.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <exception>
#include <memory>

// The sequential device a streamed request body is sent from. It pulls one chunk at a time
// from the producer, only when the network has taken the previous one, so at most one chunk
// is held here whatever the body's length. It checks that the chunks add up to the declared
// length and reports failed() (once) when they do not or when the producer throws.
class ChunkUploadDevice final : public QIODevice {
    Q_OBJECT
public:
    ChunkUploadDevice(qint64 declaredLength, TolvoChunkProducer producer, QObject *parent = nullptr);
    ~ChunkUploadDevice() override;

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    bool atEnd() const override;
    // The body cannot be rewound (it is not sent twice).
    bool reset() override { return false; }

    qint64 declaredLength() const { return _declared; }
    qint64 produced() const { return _produced; }
    // The bytes the network has read from this device so far.
    qint64 taken() const { return _taken; }
    bool hasFailed() const { return _failed; }

signals:
    void failed(const QString &message, std::exception_ptr cause);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    struct PullState;
    static QCoro::Task<void> pullOnce(std::shared_ptr<PullState> state);
    void schedulePull();
    void startPull();
    void onChunk(std::optional<QByteArray> chunk);
    void onProducerError(std::exception_ptr error);
    void failWith(const QString &message, std::exception_ptr cause = {});

    qint64 _declared;
    qint64 _produced = 0;
    qint64 _taken = 0;
    QByteArray _chunk;
    QByteArray _held; // the last chunk, until the producer's end is confirmed
    qint64 _chunkPos = 0;
    bool _pulling = false;
    bool _pullQueued = false;
    bool _ended = false;
    bool _failed = false;
    std::shared_ptr<PullState> _state;
};
