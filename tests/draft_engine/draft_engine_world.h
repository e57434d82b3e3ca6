/*
 * Replaces the draft database and the network service with in-memory doubles and puts a sync
 * engine between them, so a test can act as the user and as another device. A local save goes into
 * MemoryDraftStore and reaches the engine through watchAll; the engine pushes it to
 * MemoryDraftService, which answers by revision and appends accepted versions to the feed that
 * later pulls read. Both doubles record requests, and scripts, holds and failure counts change the
 * next answers. The engine and the service share one index in a temporary folder. EngineWorld
 * joins the parts with a fake clock and a sleep that only logs.
 */
#pragma once

#include "sync/draft_attachment_cache.h"
#include "sync/draft_sync_engine.h"
#include "sync/draft_sync_remote.h"
#include "sync/draft_sync_store.h"
#include "sync/draft_sync_transport.h"

#include "extension/draft_store.h"
#include "platform/async/clock.h"
#include "platform/async/completer.h"
#include "platform/async/stream.h"
#include "platform/async/wait.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QTemporaryDir>

#include <deque>
#include <functional>
#include <memory>

// The application's drafts in memory: local saves raise the revision like the core's database,
// deletions of synced drafts leave tombstones, and every change reaches watchAll.
class MemoryDraftStore final : public DraftStore {
public:
    QList<DraftProfileRef> refs;
    // Keyed by profile key and uid; a QMap, so values() comes out sorted by that pair whatever the
    // order of the saves.
    QMap<QPair<QString, QString>, DraftSnapshot> drafts;
    // A deletion waits here until clearTombstones names it or applyRemote receives the draft as
    // deleted.
    QList<DraftSnapshot> tombstones;
    StreamController<QList<DraftSnapshot>> changes;
    int applyFailures = 0; // the next n applyRemote calls fail
    int applyCalls = 0;

    void addProfile(const QString &profileId, const QString &key, const QString &email)
    {
        refs.append(DraftProfileRef{profileId, key, email, QStringLiteral("https://mail.example.com")});
    }

    // A local save: a new draft gets rev 1, an existing one its revision + 1.
    DraftSnapshot save(DraftSnapshot snapshot)
    {
        const auto id = qMakePair(snapshot.profileKey, snapshot.uid);
        snapshot.rev = drafts.contains(id) ? drafts.value(id).rev + 1 : 1;
        // A time set by the caller stays; otherwise a fixed one is used, so results do not depend
        // on the day of the run.
        if (!snapshot.updatedAt.isValid())
            snapshot.updatedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
        drafts.insert(id, snapshot);
        // Listeners get the whole list after a change, so a deletion shows only as a uid that is
        // no longer there.
        changes.add(drafts.values());
        return snapshot;
    }
    void removeLocally(const QString &key, const QString &uid)
    {
        const auto id = qMakePair(key, uid);
        // take removes the draft and hands it over, so the tombstone keeps its uid and profile.
        // The deletion is a revision of its own: a draft at revision 1 leaves a tombstone at 2.
        // The uid must exist, since take gives a default snapshot for an unknown one.
        DraftSnapshot tombstone = drafts.take(id);
        tombstone.rev += 1;
        tombstone.deleted = true;
        tombstones.append(tombstone);
        changes.add(drafts.values());
    }
    std::optional<DraftSnapshot> find(const QString &key, const QString &uid) const
    {
        const auto id = qMakePair(key, uid);
        return drafts.contains(id) ? std::optional<DraftSnapshot>(drafts.value(id)) : std::nullopt;
    }
    // Finds conflict copies, whose uids the engine makes up and a test cannot know beforehand.
    QList<DraftSnapshot> withSubjectPrefix(const QString &prefix) const
    {
        QList<DraftSnapshot> found;
        for (const DraftSnapshot &draft : drafts)
            if (draft.subject.startsWith(prefix))
                found.append(draft);
        return found;
    }

