/*
 * Produces a send's JSON body by pulling, so work happens only as the consumer calls next().
 * SendBodySource emits the header, then for each attachment an opening, its Base64 text and a
 * tail, then the closing. An attachment's bytes run from the opener's source through the size
 * check into the Base64 encoder. contentLength() adds up the same pieces from recorded sizes, so
 * any change to what is emitted must be made there as well. A read failure surfaces as an
 * exception from next(), possibly after part of the body has gone out.
 */
#include "features/compose/stream_body_builder.h"

#include "data/models/send_payload.h"
#include "platform/json/json.h"

#include <QFile>

#include <deque>

namespace {

// The opening of an attachment object up to the quote that starts the Base64 text.
const QByteArray kAttachmentOpening = QByteArrayLiteral("{\"content\":\"");
const QByteArray kClosing = QByteArrayLiteral("]}");

class FileSource : public ByteChunkSource {
public:
    // Opens the file at once, so a missing file throws here and not at the first next(). The chunk
    // size is raised to at least 1 because a read of zero bytes would be taken for the end of the
    // file.
    FileSource(const QString &path, qint64 chunkBytes) : _file(path), _chunkBytes(std::max<qint64>(1, chunkBytes))
    {
        if (!_file.open(QIODevice::ReadOnly))
            throw AttachmentReadError(QStringLiteral("无法打开附件文件：%1（%2）").arg(path, _file.errorString()));
    }

    std::optional<QByteArray> next() override
    {
        if (_done)
            return std::nullopt;
        QByteArray chunk(_chunkBytes, Qt::Uninitialized);
        const qint64 n = _file.read(chunk.data(), _chunkBytes);
        if (n < 0)
            throw AttachmentReadError(QStringLiteral("读取附件文件失败：%1（%2）").arg(_file.fileName(), _file.errorString()));
        if (n == 0) {
            _done = true;
            _file.close();
            return std::nullopt;
        }
        // A read may return fewer bytes than asked for; the uninitialised remainder of the buffer
        // must not go out.
        chunk.truncate(n);
        return chunk;
    }

private:
    QFile _file;
    qint64 _chunkBytes;
    bool _done = false;
};

// Encodes across chunk borders as if the input were one block. Only whole groups of 3 bytes are
// encoded and the 0 to 2 left over wait in _carry, so "=" padding can appear only at the very end.
// Chunks of 4 and 5 bytes give 4 and then 8 characters, 12 in all, as 9 bytes in one piece would.
class Base64Source : public ByteChunkSource {
public:
    explicit Base64Source(std::unique_ptr<ByteChunkSource> input) : _input(std::move(input)) {}

    std::optional<QByteArray> next() override
    {
        // Loops because a chunk may yield no output yet: one that brings the carry to less than 3
        // bytes only lengthens it.
        while (_pending.empty()) {
            if (_ended)
                return std::nullopt;
            auto chunk = _input->next();
            if (!chunk) {
                _ended = true;
                _input.reset();
                if (!_carry.isEmpty())
                    _pending.push_back(std::exchange(_carry, QByteArray()).toBase64());
                continue;
            }
            QByteArray joined = _carry + *chunk;
            const qint64 usable = joined.size() - joined.size() % 3;
            qint64 pos = 0;
            // Slices cap an output chunk at 87384 characters however large the input chunk is. The
            // slice size must stay a multiple of 3, or padding would land mid-text.
            while (usable - pos >= StreamBodyBuilder::base64SliceBytes) {
                _pending.push_back(joined.mid(pos, StreamBodyBuilder::base64SliceBytes).toBase64());
                pos += StreamBodyBuilder::base64SliceBytes;
            }
            if (usable > pos)
                _pending.push_back(joined.mid(pos, usable - pos).toBase64());
            _carry = joined.mid(usable);
        }
        QByteArray out = std::move(_pending.front());
        _pending.pop_front();
        return out;
    }

private:
    std::unique_ptr<ByteChunkSource> _input;
    QByteArray _carry;
    std::deque<QByteArray> _pending;
    bool _ended = false;
};

// Passes an attachment's bytes on and fails when their number differs from the recorded size:
// the declared Content-Length is computed from that size, so a changed file must not go out.
class SizeCheckedSource : public ByteChunkSource {
public:
    SizeCheckedSource(std::unique_ptr<ByteChunkSource> input, qint64 expected, QString filename)
        : _input(std::move(input)), _expected(expected), _filename(std::move(filename))
    {
    }

    std::optional<QByteArray> next() override
    {
        auto chunk = _input->next();
        if (!chunk) {
            if (_seen != _expected)
                throw changed();
            return chunk;
        }
        _seen += chunk->size();
        // Checked before the chunk is passed on: with 10 bytes recorded and chunks of 6 and 6, the
        // second is withheld. A shortfall can show only at the end of the input.
        if (_seen > _expected)
            throw changed();
        return chunk;
    }

private:
    AttachmentReadError changed() const
    {
        return AttachmentReadError(QStringLiteral("附件文件大小已变化：%1（记录 %2 字节）").arg(_filename).arg(_expected));
    }

