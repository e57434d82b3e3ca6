/*
 * Moves attachment content between files on this device and the draft service, with the SHA-256 of
 * the bytes as the name both sides use. An upload reads the file into memory, hashes it, asks the
 * index whether the service already has that content, and records it once the service has
 * acknowledged it. A download looks in the index first, then writes under a temporary name, checks
 * length, cap and digest, and renames the file before recording it. A DraftSyncException from the
 * transport becomes a DraftAttachmentException through wrap(), which keeps the service's failure
 * kind for the engine.
 */
#include "sync/draft_attachment_cache.h"

#include "extension/draft_attachment_folder.h"
#include "platform/diag/debug_log.h"
#include "sync/draft_sync_store.h"
#include "platform/async/work_pool.h"

#include <QCoro/QCoroFuture>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

namespace tavrin {

namespace {

const QString kOctetStream = QStringLiteral("application/octet-stream");

bool isContentKey(const QString &key)
{
    // The key becomes a file name in ensureDownloaded(), so a slash or a dot must not get through.
    // Uppercase digits are refused too: sha256Hex() yields lowercase and the two are compared as
    // plain strings.
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{64}$"));
    return pattern.match(key).hasMatch();
}

DraftAttachmentException tooLarge(const QString &message)
{
    // Not retryable: the same content would meet the same cap on the next attempt.
    return DraftAttachmentException(DraftAttachmentFailure::tooLarge, message, false);
}

QString overCapText(qint64 size, qint64 maxBytes, const QString &name)
{
    // The name is appended after both arg() calls, so a name that itself contains "%1" or "%2" is
    // left as it is.
    return QStringLiteral("附件超过单文件上限（%1 > %2 字节）：").arg(size).arg(maxBytes) + name;
}

// A service failure as an attachment failure: size refusals stay size refusals, a refused
// request means the content cannot be had, everything else is an I/O failure that only
// network trouble and rate limits make worth retrying.
DraftAttachmentException wrap(const DraftSyncException &error, const QString &prefix)
{
    DraftAttachmentFailure failure = DraftAttachmentFailure::io;
    if (error.failure() == DraftSyncFailure::tooLarge || error.failure() == DraftSyncFailure::quotaExceeded)
        failure = DraftAttachmentFailure::tooLarge;
    else if (error.failure() == DraftSyncFailure::badRequest)
        failure = DraftAttachmentFailure::notFound;
    // For example, rateLimited gives io and retryable, server gives io but not retryable, and
    // badRequest gives notFound, which is not retryable.
    const bool retryable = failure == DraftAttachmentFailure::io
                           && (error.failure() == DraftSyncFailure::network || error.failure() == DraftSyncFailure::rateLimited);
    return DraftAttachmentException(failure, prefix + QStringLiteral("：") + error.message(), retryable, error.failure(),
                                    error.refusedByService());
}

void deleteQuietly(const QString &path)
{
    // A missing file counts as deleted. A failed removal is only logged, so that the failure the
    // caller is about to throw is the one that surfaces.
    QFile file(path);
    if (!file.exists())
        return;
    if (!file.remove())
        DebugLog::write(QStringLiteral("附件缓存清理失败（QFile）：") + file.errorString());
}

qint64 lengthOrZero(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() ? info.size() : 0;
}

// The folder when it exists (never created), else none.
std::optional<QString> existingFolder(const QString &folder)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return std::nullopt;
    return folder;
}

} // namespace

QString draftAttachmentFailureName(DraftAttachmentFailure failure)
{
    switch (failure) {
    case DraftAttachmentFailure::tooLarge: return QStringLiteral("tooLarge");
    case DraftAttachmentFailure::notFound: return QStringLiteral("notFound");
    case DraftAttachmentFailure::io: return QStringLiteral("io");
    case DraftAttachmentFailure::hashMismatch: return QStringLiteral("hashMismatch");
    }
    return QStringLiteral("io");
}

QString draftAttachmentFailureText(DraftAttachmentFailure failure)
{
    return QStringLiteral("DraftAttachmentFailure.") + draftAttachmentFailureName(failure);
}

// The base class is built before the members, so runtime_error takes its UTF-8 copy of the text
// before `message` is moved away. The refusal flag is kept only together with `auth`; with another
// failure, or none, it becomes false.
DraftAttachmentException::DraftAttachmentException(DraftAttachmentFailure failure, QString message, bool retryable,
                                                   std::optional<DraftSyncFailure> syncFailure, bool refusedByService)
    : std::runtime_error(message.toStdString()), _failure(failure), _message(std::move(message)), _retryable(retryable),
      _syncFailure(syncFailure), _refusedByService(refusedByService && syncFailure == DraftSyncFailure::auth)
{
}

