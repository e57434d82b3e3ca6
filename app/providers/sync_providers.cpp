#include "providers/sync_providers.h"

#include "core/db/app_database.h"
#include "core/db/daos/local_dao.h"
#include "data/repositories/email_repository.h"
#include "data/repositories/send_repository.h"
#include "instance/runtime_registry.h"
#include "instance/sync_engine.h"
#include "instance/sync_scheduler.h"
#include "platform/async/post.h"
#include "platform/async/task.h"
#include "providers/core_providers.h"
#include "providers/profile_providers.h"
#include "providers/provider_streams.h"
#include "providers/sync_scheduler_provider.h"

#include <functional>
#include <memory>

namespace {

// Snapshots computed one after another: each request gives exactly one snapshot, in request
// order, and two are never computed at the same time. A failing snapshot ends the stream with
// its error.
template<typename T>
class SerialSnapshots : public std::enable_shared_from_this<SerialSnapshots<T>> {
public:
    using Compute = std::function<QCoro::Task<T>()>;
    explicit SerialSnapshots(Compute compute) : _compute(std::move(compute)) {}

    Stream<AsyncValue<T>> stream() const { return _out.stream(); }

    void request()
    {
        if (_closed)
            return;
        ++_pending;
        if (!_running)
            startDetached(pump());
    }

    void close()
    {
        _closed = true;
        _out.close();
    }

private:
    QCoro::Task<void> pump()
    {
        auto self = this->shared_from_this();
        _running = true;
        while (_pending > 0 && !_closed) {
            --_pending;
            try {
                auto computing = _compute();
                T value = co_await computing;
                if (!_closed)
                    _out.add(AsyncValue<T>::data(std::move(value)));
            } catch (...) {
                if (!_closed)
                    _out.add(AsyncValue<T>::failure(std::current_exception()));
                close();
            }
        }
        _running = false;
    }

    Compute _compute;
    StreamController<AsyncValue<T>> _out;
    int _pending = 0;
    bool _running = false;
    bool _closed = false;
};

QCoro::Task<QList<SyncOverview>> overviewSnapshot(std::shared_ptr<AppDatabase> database,
                                                  std::shared_ptr<SyncScheduler> scheduler,
                                                  std::shared_ptr<RuntimeRegistry> registry, QList<Profile> candidates,
                                                  QHash<QString, int> counts)
{
    QList<SyncOverview> rows;
    for (const Profile &profile : candidates) {
        SyncOverview o;
        o.profileId = profile.id;
        o.displayName = profile.displayName();
        if (const auto engine = scheduler->engineFor(profile.id)) {
            o.syncing = engine->busy();
            o.stopped = engine->stopped();
            o.lastSuccessAt = engine->lastSuccessAt();
            o.nextRunAt = o.stopped ? std::nullopt : engine->nextRunAt();
            o.failures = engine->failures();
            o.lastError = engine->lastError();
        }
        o.needsSignIn = registry->needsLoginMessage(profile.id).has_value();
        auto reading = database->mailDao().syncState(profile.id, EmailRepository::aggregateScope(0));
        const auto state = co_await reading;
        o.cachedCount = counts.value(profile.id);
        o.missingCount = missingCountOf(state ? state->remoteTotal : 0, o.cachedCount);
        rows << o;
    }
    co_return rows;
}

} // namespace

PendingSend pendingSendOf(const QList<DbOutboxEntry> &entries)
{
    PendingSend result;
    for (const auto &entry : entries) {
        if (entry.status != QLatin1String("pending"))
            continue;
        ++result.count;
        if (entry.scheduledAt && (!result.nextAt || *entry.scheduledAt < *result.nextAt))
            result.nextAt = entry.scheduledAt;
    }
    return result;
}

std::optional<qint64> SyncOverview::secondsToNextRun(const QDateTime &now) const
{
    if (!nextRunAt)
        return std::nullopt;
    return std::max<qint64>(0, now.msecsTo(*nextRunAt) / 1000);
}

std::optional<int> missingCountOf(qint64 remoteTotal, int cachedCount)
{
    if (remoteTotal <= 0)
        return std::nullopt;
    return int(std::clamp<qint64>(remoteTotal - cachedCount, 0, remoteTotal));
}

