/*
 * Fetches attachment files into the cache and keeps the records in step with what lies on disk.
 * ensureLocal answers from the cache when the file passes the size check and otherwise goes on to
 * downloadWith, which checks profile and runtime, streams into a PartFile, renames it onto the
 * target and records the path. The coroutines hold their collaborators in locals or parameters, so
 * they do not read the repository after a suspension. The clearing methods forget the records
 * before they remove files, while removeLocal deletes the file first.
 */
#include "data/repositories/attachment_repository.h"

#include "core/error/app_exception.h"
#include "core/storage/file_system_error.h"
#include "data/api/oss_api.h"
#include "data/repositories/attachment_records.h"
#include "platform/http/tolvo_byte_stream.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <filesystem>
#include <system_error>

namespace {

// The file a download is written to: a hidden temporary file in the target's folder, removed
// unless it was put in place.
class PartFile {
public:
    // The part file sits in the target's own folder, so the later rename needs no copy between
    // file systems. QTemporaryFile replaces the XXXXXX with a unique text, which keeps parallel
    // downloads into one folder apart. The folder must already exist, or open fails and the
    // constructor throws.
    explicit PartFile(const QString &target)
        : _file(QDir(QFileInfo(target).absolutePath()).filePath(QStringLiteral(".download-XXXXXX.part")))
    {
        if (!_file.open())
            throw FileSystemError(QStringLiteral("cannot create a file in ") + QFileInfo(target).absolutePath() + QStringLiteral(": ")
                                  + _file.errorString());
    }

    void write(const QByteArray &chunk)
    {
        // A short write counts as a failure too: with 4096 bytes handed over and 1000 accepted,
        // the download stops here instead of leaving a gap in the file.
        if (_file.write(chunk) != chunk.size())
            throw FileSystemError(QStringLiteral("cannot write the downloaded file: ") + _file.errorString());
    }

    // Writes out what is buffered and closes the file; its size.
    qint64 finish()
    {
        // Writes are buffered, so a full disk may show up only here; without this check a
        // truncated file could be moved into place.
        if (!_file.flush())
            throw FileSystemError(QStringLiteral("cannot write the downloaded file: ") + _file.errorString());
        const qint64 size = _file.size();
        // Asking for the name gives an unnamed temporary file its name while it is still open.
        _name = _file.fileName();
        _file.close();
        return size;
    }

