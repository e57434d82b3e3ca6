#pragma once

#include "core/model/mail_attachment.h"
#include "core/storage/attachment_cache.h"
#include "data/api/api_client.h"
#include "data/api/profile_apis.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AttachmentRecords;

// Brings attachments of cached mail onto the disk and keeps the database's record of where
// they lie: downloads into the attachment cache, checks a cached file before handing it out
// again, and removes files and records.
//
// A download is written to a temporary file next to its target and renamed when complete, so
// a failed or cancelled download leaves nothing behind and two downloads of one attachment at
// once each put a whole file in place.
class AttachmentRepository {
public:
    // What the repository needs of its neighbours.
    struct Links {
        // Whether the profile is known (the profile list).
        std::function<QCoro::Task<bool>(QString profileId)> profileExists;
        // The live endpoints of a profile (the runtime registry); null when it has no runtime.
        ProfileApisLookup runtimes;
        // The runtime's object-storage base address.
        std::function<QString(QString profileId)> ossBase;
    };

    AttachmentRepository(std::shared_ptr<AttachmentRecords> records, std::shared_ptr<AttachmentCache> cache, Links links);

    // The attachment's local file: the cached one when it looks intact (a file of another
    // size than recorded is deleted and its record cleared), else a new download. Fails with
    // AttachmentNotAvailableException ("缺少 profileId" when there is no owner).
    QCoro::Task<QString> ensureLocal(MailAttachment attachment, std::optional<QString> profileId = std::nullopt,
                                     TransferProgress onProgress = {});
    // Downloads into the mail's cache folder and records the path. Fails with
    // AttachmentNotAvailableException ("实例不存在", "实例未就绪", "附件没有 key",
    // "下载内容为空"), the transport's AppException kinds, or NetworkException for anything
    // else (a file that cannot be written); no file is left behind.
    QCoro::Task<QString> download(MailAttachment attachment, TransferProgress onProgress, QString profileId);
    // Deletes the file and clears the record; nothing for an attachment without owner.
    QCoro::Task<void> removeLocal(MailAttachment attachment);
    QCoro::Task<CacheUsage> usage();
    QCoro::Task<QList<MailAttachment>> downloaded();
    // Forgets every record, then removes the cached files.
    QCoro::Task<void> clearAll();
    QCoro::Task<void> clearProfile(QString profileId);
    QCoro::Task<void> purgeMail(QString profileId, qint64 mailId);

    // Whether a cached file matches the recorded size (always, when no size is recorded).
    static bool looksIntact(const MailAttachment &attachment, const QString &path);

private:
    // The download with the collaborators passed in, so that it never touches the repository.
    static QCoro::Task<QString> downloadWith(std::shared_ptr<AttachmentRecords> records,
                                             std::shared_ptr<AttachmentCache> cache, Links links,
                                             MailAttachment attachment, TransferProgress onProgress, QString profileId);

    std::shared_ptr<AttachmentRecords> _records;
    std::shared_ptr<AttachmentCache> _cache;
    Links _links;
};
