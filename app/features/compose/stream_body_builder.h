#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

struct SendAttachment;
struct SendPayload;

// A pull-based stream of byte chunks: next() gives the next chunk, or nullopt at the end, and
// throws when the underlying data fails. Destroying the source stops it (and closes any file
// it holds).
class ByteChunkSource {
public:
    virtual ~ByteChunkSource();
    virtual std::optional<QByteArray> next() = 0;
};

// Raised while streaming a send body when an attachment cannot be read to the end, or when
// its file no longer holds the number of bytes recorded for it.
class AttachmentReadError : public std::runtime_error {
public:
    explicit AttachmentReadError(const QString &message);
    const QString &message() const { return _message; }

private:
    QString _message;
};

// Opens the byte stream of one attachment; the send repository opens its local file.
using AttachmentOpener = std::function<std::unique_ptr<ByteChunkSource>(const SendAttachment &)>;

// The request body of a send, streamed: one JSON object whose attachments carry their file
// contents as Base64, produced chunk by chunk so that no file is held in memory whole. Its
// exact length is known beforehand from the sizes recorded in the payload.
class StreamBodyBuilder {
public:
    // Base64 is produced from slices of this many bytes (a multiple of 3).
    static constexpr qint64 base64SliceBytes = 65538;

    static std::unique_ptr<ByteChunkSource> build(const SendPayload &payload, AttachmentOpener open);
    // The exact number of bytes build() yields, computed without reading any file.
    static qint64 contentLength(const SendPayload &payload);

    // Reads a local file in chunks of `chunkBytes`; fails with AttachmentReadError when the file
    // cannot be opened or read.
    static std::unique_ptr<ByteChunkSource> openFile(const QString &path, qint64 chunkBytes = 64 * 1024);
    // The Base64 text of everything `input` yields, as chunks.
    static std::unique_ptr<ByteChunkSource> base64Chunks(std::unique_ptr<ByteChunkSource> input);

    // The pieces of the body, exposed for the length computation and tests.
    static QByteArray header(const SendPayload &payload);
    static QByteArray attachmentTail(const SendAttachment &attachment);
};
