/*
 * Serves a request body forward only, from its own byte array or from another device, up to a
 * fixed length. _position counts the bytes handed out and drives both the end test and the
 * remaining amount.
 */
#include "platform/http/one_shot_upload_device.h"

#include <algorithm>
#include <cstring>

OneShotUploadDevice::OneShotUploadDevice(QByteArray bytes, QObject *parent)
    : QIODevice(parent), _bytes(std::move(bytes)), _length(_bytes.size())
{
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

OneShotUploadDevice::OneShotUploadDevice(QIODevice *source, qint64 length, QObject *parent)
    : QIODevice(parent), _source(source), _fromSource(true), _length(std::max<qint64>(0, length))
{
    if (source)
        connect(source, &QIODevice::readyRead, this, &QIODevice::readyRead);
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

OneShotUploadDevice::~OneShotUploadDevice() = default;

qint64 OneShotUploadDevice::bytesAvailable() const
{
    const qint64 left = _length - _position;
    // _fromSource tells a source that was destroyed from a body that never had one; _source is
    // null in both cases.
    if (_fromSource && !_source)
        return QIODevice::bytesAvailable();
    if (!_source)
        return left + QIODevice::bytesAvailable();
    return std::min(left, _source->bytesAvailable()) + QIODevice::bytesAvailable();
}

bool OneShotUploadDevice::atEnd() const
{
    return _position >= _length && QIODevice::bytesAvailable() == 0;
}

qint64 OneShotUploadDevice::readData(char *data, qint64 maxSize)
{
    // Caps reads at the declared length: with length 60, a source holding 100 bytes has only 60
    // read from it.
    const qint64 want = std::min(maxSize, _length - _position);
    if (want <= 0)
        return _position >= _length ? -1 : 0;
    if (_fromSource && !_source)
        return -1; // the source went away: the body ends short and the request fails
    if (!_source) {
        std::memcpy(data, _bytes.constData() + _position, size_t(want));
        _position += want;
        return want;
    }
    const qint64 got = _source->read(data, want);
    if (got < 0)
        return -1;
    // A read of 0 leaves the position alone; the source's forwarded readyRead() signals when to
    // try again.
    _position += got;
    return got;
}

qint64 OneShotUploadDevice::writeData(const char *, qint64)
{
    return -1;
}