    std::unique_ptr<ByteChunkSource> _input;
    qint64 _expected;
    qint64 _seen = 0;
    QString _filename;
};

// Steps from Start through Opening and Content once per attachment, then Closing and Done; without
// attachments it goes straight from Start to Done. It keeps its own copy of the payload, so the
// caller's may go away while streaming.
class SendBodySource : public ByteChunkSource {
public:
    SendBodySource(const SendPayload &payload, AttachmentOpener open) : _payload(payload), _open(std::move(open)) {}

    std::optional<QByteArray> next() override
    {
        for (;;) {
            switch (_step) {
            case Step::Start:
                if (_payload.attachments.isEmpty()) {
                    _step = Step::Done;
                    return _payload.toJson().toJson();
                }
                _step = Step::Opening;
                return StreamBodyBuilder::header(_payload);
            case Step::Opening: {
                const auto &att = _payload.attachments.at(_index);
                // The size check sits below the encoder because the recorded size counts raw
                // bytes, not Base64 characters. The opener is called only now, when this
                // attachment's turn comes.
                _content = StreamBodyBuilder::base64Chunks(
                    std::make_unique<SizeCheckedSource>(_open(att), att.size, att.filename));
                _step = Step::Content;
                return _index == 0 ? kAttachmentOpening : QByteArrayLiteral(",") + kAttachmentOpening;
            }
            case Step::Content: {
                auto chunk = _content->next();
                if (chunk)
                    return chunk;
                // Releases this attachment's source before the next one is opened, so the sources
                // are held one at a time.
                _content.reset();
                const auto &att = _payload.attachments.at(_index);
                ++_index;
                _step = _index < _payload.attachments.size() ? Step::Opening : Step::Closing;
                return StreamBodyBuilder::attachmentTail(att);
            }
            case Step::Closing:
                _step = Step::Done;
                return kClosing;
            case Step::Done:
                return std::nullopt;
            }
        }
    }

private:
    enum class Step { Start, Opening, Content, Closing, Done };
    SendPayload _payload;
    AttachmentOpener _open;
    Step _step = Step::Start;
    qsizetype _index = 0;
    std::unique_ptr<ByteChunkSource> _content;
};

SendPayload withoutAttachments(const SendPayload &payload)
{
    SendPayload copy = payload;
    copy.attachments.clear();
    return copy;
}

} // namespace

ByteChunkSource::~ByteChunkSource() = default;

AttachmentReadError::AttachmentReadError(const QString &message) : std::runtime_error(message.toStdString()), _message(message) {}

// Reopens the finished object by cutting its last byte: {"a":1} becomes {"a":1,"attachments":[.
// This needs compact JSON ending in "}", with at least one field and no attachments key of its
// own.
QByteArray StreamBodyBuilder::header(const SendPayload &payload)
{
    QByteArray head = withoutAttachments(payload).toJson().toJson();
    head.chop(1); // the object's closing brace
    head += ",\"attachments\":[";
    return head;
}

// Starts with the quote that ends the Base64 string begun by kAttachmentOpening. The text values
// go through OrderedJson so that quotes in a filename are escaped.
QByteArray StreamBodyBuilder::attachmentTail(const SendAttachment &attachment)
{
    QByteArray tail = "\",\"filename\":";
    tail += OrderedJson(attachment.filename).toJson();
    tail += ",\"size\":";
    tail += OrderedJson(attachment.size).toJson();
    tail += ",\"contentType\":";
    tail += OrderedJson(attachment.contentType).toJson();
    tail += ",\"type\":";
    tail += OrderedJson(attachment.contentType).toJson();
    tail += "}";
    return tail;
}

qint64 StreamBodyBuilder::contentLength(const SendPayload &payload)
{
    if (payload.attachments.isEmpty())
        return payload.toJson().toJson().size();
    qint64 total = header(payload).size() + kClosing.size();
    for (qsizetype i = 0; i < payload.attachments.size(); ++i) {
        const auto &att = payload.attachments.at(i);
        // Base64 takes 4 characters per started group of 3 bytes: 4 bytes give (4 + 2) / 3 = 2
        // groups, so 8 characters, and an empty file gives 0. The extra 1 below is the comma
        // before each attachment after the first.
        total += kAttachmentOpening.size() + ((std::max<qint64>(0, att.size) + 2) / 3) * 4 + attachmentTail(att).size();
        if (i > 0)
            total += 1;
    }
    return total;
}

std::unique_ptr<ByteChunkSource> StreamBodyBuilder::build(const SendPayload &payload, AttachmentOpener open)
{
    return std::make_unique<SendBodySource>(payload, std::move(open));
}

std::unique_ptr<ByteChunkSource> StreamBodyBuilder::openFile(const QString &path, qint64 chunkBytes)
{
    return std::make_unique<FileSource>(path, chunkBytes);
}

std::unique_ptr<ByteChunkSource> StreamBodyBuilder::base64Chunks(std::unique_ptr<ByteChunkSource> input)
{
    return std::make_unique<Base64Source>(std::move(input));
}