    QCoro::Task<QList<DraftSnapshot>> listAll() override { co_return drafts.values(); }
    Stream<QList<DraftSnapshot>> watchAll() override { return changes.stream(); }
    QCoro::Task<std::optional<DraftSnapshot>> byUid(QString profileKey, QString uid) override
    {
        std::optional<DraftSnapshot> found = find(profileKey, uid);
        co_return found;
    }
    QCoro::Task<std::optional<DraftSnapshot>> byLocalId(QString profileId, qint64 localDraftId) override
    {
        for (const DraftSnapshot &draft : drafts)
            if (draft.profileId == profileId && localIds.value(draft.uid) == localDraftId) {
                std::optional<DraftSnapshot> found = draft;
                co_return found;
            }
        co_return std::nullopt;
    }
    QCoro::Task<void> applyRemote(DraftSnapshot snapshot) override
    {
        // Counted before the failure check, so failing calls count too. The throw comes before the
        // lists are touched: a failed apply stores nothing and emits nothing.
        ++applyCalls;
        if (applyFailures > 0) {
            --applyFailures;
            throw std::runtime_error("disk full");
        }
        const auto id = qMakePair(snapshot.profileKey, snapshot.uid);
        if (snapshot.deleted) {
            drafts.remove(id);
            // A deletion from the service settles a local deletion of the same draft, so its
            // tombstone goes as well.
            tombstones.removeIf([&](const DraftSnapshot &t) { return t.profileKey == snapshot.profileKey && t.uid == snapshot.uid; });
        } else {
            // Unlike save, this keeps the revision the snapshot came with.
            drafts.insert(id, snapshot);
        }
        changes.add(drafts.values());
        co_return;
    }
    QCoro::Task<QList<DraftProfileRef>> profiles() override
    {
        // A copy: co_return moves from an lvalue.
        QList<DraftProfileRef> copy = refs;
        co_return copy;
    }
    QCoro::Task<std::optional<QString>> profileIdFor(QString profileKey) override
    {
        for (const DraftProfileRef &ref : refs)
            if (ref.profileKey == profileKey) {
                std::optional<QString> found = ref.profileId;
                co_return found;
            }
        co_return std::nullopt;
    }
    QCoro::Task<QList<DraftSnapshot>> listTombstones() override
    {
        QList<DraftSnapshot> copy = tombstones;
        co_return copy;
    }
    QCoro::Task<void> clearTombstones(QString profileKey, QStringList uids) override
    {
        tombstones.removeIf([&](const DraftSnapshot &t) { return t.profileKey == profileKey && uids.contains(t.uid); });
        co_return;
    }

    // Local draft ids by uid, for byLocalId. A uid without an entry reads as 0, so real ids should
    // not be 0.
    QHash<QString, qint64> localIds;
};

// The add-on's draft service in memory, with the service's rules: a push on the current
// revision is accepted (a creation when the service has none), on an older one it conflicts,
// an update of an unknown draft is missing. Every accepted change enters the profile's feed.
// Scripts replace answers one request at a time; holds keep a request on the wire.
class MemoryDraftService final : public tavrin::DraftSyncRemote {
public:
    using PushScript = std::function<tavrin::DraftPushResponse(const QList<tavrin::DraftPushItem> &)>;

    std::shared_ptr<tavrin::DraftSyncStore> index; // the device's index, as the attachment cache writes it
    QString folder;                                 // where downloads land
    // By profile key, then uid: the latest version of each draft. Deleted ones stay, because their
    // revision still decides how a push is answered.
    QHash<QString, QHash<QString, tavrin::DraftChangesItem>> current;
    // Versions in seq order per profile. Older versions of a draft stay, so a pull from the start
    // can meet the same uid more than once.
    QHash<QString, QList<tavrin::DraftChangesItem>> feed;
    // One counter for all profiles: seq rises within a profile's feed but may skip numbers.
    qint64 seq = 0;
    tavrin::DraftQuota quota{1024, 104'857'600, 0};
    QHash<QString, QByteArray> blobs;

    // One entry per request, in the order sent, refused requests included.
    QList<QList<tavrin::DraftPushItem>> pushes;
    QStringList changesAsked; // profile keys, one per request
    QList<qint64> changesSince;
    int stateCalls = 0;
    QStringList downloads; // keys
    QStringList uploads;   // names
    std::deque<PushScript> pushScript;
    std::deque<std::function<void()>> downloadScript; // may throw, one per download
    // While set, it answers the changes requests and the feed is not read.
    std::function<tavrin::DraftChangesPage(const QString &key, qint64 seq, const QString &uid)> pageScript;
    std::optional<Completer<bool>> holdPush;
    std::optional<Completer<bool>> holdDownload;
    std::optional<tavrin::DraftSyncException> refuseAll; // every request fails with it

    // The key depends on the bytes alone, so equal files share one blob whatever their names.
    static QString keyOf(const QByteArray &bytes)
    {
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    }

    // A change made by another device.
    tavrin::DraftChangesItem putRemote(const QString &profileKey, tavrin::DraftChangesItem item)
    {
        item.profileKey = profileKey;
        // The caller's rev, seq and profileKey are overwritten, so tests can pass zeros there. If
        // the service holds revision 1 the item becomes 2, and a push still based on 1 will
        // conflict.
        item.rev = current[profileKey].contains(item.uid) ? current[profileKey].value(item.uid).rev + 1 : 1;
        item.seq = ++seq;
        current[profileKey].insert(item.uid, item);
        feed[profileKey].append(item);
        return item;
    }
    tavrin::DraftAttachmentMeta putBlob(const QByteArray &bytes, const QString &name)
    {
        const QString key = keyOf(bytes);
        blobs.insert(key, bytes);
        return tavrin::DraftAttachmentMeta{key, name, QStringLiteral("application/octet-stream"), bytes.size()};
    }