size_t qHash(const AttachmentStatsQuery &query, size_t seed) noexcept
{
    return qHashMulti(seed, query.profileId, qHashRange(query.emailIds.begin(), query.emailIds.end()));
}

const StreamProvider<QList<SyncOverview>> syncOverviewProvider{
    "syncOverviewProvider", [](Ref &ref) -> Stream<AsyncValue<QList<SyncOverview>>> {
        auto scheduler = ref.watch(syncSchedulerProvider);
        const auto candidates = ref.watch(syncCandidatesProvider);
        if (candidates.isEmpty())
            return startingWith(ref, AsyncValue<QList<SyncOverview>>::data({}));
        auto database = ref.watch(databaseProvider);
        auto registry = ref.watch(runtimeRegistryProvider);
        auto counts = std::make_shared<QHash<QString, int>>();
        auto snapshots = std::make_shared<SerialSnapshots<QList<SyncOverview>>>(
            [database, scheduler, registry, candidates, counts] {
                return overviewSnapshot(database, scheduler, registry, candidates, *counts);
            });
        std::weak_ptr<SerialSnapshots<QList<SyncOverview>>> weak = snapshots;
        auto countSub = std::make_shared<Subscription>(
            database->mailDao().watchReceiveCountByProfile().listen([weak, counts](const QHash<QString, int> &map) {
                *counts = map;
                if (auto s = weak.lock())
                    s->request();
            }));
        auto pulseSub = std::make_shared<Subscription>(scheduler->pulses().listen([weak](const int &) {
            if (auto s = weak.lock())
                s->request();
        }));
        ref.onDispose([snapshots, countSub, pulseSub] {
            countSub->cancel();
            pulseSub->cancel();
            snapshots->close();
        });
        // The first snapshot once the provider listens.
        postToMain([weak] {
            if (auto s = weak.lock())
                s->request();
        });
        return snapshots->stream();
    }};

const StreamProviderFamily<QSet<MailRef>, QString> inFlightByProfileProvider{
    "inFlightByProfileProvider", [](Ref &ref, const QString &profileId) {
        const auto engine = ref.watch(syncSchedulerProvider)->engineFor(profileId);
        if (!engine)
            return startingWith(ref, QSet<MailRef>());
        return startingWith(ref, engine->inFlight(), std::optional(engine->inFlightChanges()));
    }};

namespace {

// The cached count of a single-mailbox list beside the server total stored with its sync state,
// measured again whenever that state changes; `shape` turns the pair into the provider's value.
template<typename T>
Stream<AsyncValue<std::optional<T>>> cacheCountStream(Ref &ref, const MailListQuery &query,
                                                     std::function<T(const MailboxCacheCount &)> shape)
{
    using Value = AsyncValue<std::optional<T>>;
    if (!query.singleMailbox() || query.folder == MailFolder::starred || query.unreadOnly)
        return startingWith(ref, Value::data(std::nullopt));
    auto database = ref.watch(databaseProvider);
    const MailboxFilter box = query.boxes.first();
    const int type = query.apiType();
    const bool allReceive = box.accountId == 0;
    auto latest = std::make_shared<std::optional<DbSyncState>>();
    auto snapshots = std::make_shared<SerialSnapshots<std::optional<T>>>(
        [database, box, type, allReceive, latest, shape]() -> QCoro::Task<std::optional<T>> {
            const auto state = *latest;
            if (!state || !state->remoteTotalAt)
                co_return std::nullopt;
            auto counting = database->mailDao().countMailbox(box.profileId, box.accountId, allReceive, type);
            const int cached = co_await counting;
            std::optional<T> value = shape(MailboxCacheCount{cached, std::max<qint64>(state->remoteTotal, 0)});
            co_return value;
        });
    std::weak_ptr<SerialSnapshots<std::optional<T>>> weak = snapshots;
    auto sub = std::make_shared<Subscription>(
        database->mailDao()
            .watchSyncState(box.profileId, EmailRepository::scopeOf(box.accountId, allReceive, type))
            .listen([weak, latest](const std::optional<DbSyncState> &state) {
                *latest = state;
                if (auto s = weak.lock())
                    s->request();
            }));
    ref.onDispose([snapshots, sub] {
        sub->cancel();
        snapshots->close();
    });
    return snapshots->stream();
}

} // namespace

