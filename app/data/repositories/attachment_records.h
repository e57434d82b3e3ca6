#pragma once

#include "core/model/mail_attachment.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>

// Where the database records which attachments lie on disk: the attachment operations of the
// mail DAO, as the attachment repository uses them.
class AttachmentRecords {
public:
    virtual ~AttachmentRecords();
    // Sets the local path and the download time (now).
    virtual QCoro::Task<void> markAttachmentDownloaded(QString profileId, qint64 attId, QString localPath) = 0;
    virtual QCoro::Task<void> clearAttachmentLocal(QString profileId, qint64 attId) = 0;
    virtual QCoro::Task<void> forgetLocalPaths(QString profileId, QList<qint64> attIds) = 0;
    // Every attachment with a local file (of one profile, or all), newest download first.
    virtual QCoro::Task<QList<MailAttachment>> downloadedAttachments(std::optional<QString> profileId) = 0;
};