    QCoro::Task<tavrin::DraftStateInfo> state() override
    {
        ++stateCalls;
        refuseIfAsked();
        co_return tavrin::DraftStateInfo{0, quota, 0};
    }
    QCoro::Task<tavrin::DraftChangesPage> changes(QString profileKey, qint64 sinceSeq, QString sinceUid) override
    {
        changesAsked.append(profileKey);
        changesSince.append(sinceSeq);
        refuseIfAsked();
        if (pageScript)
            co_return pageScript(profileKey, sinceSeq, sinceUid);
        tavrin::DraftChangesPage page;
        for (const tavrin::DraftChangesItem &item : feed.value(profileKey)) {
            // seq is unique here, so it is enough to find the start of a page; sinceUid is passed
            // only to pageScript.
            if (item.seq <= sinceSeq)
                continue;
            // hasMore is set only when a 101st change is waiting; a feed of exactly 100 fits one
            // page.
            if (page.items.size() == 100) {
                page.hasMore = true;
                break;
            }
            page.items.append(item);
        }
        if (!page.items.isEmpty())
            page.cursor = tavrin::DraftCursor{page.items.last().seq, page.items.last().uid};
        co_return page;
    }
    QCoro::Task<tavrin::DraftPushResponse> push(QList<tavrin::DraftPushItem> items, QString profileKey) override
    {
        // Recorded before the hold, so once pushes has grown a test knows that the request is on
        // the wire.
        pushes.append(items);
        if (holdPush) {
            // The future lives in this coroutine, so a test can reset holdPush right after
            // completing it.
            auto held = holdPush->future();
            co_await held;
        }
        refuseIfAsked();
        if (!pushScript.empty()) {
            PushScript script = pushScript.front();
            // Taken off the queue before it runs, so a script that throws is used up too. A
            // scripted answer leaves current and feed as they were.
            pushScript.pop_front();
            co_return script(items);
        }
        co_return answer(items, profileKey);
    }
    tavrin::DraftPushResponse answer(const QList<tavrin::DraftPushItem> &items, const QString &profileKey)
    {
        tavrin::DraftPushResponse response;
        response.quota = quota;
        for (const tavrin::DraftPushItem &item : items) {
            auto &drafts = current[profileKey];
            // An unknown draft with base 0 passes this check and, as held is then 0 too, the next
            // one: it is accepted as a creation.
            if (!drafts.contains(item.uid) && item.baseRev != 0) {
                response.missing.append(tavrin::DraftMissing{item.uid, 0});
                continue;
            }
            const qint64 held = drafts.contains(item.uid) ? drafts.value(item.uid).rev : 0;
            // With the service at 2 and a push based on 1, the answer is a conflict that carries
            // the service's whole version.
            if (held != item.baseRev) {
                const tavrin::DraftChangesItem &mine = drafts[item.uid];
                response.conflicts.append(tavrin::DraftConflict{item.uid, mine.rev, mine.updatedAt, mine.deleted, mine.subject,
                                                                mine.recipients, mine.body, mine.attachments});
                continue;
            }
            // The revision is the one the device sent; only seq is given out here.
            tavrin::DraftChangesItem stored{profileKey, item.uid, item.rev, ++seq, item.updatedAt, item.deleted,
                                            item.subject, item.recipients, item.body, item.attachments};
            drafts.insert(item.uid, stored);
            feed[profileKey].append(stored);
            response.accepted.append(tavrin::DraftAccepted{item.uid, item.rev, stored.seq});
        }
        return response;
    }
    QCoro::Task<tavrin::DraftAttachmentMeta> ensureUploaded(qint64 maxBytes, QString mime, QString name, QString path) override
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw tavrin::DraftAttachmentException(tavrin::DraftAttachmentFailure::notFound,
                                                   QStringLiteral("附件文件不存在或读不到：") + name, false);
        const QByteArray bytes = file.readAll();
        // A limit of 0 or less means no limit.
        if (maxBytes > 0 && bytes.size() > maxBytes)
            throw tavrin::DraftAttachmentException(tavrin::DraftAttachmentFailure::tooLarge,
                                                   QStringLiteral("附件超过单文件上限：") + name, false);
        refuseIfAsked();
        uploads.append(name);
        const QString key = keyOf(bytes);
        blobs.insert(key, bytes);
        // The index gets the device's own path, so a later ensureDownloaded for this key finds the
        // file and fetches nothing.
        index->recordAttachment(key, path, bytes.size(), mime, true, name);
        co_return tavrin::DraftAttachmentMeta{key, name, mime, bytes.size()};
    }
    QCoro::Task<QString> ensureDownloaded(qint64, QString mime, QString name, QString key, qint64) override
    {
        // A file already on the device is not recorded as a download and meets no hold or script.
        // If the record is there but the file is gone, it is fetched again.
        if (const auto known = index->attachment(key); known && QFile::exists(known->path)) {
            QString path = known->path;
            co_return path;
        }
        downloads.append(key);
        if (holdDownload) {
            auto held = holdDownload->future();
            co_await held;
        }
        if (!downloadScript.empty()) {
            auto script = downloadScript.front();
            downloadScript.pop_front();
            script();
        }
        if (!blobs.contains(key))
            throw tavrin::DraftAttachmentException(tavrin::DraftAttachmentFailure::notFound,
                                                   QStringLiteral("下载附件失败：") + name, false);
        QDir().mkpath(folder);
        // Named by key, so two attachments with the same name do not overwrite each other.
        const QString path = folder + QLatin1Char('/') + key;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write");
        file.write(blobs.value(key));
        // Closed first, so the bytes are written out before the index names the file.
        file.close();
        index->recordAttachment(key, path, blobs.value(key).size(), mime, true, name);
        co_return path;
    }