    // Moves the file onto `target`, replacing a file there.
    void moveTo(const QString &target)
    {
        // finish must have run first, because _name is empty until then. The error_code overload
        // does not throw for a failed rename, so the failure can be reported as a FileSystemError
        // like the others in this class.
        std::error_code error;
        std::filesystem::rename(std::filesystem::path(_name.toStdU16String()),
                                std::filesystem::path(target.toStdU16String()), error);
        if (error)
            throw FileSystemError(QStringLiteral("cannot put the downloaded file in place: ") + QString::fromStdString(error.message()));
        // Reached only after a successful rename; after the throw above auto-removal is still on
        // and the destructor deletes the temporary file.
        _file.setAutoRemove(false);
    }

private:
    QTemporaryFile _file;
    QString _name;
};

QString describe(std::exception_ptr failure)
{
    // FileSystemError gives its message as it is, other standard exceptions go through what() read
    // as UTF-8, and everything else gets a fixed text, so the captured exception does not escape
    // from here.
    try {
        std::rethrow_exception(failure);
    } catch (const FileSystemError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace

AttachmentRepository::AttachmentRepository(std::shared_ptr<AttachmentRecords> records, std::shared_ptr<AttachmentCache> cache,
                                           Links links)
    : _records(std::move(records)), _cache(std::move(cache)), _links(std::move(links))
{
}

bool AttachmentRepository::looksIntact(const MailAttachment &attachment, const QString &path)
{
    // Without a positive size there is nothing to compare, so the answer is true without a look at
    // the disk. With a recorded size of 2048, a file of 2047 bytes, a folder or a missing path
    // gives false.
    if (attachment.size <= 0)
        return true;
    const QFileInfo info(path);
    return info.isFile() && info.size() == attachment.size;
}

QCoro::Task<QString> AttachmentRepository::ensureLocal(MailAttachment attachment, std::optional<QString> profileId,
                                                       TransferProgress onProgress)
{
    const std::optional<QString> owner = attachment.ownerIdOf(profileId);
    if (!owner)
        throw AttachmentNotAvailableException(QStringLiteral("缺少 profileId"));
    // Nothing of this object is used after a suspension: the collaborators are held here.
    auto cache = _cache;
    auto records = _records;
    const Links links = _links;
    bool cached = false;
    if (attachment.localPath) {
        auto checking = cache->exists(*attachment.localPath);
        cached = co_await checking;
    }
    // A record whose file has vanished skips this block; a successful download then records the
    // path anew under the same attachment id.
    if (cached) {
        if (looksIntact(attachment, *attachment.localPath)) {
            QString path = *attachment.localPath;
            co_return path;
        }
        // Damaged: another size than recorded.
        auto deleting = cache->deleteFile(attachment.localPath);
        co_await deleting;
        // The record goes as well, so that a download failing afterwards does not leave a path to
        // the deleted file.
        auto clearing = records->clearAttachmentLocal(*owner, attachment.attId);
        co_await clearing;
    }
    auto downloading = downloadWith(records, cache, links, attachment, onProgress, *owner);
    co_return co_await downloading;
}

QCoro::Task<QString> AttachmentRepository::download(MailAttachment attachment, TransferProgress onProgress, QString profileId)
{
    // Not a coroutine itself: the members are copied into the parameters of downloadWith, which
    // owns them from then on.
    return downloadWith(_records, _cache, _links, std::move(attachment), std::move(onProgress), std::move(profileId));
}

QCoro::Task<QString> AttachmentRepository::downloadWith(std::shared_ptr<AttachmentRecords> records,
                                                        std::shared_ptr<AttachmentCache> cache, Links links,
                                                        MailAttachment attachment, TransferProgress onProgress,
                                                        QString profileId)
{

    // Stays false when no profileExists function was given, so a missing link is treated like an
    // unknown profile.
    bool known = false;
    if (links.profileExists) {
        auto finding = links.profileExists(profileId);
        known = co_await finding;
    }
    if (!known)
        throw AttachmentNotAvailableException(QStringLiteral("实例不存在"));
    const std::shared_ptr<ProfileApis> apis = links.runtimes ? links.runtimes(profileId) : nullptr;
    // A runtime can be present yet unusable: without an object-storage endpoint, or already
    // disposed. An unset isDisposed counts as not disposed.
    if (!apis || !apis->ossApi || (apis->isDisposed && apis->isDisposed()))
        throw AttachmentNotAvailableException(QStringLiteral("实例未就绪"));
    const QString address = attachment.url(links.ossBase ? links.ossBase(profileId) : QString());
    if (address.isEmpty())
        throw AttachmentNotAvailableException(QStringLiteral("附件没有 key"));

    auto placing = cache->targetFor(attachment.emailId, attachment.displayName(), profileId);
    const QString target = co_await placing;

    // Shared, because the sink and its per-chunk callback hold the file too. Declared outside the
    // try so that it can be released before a failure is reported.
    std::shared_ptr<PartFile> part;
    qint64 bytes = 0;
    qint64 written = 0;
    std::exception_ptr failure;
    try {
        part = std::make_shared<PartFile>(target);
        OssApi::Sink sink = [part](std::shared_ptr<TolvoByteStream> chunks, qint64) -> QCoro::Task<void> {
            auto writing = chunks->forEach([part](const QByteArray &chunk) { part->write(chunk); });
            co_await writing;
        };
        auto ossApi = apis->ossApi;
        auto fetching = ossApi->downloadTo(onProgress, address, sink);
        bytes = co_await fetching;
        written = part->finish();
        // Both counts must be positive: the one the transfer returned and the size of the file on
        // disk. If either is 0 the file is not moved, the reset below lets it be deleted, and the
        // empty-content exception follows.
        if (bytes > 0 && written > 0)
            part->moveTo(target);
    } catch (...) {
        failure = std::current_exception();
    }
    // The temporary file goes unless it was put in place.
    part.reset();

    if (failure) {
        try {
            // Rethrowing recovers the type: an AppException leaves with its own kind through the
            // bare throw, while everything else drops out of this block and is wrapped. A failed
            // write in PartFile thus reaches the caller as a NetworkException with the file
            // error's text.
            std::rethrow_exception(failure);
        } catch (const AppException &) {
            throw;
        } catch (...) {
        }
        throw NetworkException(describe(failure));
    }
    if (bytes <= 0 || written <= 0)
        throw AttachmentNotAvailableException(QStringLiteral("下载内容为空"));

    // Recorded last, so a transfer that fails writes no path to the database.
    auto recording = records->markAttachmentDownloaded(profileId, attachment.attId, target);
    co_await recording;
    co_return target;
}

QCoro::Task<void> AttachmentRepository::removeLocal(MailAttachment attachment)
{
    const std::optional<QString> owner = attachment.ownerIdOf(std::nullopt);
    if (!owner)
        co_return;
    auto cache = _cache;
    auto records = _records;
    // If the deletion throws, the record keeps its path and the removal can be tried again.
    auto deleting = cache->deleteFile(attachment.localPath);
    co_await deleting;
    auto clearing = records->clearAttachmentLocal(*owner, attachment.attId);
    co_await clearing;
}

QCoro::Task<CacheUsage> AttachmentRepository::usage()
{
    return _cache->usage();
}

QCoro::Task<QList<MailAttachment>> AttachmentRepository::downloaded()
{
    return _records->downloadedAttachments(std::nullopt);
}

QCoro::Task<void> AttachmentRepository::clearAll()
{
    auto cache = _cache;
    auto records = _records;
    auto reading = records->downloadedAttachments(std::nullopt);
    const QList<MailAttachment> rows = co_await reading;
    QStringList profiles;
    // The list keeps the order in which profiles first appear, which the hash does not. Rows A/1,
    // B/7, A/3 give the list A, B with the ids 1, 3 for A and 7 for B, so forgetLocalPaths runs
    // once per profile.
    QHash<QString, QList<qint64>> idsByProfile;
    for (const MailAttachment &row : rows) {
        if (row.profileId.isEmpty())
            continue;
        if (!idsByProfile.contains(row.profileId))
            profiles.append(row.profileId);
        idsByProfile[row.profileId].append(row.attId);
    }
    for (const QString &profileId : profiles) {
        auto forgetting = records->forgetLocalPaths(profileId, idsByProfile.value(profileId));
        co_await forgetting;
    }
    // Comes after the records: if forgetting them throws, the files are still there for the
    // records that remain.
    auto clearing = cache->clearAll();
    co_await clearing;
}

QCoro::Task<void> AttachmentRepository::clearProfile(QString profileId)
{
    auto cache = _cache;
    auto records = _records;
    auto reading = records->downloadedAttachments(profileId);
    const QList<MailAttachment> rows = co_await reading;
    QList<qint64> ids;
    for (const MailAttachment &row : rows)
        ids.append(row.attId);
    // Also called with an empty list when the profile has no downloads; the cache is cleared
    // regardless of what the records listed.
    auto forgetting = records->forgetLocalPaths(profileId, ids);
    co_await forgetting;
    auto clearing = cache->clearProfile(profileId);
    co_await clearing;
}

QCoro::Task<void> AttachmentRepository::purgeMail(QString profileId, qint64 mailId)
{
    // Works on the cache alone; the records of the mail's attachments are not changed here.
    return _cache->deleteMail(profileId, mailId);
}