// Does not check that the wrapped failure was `auth`; the engine calls it only after testing
// syncFailure() for that.
DraftSyncException DraftAttachmentException::signInFailure() const
{
    if (_refusedByService)
        return DraftSyncException::serviceRefusal(_message);
    return DraftSyncException(DraftSyncFailure::auth, _message);
}

QString DraftAttachmentException::toString() const
{
    QString text = QStringLiteral("DraftAttachmentException(") + draftAttachmentFailureName(_failure) + QStringLiteral(": ")
                   + _message;
    if (_retryable)
        text += QStringLiteral(", 可重试");
    if (_syncFailure)
        text += QStringLiteral(", sync: ") + draftSyncFailureName(*_syncFailure);
    return text + QLatin1Char(')');
}

DraftAttachmentCache::DraftAttachmentCache(std::shared_ptr<DraftSyncTransport> transport,
                                           std::shared_ptr<DraftSyncStore> store, QString folder)
    : _transport(std::move(transport)), _store(std::move(store)),
      _folder(folder.isEmpty() ? draftSyncAttachmentFolder() : std::move(folder))
{
}

// `bytes` is taken by value because a coroutine keeps its parameters in its own frame. QByteArray
// shares its buffer, so neither this copy nor the worker's duplicates the content.
QCoro::Task<QString> DraftAttachmentCache::sha256Hex(QByteArray bytes)
{
    // The worker gets its own reference to the bytes; nothing on this thread changes them.
    auto future = QtConcurrent::run(workPool(), [bytes]() {
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    });
    auto waiting = qCoro(future).waitForFinished();
    QString digest = co_await waiting;
    co_return digest;
}

QCoro::Task<DraftAttachmentMeta> DraftAttachmentCache::ensureUploaded(qint64 maxBytes, QString mime, QString name,
                                                                      QString path)
{
    // The coroutine may still be suspended when the cache object is destroyed. These copies keep
    // the transport and the store alive, and no member is touched after the first suspension.
    const std::shared_ptr<DraftSyncTransport> transport = _transport;
    const std::shared_ptr<DraftSyncStore> store = _store;

    const QFileInfo info(path);
    if (!info.isFile())
        throw DraftAttachmentException(DraftAttachmentFailure::notFound, QStringLiteral("附件文件不存在或读不到：") + name, false);
    const qint64 length = info.size();
    // Refuses by the length on disk before the content is read: with a cap of 10 and a file of 12
    // bytes the message says "12 > 10".
    if (maxBytes >= 1 && length > maxBytes)
        throw tooLarge(overCapText(length, maxBytes, name));

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw DraftAttachmentException(DraftAttachmentFailure::notFound, QStringLiteral("附件文件读不到：") + name, false);
    // A file that grew since its length was taken is read only one byte past the cap.
    const QByteArray bytes = maxBytes >= 1 ? file.read(maxBytes + 1) : file.readAll();
    // A failed read returns what it got instead of throwing, so the error has to be asked for;
    // otherwise a shortened content would be hashed and uploaded.
    if (file.error() != QFileDevice::NoError)
        throw DraftAttachmentException(DraftAttachmentFailure::notFound, QStringLiteral("附件文件读不到：") + name, false);
    file.close();
    // With a cap of 10 at most 11 bytes were read, so 11 here means the file outgrew the cap, and
    // the message names 11 rather than the full length.
    if (maxBytes >= 1 && bytes.size() > maxBytes)
        throw tooLarge(overCapText(bytes.size(), maxBytes, name));

    const QString type = mime.trimmed().isEmpty() ? kOctetStream : mime.trimmed();
    QString hash;
    try {
        auto hashing = sha256Hex(bytes);
        hash = co_await std::move(hashing);
    } catch (...) {
        throw DraftAttachmentException(DraftAttachmentFailure::io, QStringLiteral("附件校验失败：") + name, false);
    }

    // The recorded path may be a different file with the same content. When that file is gone the
    // content is uploaded again, and the record is written with the current path.
    if (const std::optional<DraftAttachmentRecord> known = store->attachment(hash);
        known && known->uploaded && known->size == bytes.size() && QFileInfo(known->path).isFile()) {
        co_return DraftAttachmentMeta{hash, name, type, known->size};
    }

    DraftAttachmentAck ack;
    try {
        auto uploading = transport->uploadAttachment(bytes, type, hash);
        ack = co_await std::move(uploading);
    } catch (const DraftSyncException &error) {
        throw wrap(error, QStringLiteral("上传附件失败：") + name);
    }
    // An acknowledgement without a positive size falls back to the number of bytes read. Recording
    // comes after the answer, so a failed upload leaves no record that claims the service has the
    // content.
    const qint64 size = ack.size > 0 ? ack.size : bytes.size();
    store->recordAttachment(hash, path, size, type, true, name);
    co_return DraftAttachmentMeta{hash, name, type, size};
}

