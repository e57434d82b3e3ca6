#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QPointer>

// The body of a request that changes state, handed to the network layer so that it is sent at
// most once. Qt sends a request again on its own when the connection closes before any answer
// came; it can only do that by rewinding the body, and this device refuses to be rewound, so
// the request fails instead of reaching the server a second time. It serves either a byte
// array or the bytes of another device, read as the socket takes them.
class OneShotUploadDevice final : public QIODevice {
    Q_OBJECT
public:
    explicit OneShotUploadDevice(QByteArray bytes, QObject *parent = nullptr);
    // `source` stays owned by the caller and must outlive the request.
    OneShotUploadDevice(QIODevice *source, qint64 length, QObject *parent = nullptr);
    ~OneShotUploadDevice() override;

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    bool atEnd() const override;
    bool reset() override { return false; }
    // The bytes the network has read from this device so far.
    qint64 taken() const { return _position; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    QByteArray _bytes;
    QPointer<QIODevice> _source;
    bool _fromSource = false;
    qint64 _length = 0;
    qint64 _position = 0;
};
