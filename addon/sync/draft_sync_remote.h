#pragma once

#include "addon_service_config.h"
#include "sync/draft_wire.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <memory>

class Clock;

namespace tavrin {

class DraftAttachmentCache;
class DraftSyncStore;
class DraftSyncTransport;

// What the draft sync engine asks of the add-on's service: the three draft requests and the
// two attachment transfers. Failures are the transport's DraftSyncException and the cache's
// DraftAttachmentException. The product serves it with the signed transport and the attachment
// cache (draftSyncRemoteOver); tests give scripted answers.
class DraftSyncRemote {
public:
    virtual ~DraftSyncRemote() = default;

    virtual QCoro::Task<DraftStateInfo> state() = 0;
    virtual QCoro::Task<DraftChangesPage> changes(QString profileKey, qint64 sinceSeq, QString sinceUid) = 0;
    virtual QCoro::Task<DraftPushResponse> push(QList<DraftPushItem> items, QString profileKey) = 0;
    // The meta of a local file whose content the service holds (uploaded when needed).
    virtual QCoro::Task<DraftAttachmentMeta> ensureUploaded(qint64 maxBytes, QString mime, QString name, QString path) = 0;
    // The local path of a file holding exactly the content of `key`.
    virtual QCoro::Task<QString> ensureDownloaded(qint64 maxBytes, QString mime, QString name, QString key,
                                                  qint64 expectedSize) = 0;
};

// The service through `transport`, attachments through `cache`.
std::shared_ptr<DraftSyncRemote> draftSyncRemoteOver(std::shared_ptr<DraftSyncTransport> transport,
                                                     std::shared_ptr<DraftAttachmentCache> cache);
// The product's service at `config`: a transport signed with this device's identity and an
// attachment cache over `store`.
std::shared_ptr<DraftSyncRemote> defaultDraftSyncRemote(const AddonServiceConfig &config, std::shared_ptr<DraftSyncStore> store,
                                                        Clock *clock);

} // namespace tavrin