const StreamProviderFamily<std::optional<int>, MailListQuery> unsyncedPlaceholderProvider{
    "unsyncedPlaceholderProvider", [](Ref &ref, const MailListQuery &query) {
        return cacheCountStream<int>(ref, query, [](const MailboxCacheCount &count) {
            return int(std::clamp<qint64>(count.server - count.cached, 0, count.server));
        });
    }};

const StreamProviderFamily<std::optional<MailboxCacheCount>, MailListQuery> mailboxCacheCountProvider{
    "mailboxCacheCountProvider", [](Ref &ref, const MailListQuery &query) {
        return cacheCountStream<MailboxCacheCount>(ref, query, [](const MailboxCacheCount &count) { return count; });
    }};

const StreamProvider<QHash<QString, int>> unreadByProfileProvider{
    "unreadByProfileProvider",
    [](Ref &ref) { return ref.watch(databaseProvider)->mailDao().watchUnreadByProfile(); }};

const Provider<int> totalUnreadProvider{"totalUnreadProvider", [](Ref &ref) {
    int total = 0;
    for (int n : ref.watch(unreadByProfileProvider).valueOr({}))
        total += n;
    return total;
}};

const ProviderFamily<int, QString> profileUnreadProvider{
    "profileUnreadProvider",
    [](Ref &ref, const QString &id) { return ref.watch(unreadByProfileProvider).valueOr({}).value(id, 0); }};

const StreamProvider<QList<DbOutboxEntry>> outboxProvider{
    "outboxProvider", [](Ref &ref) { return ref.watch(sendRepositoryProvider)->watchOutbox(); }};

const Provider<QHash<qint64, QString>> outboxUnrecordedProvider{
    "outboxUnrecordedProvider", [](Ref &ref) {
        const std::shared_ptr<SendRepository> repository = ref.watch(sendRepositoryProvider);
        if (!repository)
            return QHash<qint64, QString>();
        const Ref self = ref;
        const auto connection = QObject::connect(repository.get(), &SendRepository::unrecordedChanged, repository.get(),
                                                 [self] { self.invalidateSelf(); });
        ref.onDispose([connection] { QObject::disconnect(connection); });
        return repository->unrecordedReasons();
    }};

const Provider<PendingSend> sendQueueProvider{
    "sendQueueProvider", [](Ref &ref) { return pendingSendOf(ref.watch(outboxProvider).valueOr({})); }};

const Provider<int> outboxCountProvider{
    "outboxCountProvider", [](Ref &ref) { return int(ref.watch(outboxProvider).valueOr({}).size()); }};

const Provider<int> outboxPendingCountProvider{"outboxPendingCountProvider",
                                               [](Ref &ref) { return ref.watch(outboxCountProvider); }};

const Provider<int> draftCountProvider{"draftCountProvider", [](Ref &ref) {
    return int(ref.watch(draftsProvider(std::nullopt)).valueOr({}).size());
}};

const StreamProviderFamily<QHash<qint64, AttachmentStats>, AttachmentStatsQuery> syncAttachmentStatsProvider{
    "syncAttachmentStatsProvider",
    [](Ref &ref, const AttachmentStatsQuery &query) {
        if (query.emailIds.isEmpty())
            return startingWith(ref, QHash<qint64, AttachmentStats>());
        return ref.watch(databaseProvider)->mailDao().watchAttachmentStats(query.profileId, query.emailIds);
    },
    ReleaseWhenUnwatched{}};

QList<SyncItem> pendingItemsOf(const QList<MailRow> &missingBody, const QList<MailRow> &missingAttachments,
                               const QSet<MailRef> &inFlight)
{
    QList<MailRow> rows;
    QHash<MailRef, int> at;
    for (const auto *list : {&missingBody, &missingAttachments}) {
        for (const auto &row : *list) {
            const MailRef ref{row.profileId, row.emailId};
            if (const auto it = at.constFind(ref); it != at.constEnd()) {
                rows[*it] = row; // first position, last row
            } else {
                at.insert(ref, int(rows.size()));
                rows << row;
            }
        }
    }
    QList<SyncItem> items;
    for (const auto &row : rows) {
        SyncItem item;
        item.row = row;
        if (inFlight.contains(item.ref()))
            item.stage = SyncStage::syncing;
        else
            item.stage = row.hasFullBody ? SyncStage::synced : SyncStage::pendingBody;
        items << item;
    }
    return items;
}

