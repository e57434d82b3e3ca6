/*
 * Forwards attachment-record calls unchanged to the mail DAO, keeping no state or rules of its own
 * here.
 */
#include "data/repositories/mail_dao_attachment_records.h"

#include "core/db/daos/mail_dao.h"

QCoro::Task<void> MailDaoAttachmentRecords::markAttachmentDownloaded(QString profileId, qint64 attId, QString localPath)
{
    // Returns the DAO's task directly instead of awaiting it, so this adds no coroutine frame, and
    // results and errors come straight from the DAO.
    return _dao.markAttachmentDownloaded(std::move(profileId), attId, std::move(localPath));
}

QCoro::Task<void> MailDaoAttachmentRecords::clearAttachmentLocal(QString profileId, qint64 attId)
{
    return _dao.clearAttachmentLocal(std::move(profileId), attId);
}

QCoro::Task<void> MailDaoAttachmentRecords::forgetLocalPaths(QString profileId, QList<qint64> attIds)
{
    return _dao.forgetLocalPaths(std::move(profileId), std::move(attIds));
}

QCoro::Task<QList<MailAttachment>> MailDaoAttachmentRecords::downloadedAttachments(std::optional<QString> profileId)
{
    return _dao.downloadedAttachments(std::move(profileId));
}
