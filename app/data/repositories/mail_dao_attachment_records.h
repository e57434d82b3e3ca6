/*
 * Adapts a MailDao to the AttachmentRecords interface, so code that tracks downloaded attachment
 * files can work against the interface alone; the DAO is held by reference, not owned, and must
 * outlive this object.
 */
#pragma once

#include "data/repositories/attachment_records.h"

class MailDao;

// The attachment records as the mail DAO keeps them.
class MailDaoAttachmentRecords : public AttachmentRecords {
public:
    explicit MailDaoAttachmentRecords(MailDao &dao) : _dao(dao) {}

    QCoro::Task<void> markAttachmentDownloaded(QString profileId, qint64 attId, QString localPath) override;
    QCoro::Task<void> clearAttachmentLocal(QString profileId, qint64 attId) override;
    QCoro::Task<void> forgetLocalPaths(QString profileId, QList<qint64> attIds) override;
    QCoro::Task<QList<MailAttachment>> downloadedAttachments(std::optional<QString> profileId) override;

private:
    MailDao &_dao;
};