const StreamProviderFamily<QList<SyncItem>, QString> syncPendingProvider{
    "syncPendingProvider", [](Ref &ref, const QString &profileId) {
        struct Held {
            QList<MailRow> missingBody;
            QList<MailRow> missingAttachments;
            QSet<MailRef> inFlight;
        };
        auto held = std::make_shared<Held>();
        auto controller = std::make_shared<StreamController<QList<SyncItem>>>();
        std::weak_ptr<StreamController<QList<SyncItem>>> weak = controller;
        auto snapshot = [held, weak] {
            if (auto c = weak.lock())
                c->add(pendingItemsOf(held->missingBody, held->missingAttachments, held->inFlight));
        };
        postToMain(snapshot); // an empty list at once
        auto &dao = ref.watch(databaseProvider)->mailDao();
        auto bodies = std::make_shared<Subscription>(dao.watchMissingBody(profileId).listen(
            [held, snapshot](const QList<MailRow> &rows) {
                held->missingBody = rows;
                snapshot();
            }));
        auto files = std::make_shared<Subscription>(dao.watchMissingAttachments(profileId).listen(
            [held, snapshot](const QList<MailRow> &rows) {
                held->missingAttachments = rows;
                snapshot();
            }));
        ref.listen(inFlightByProfileProvider(profileId), [held, snapshot](const AsyncValue<QSet<MailRef>> &value) {
            if (value.hasValue() && !value.isLoading() && !value.hasError())
                held->inFlight = *value.valueOrNull();
            snapshot();
        });
        ref.onDispose([controller, bodies, files] {
            bodies->cancel();
            files->cancel();
            controller->close();
        });
        return controller->stream();
    }};

const StreamProviderFamily<QList<MailRow>, QString> syncedMailsProvider{
    "syncedMailsProvider",
    [](Ref &ref, const QString &profileId) { return ref.watch(databaseProvider)->mailDao().watchMailbox(profileId); }};

std::optional<SyncOverview> pickSyncOverview(const AsyncValue<QList<SyncOverview>> &overview, const QString &profileId)
{
    if (overview.isLoading() || !overview.hasValue())
        return std::nullopt;
    for (const auto &row : *overview.valueOrNull())
        if (row.profileId == profileId)
            return row;
    return std::nullopt;
}

bool showsUnreadBadge(const MailRow &row)
{
    return row.unread == 0 && row.type == 0;
}

// ---- drafts ----

const StreamProviderFamily<QList<DbDraft>, std::optional<QString>> draftsProvider{
    "draftsProvider", [](Ref &ref, const std::optional<QString> &profileId) {
        return ref.watch(databaseProvider)->localDao().watchDrafts(profileId);
    }};

const StreamProvider<QList<DbDraft>> openDraftsProvider{
    "openDraftsProvider", [](Ref &ref) { return ref.watch(databaseProvider)->localDao().watchOpenDrafts(); }};

const Provider<QSet<qint64>> openDraftIdsProvider{"openDraftIdsProvider", [](Ref &ref) {
    QSet<qint64> ids;
    for (const DbDraft &draft : ref.watch(openDraftsProvider).valueOr({}))
        ids.insert(draft.id);
    return ids;
}};

qint64 ActiveComposeDraft::build(Ref &) { return 0; }

void ActiveComposeDraft::publish(qint64 draftId)
{
    if (!isDisposed() && draftId > 0 && draftId != state())
        setState(draftId);
}

void ActiveComposeDraft::clear(qint64 draftId)
{
    if (!isDisposed() && draftId == state() && draftId != 0)
        setState(0);
}

const NotifierProvider<ActiveComposeDraft> activeComposeDraftIdProvider{"activeComposeDraftIdProvider"};