private:
    void refuseIfAsked()
    {
        if (refuseAll)
            throw *refuseAll;
    }
};

// One device: its drafts, its index in a temporary folder, the service and an engine over them.
struct EngineWorld {
    // Members are destroyed in reverse order, so the folder outlives the index kept in it and the
    // clock outlives the engine that points to it.
    QTemporaryDir dir;
    FakeClock clock;
    std::shared_ptr<MemoryDraftStore> drafts = std::make_shared<MemoryDraftStore>();
    std::shared_ptr<tavrin::DraftSyncStore> index;
    std::shared_ptr<MemoryDraftService> service = std::make_shared<MemoryDraftService>();
    std::shared_ptr<tavrin::DraftSyncEngine> engine;
    // The waits the engine asked for, in milliseconds and in order.
    QList<qint64> sleeps;

    static inline const QString kKey = QStringLiteral("k1");

    EngineWorld()
    {
        const QString folder = dir.path();
        index = std::make_shared<tavrin::DraftSyncStore>([folder]() -> QCoro::Task<QString> { co_return folder; });
        service->index = index;
        service->folder = dir.path() + QStringLiteral("/attachments");
        drafts->addProfile(QStringLiteral("p1"), kKey, QStringLiteral("mei@example.com"));
        engine = makeEngine();
    }
    ~EngineWorld()
    {
        // The engine is stopped before the index it works on is closed.
        syncWait(engine->dispose());
        syncWait(index->close());
    }

    std::shared_ptr<tavrin::DraftSyncEngine> makeEngine()
    {
        tavrin::DraftSyncEngine::Options options;
        options.drafts = drafts;
        options.remote = service;
        options.index = index;
        options.clock = &clock;
        // The wait is logged and returns at once, so retries cost no real time. The engine keeps
        // pointers to sleeps and clock, so this object must stay in place while the engine lives.
        QList<qint64> *log = &sleeps;
        options.sleep = [log](qint64 ms) -> QCoro::Task<void> {
            log->append(ms);
            co_return;
        };
        return std::make_shared<tavrin::DraftSyncEngine>(std::move(options));
    }

    DraftSnapshot saveLocal(const QString &uid, const QString &subject, const QString &content = QStringLiteral("body"),
                            QStringList attachments = {})
    {
        // rev is left to save, which counts it. Profile and recipient are fixed, so drafts differ
        // only by the arguments.
        DraftSnapshot snapshot;
        snapshot.profileId = QStringLiteral("p1");
        snapshot.accountEmail = QStringLiteral("mei@example.com");
        snapshot.profileKey = kKey;
        snapshot.uid = uid;
        snapshot.subject = subject;
        snapshot.recipients = {QStringLiteral("li@example.com")};
        snapshot.content = content;
        snapshot.attachmentPaths = attachments;
        return drafts->save(snapshot);
    }
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        // Kept apart from the attachments folder, so a path shows whether a file is the user's own
        // or a download. The bytes are written out when file is destroyed on return.
        const QString path = dir.path() + QStringLiteral("/own/") + name;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    }
    const tavrin::DraftSyncStatus &status() const { return engine->currentStatus(); }
    // Tests that dereference the result must first let the engine note the draft, through start or
    // drainEvents.
    std::optional<tavrin::DraftSyncEntry> entry(const QString &uid) { return index->entry(kKey, uid); }
};