QCoro::Task<QString> DraftAttachmentCache::ensureDownloaded(qint64 maxBytes, QString mime, QString name, QString key,
                                                            qint64 expectedSize)
{
    const std::shared_ptr<DraftSyncTransport> transport = _transport;
    const std::shared_ptr<DraftSyncStore> store = _store;
    const QString folderPath = _folder;

    if (!isContentKey(key))
        throw DraftAttachmentException(DraftAttachmentFailure::notFound, QStringLiteral("附件 key 不合法：") + name, false);
    if (maxBytes > 0 && expectedSize > maxBytes)
        throw tooLarge(overCapText(expectedSize, maxBytes, name));

    // Content already here: only a file of the attachment folder counts (never the user's own
    // file an upload recorded), and only with the expected length.
    if (const std::optional<DraftAttachmentRecord> known = store->attachment(key)) {
        // With an expected size of 500, a recorded file that now has 300 bytes does not count, and
        // the content is downloaded again.
        const std::optional<QString> folder = existingFolder(folderPath);
        if (folder && isPathInsideFolder(known->path, *folder) && QFileInfo(known->path).isFile()
            && (expectedSize < 1 || lengthOrZero(known->path) == expectedSize)) {
            // Fills in a name the record lacks and passes its other values on unchanged.
            if (known->name.isEmpty() && !name.isEmpty())
                store->recordAttachment(key, known->path, known->size, known->mime, known->uploaded, name);
            QString path = known->path;
            co_return path;
        }
    }

    if (!QDir().mkpath(folderPath))
        throw DraftAttachmentException(DraftAttachmentFailure::io, QStringLiteral("附件缓存目录不可用：") + name, true);
    // The temporary file lies beside the target, so the later rename stays within one folder. A
    // leftover from an interrupted download is truncated when it is opened.
    const QString target = QDir(folderPath).filePath(key);
    const QString part = target + QStringLiteral(".part");

    DraftAttachmentBlob blob;
    try {
        auto downloading = transport->downloadAttachment(key, maxBytes);
        blob = co_await std::move(downloading);
    } catch (const DraftSyncException &error) {
        throw wrap(error, QStringLiteral("下载附件失败：") + name);
    }
    const qint64 count = blob.bytes.size();

    {
        // Writes are buffered, so a full disk may show only at flush(); a short write is caught by
        // comparing with `count`. The file is closed before it is deleted or renamed, which
        // Windows can refuse for an open file.
        QFile file(part);
        const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(blob.bytes) == count
                             && file.flush();
        file.close();
        if (!written || file.error() != QFileDevice::NoError) {
            deleteQuietly(part);
            throw DraftAttachmentException(DraftAttachmentFailure::io, QStringLiteral("附件缓存写入失败：") + name, true);
        }
    }
    if (expectedSize >= 1 && expectedSize != count) {
        deleteQuietly(part);
        throw DraftAttachmentException(DraftAttachmentFailure::hashMismatch,
                                       QStringLiteral("附件大小不符（期望 %1，实际 %2 字节）：").arg(expectedSize).arg(count) + name,
                                       true);
    }
    // Needed although `expectedSize` was checked above: a value below 1 passes that check, and the
    // real size is known only now.
    if (maxBytes > 0 && count > maxBytes) {
        deleteQuietly(part);
        throw tooLarge(overCapText(count, maxBytes, name));
    }
    QString digest;
    try {
        auto hashing = sha256Hex(blob.bytes);
        digest = co_await std::move(hashing);
    } catch (...) {
        deleteQuietly(part);
        throw DraftAttachmentException(DraftAttachmentFailure::io, QStringLiteral("附件校验失败：") + name, true);
    }
    if (digest != key) {
        deleteQuietly(part);
        throw DraftAttachmentException(DraftAttachmentFailure::hashMismatch,
                                       QStringLiteral("附件内容校验失败（sha256 不符）：") + name, true);
    }
    // QFile::rename never replaces: a stale target is removed and the rename tried once more.
    if (!QFile::rename(part, target)) {
        deleteQuietly(target);
        if (!QFile::rename(part, target)) {
            deleteQuietly(part);
            throw DraftAttachmentException(DraftAttachmentFailure::io, QStringLiteral("附件缓存写入失败：") + name, true);
        }
    }
    // The caller's type wins, then the service's, then the general one: a blank `mime` with a
    // content type of "image/png" is recorded as "image/png".
    QString type = mime.trimmed();
    if (type.isEmpty())
        type = blob.contentType.value_or(QString()).trimmed();
    if (type.isEmpty())
        type = kOctetStream;
    // Recorded as uploaded because the content came from the service, so a draft that attaches it
    // later need not send it.
    store->recordAttachment(key, target, count, type, true, name);
    co_return target;
}

} // namespace tavrin
