/*
 * Joins a transport and an attachment cache behind the single remote interface that draft sync
 * talks to. State, change pages and pushes go to the transport, while file uploads and downloads
 * go to the cache. The default factory hands the same transport to both the cache and the remote,
 * so the two routes share one instance.
 */
#include "draft_sync_remote.h"

#include "sync/draft_attachment_cache.h"
#include "sync/draft_sync_transport.h"

#include "account/device_identity_store.h"

namespace tavrin {

namespace {

class TransportRemote final : public DraftSyncRemote {
public:
    TransportRemote(std::shared_ptr<DraftSyncTransport> transport, std::shared_ptr<DraftAttachmentCache> cache)
        : _transport(std::move(transport)), _cache(std::move(cache))
    {
    }

    // None of these overrides is a coroutine: each returns the callee's task directly, so that
    // task does not itself keep this object alive.
    QCoro::Task<DraftStateInfo> state() override { return _transport->state(); }
    QCoro::Task<DraftChangesPage> changes(QString profileKey, qint64 sinceSeq, QString sinceUid) override
    {
        return _transport->changes(std::move(profileKey), sinceSeq, std::move(sinceUid));
    }
    QCoro::Task<DraftPushResponse> push(QList<DraftPushItem> items, QString profileKey) override
    {
        return _transport->push(std::move(items), std::move(profileKey));
    }
    QCoro::Task<DraftAttachmentMeta> ensureUploaded(qint64 maxBytes, QString mime, QString name, QString path) override
    {
        return _cache->ensureUploaded(maxBytes, std::move(mime), std::move(name), std::move(path));
    }
    QCoro::Task<QString> ensureDownloaded(qint64 maxBytes, QString mime, QString name, QString key,
                                          qint64 expectedSize) override
    {
        return _cache->ensureDownloaded(maxBytes, std::move(mime), std::move(name), std::move(key), expectedSize);
    }

private:
    std::shared_ptr<DraftSyncTransport> _transport;
    std::shared_ptr<DraftAttachmentCache> _cache;
};

} // namespace

// Both pointers must be non-null, since they are stored unchecked and dereferenced by the
// forwarding methods.
std::shared_ptr<DraftSyncRemote> draftSyncRemoteOver(std::shared_ptr<DraftSyncTransport> transport,
                                                     std::shared_ptr<DraftAttachmentCache> cache)
{
    return std::make_shared<TransportRemote>(std::move(transport), std::move(cache));
}

std::shared_ptr<DraftSyncRemote> defaultDraftSyncRemote(const AddonServiceConfig &config, std::shared_ptr<DraftSyncStore> store,
                                                        Clock *clock)
{
    DraftSyncTransport::Options options;
    options.config = config;
    // The raw pointer is passed on as given, null included; no ownership is taken here.
    options.clock = clock;
    auto transport = std::make_shared<DraftSyncTransport>(std::move(options));
    // The transport is copied here because the next line still needs it; moving it would leave the
    // remote with a null transport.
    auto cache = std::make_shared<DraftAttachmentCache>(transport, std::move(store));
    return draftSyncRemoteOver(std::move(transport), std::move(cache));
}

} // namespace tavrin
