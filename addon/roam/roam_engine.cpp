/*
 * Keeps one account's settings in step with the service. A pass checks the key epoch, pulls and
 * decrypts the remote items, collects the local ones, merges both against the last agreed base,
 * then applies, pushes and records the result. Startup, setting changes, app resume and retries
 * all lead to syncNow, which joins a running pass and does not start a second one. The flags
 * _disposed, _halted, _rotating and _autoSync decide whether a trigger gets that far. The engine
 * can be deleted while a coroutine is suspended, so QPointer guards are tested after awaits before
 * members are used. Failures of a pass end as a published status.
 */
#include "roam/roam_engine.h"

#include "error_type.h"
#include "roam/roam_crypto.h"
#include "roam/roam_store.h"

#include "extension/roam_config.h"
#include "platform/async/clock.h"
#include "platform/async/completer.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"

#include <QJsonObject>
#include <QPointer>

namespace tavrin {

namespace {


// Rethrowing is the way to learn the type behind an exception_ptr. The match is copied out so that
// it outlives the catch block; `out` stays untouched when the result is false.
bool isRoamException(std::exception_ptr error, std::optional<RoamException> &out)
{
    try {
        std::rethrow_exception(error);
    } catch (const RoamException &e) {
        out = e;
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

// Fills in the callbacks that are later called without a test: by default all groups take part and
// no pull is pending. `keys` gets no default and is dereferenced as it is, so the owner must
// supply it; a missing clock or host is dealt with where it is used.
RoamEngine::RoamEngine(Options options, QObject *parent) : QObject(parent), _options(std::move(options))
{
    if (!_options.random)
        _options.random = &secureRandomBytes;
    if (!_options.groupEnabled)
        _options.groupEnabled = [](const QString &) { return true; };
    if (!_options.markPendingPull)
        _options.markPendingPull = [] {};
    if (!_options.consumePendingPull)
        _options.consumePendingPull = [] { return false; };
}

RoamEngine::~RoamEngine() = default;

Clock &RoamEngine::clock() const
{
    return _options.clock ? *_options.clock : Clock::system();
}

qint64 RoamEngine::nowMs() const
{
    return clock().nowMs();
}

void RoamEngine::publish(RoamSyncStatus status)
{
    // After disposal the last status stays in place and no signal goes out, even if a suspended
    // pass still tries to report.
    if (_disposed)
        return;
    _status = std::move(status);
    emit statusChanged();
}

void RoamEngine::fail(RoamPhase phase, const QString &message, std::optional<RoamFailure> failure)
{
    if (_disposed)
        return;
    RoamSyncStatus::Changes changes;
    changes.phase = phase;
    changes.errorMessage = message;
    changes.error = failure;
    publish(_status.copyWith(changes));
}

// Sorts a service failure by what can follow. Network and rate-limit trouble is the one group that
// schedules a retry; the cases that call halt() need something other than another attempt; an
// epoch conflict does neither and asks the user to sync again.
void RoamEngine::failFromException(const RoamException &error)
{
    switch (error.failure()) {
    case RoamFailure::network:
    case RoamFailure::rateLimited:
        fail(RoamPhase::offline, error.message(), error.failure());
        scheduleRetry();
        return;
    case RoamFailure::auth:
        halt();
        fail(RoamPhase::authFailed, error.message(), error.failure());
        // Emitted after the status, so a listener already finds authFailed. The second look at
        // _disposed is needed because fail() emits a signal, and a slot may have disposed the
        // engine.
        if (error.refusedByService() && !_disposed)
            emit deviceRefused();
        return;
    case RoamFailure::quotaExceeded:
        halt();
        fail(RoamPhase::quotaExceeded, error.message(), error.failure());
        return;
    case RoamFailure::epochConflict:
        fail(RoamPhase::error, QStringLiteral("密钥版本冲突，请再同步一次"), error.failure());
        return;
    case RoamFailure::recoveryExists:
        halt();
        fail(RoamPhase::cloudHasConfig, error.message(), error.failure());
        return;
    case RoamFailure::unsupportedVersion:
        halt();
        fail(RoamPhase::versionUnsupported, error.message(), error.failure());
        return;
    default:
        fail(RoamPhase::error, error.message(), error.failure());
    }
}

// Has to follow each load of _keys, as in start and passBody, so that the store works with the
// same keys. An empty array stands for "no old data key".
void RoamEngine::setDataKeys()
{
    store().setDataKeys(_keys.dek, _oldDek.value_or(QByteArray()));
}

// ---- lifecycle ------------------------------------------------------------------------------

QCoro::Task<void> RoamEngine::start(bool autoSync)
{
    if (_started || _disposed)
        co_return;
    QPointer<RoamEngine> self(this);
    // Set before the first await, so that a second call during the opening returns at once. The
    // handler below takes it back, which lets a failed start be repeated.
    _started = true;
    _autoSync = autoSync;
    try {
        auto opening = store().open();
        co_await std::move(opening);
        if (!self || _disposed)
            co_return;
        auto loading = _options.keys->load(_options.accountId);
        _keys = co_await std::move(loading);
        if (!self || _disposed)
            co_return;
        // The store gets its keys before anything reads rows from it.
        setDataKeys();
        _epoch = store().metaInt(RoamStore::kEpoch);
        // Listening begins before the first pass, so a setting changed while that pass runs is
        // noticed. A host that is not there yet means no subscription, not an error.
        if (auto host = _options.host ? _options.host() : nullptr) {
            _hostSubscription = host->changes().listen([self](const RoamConfigChange &) {
                if (self)
                    self->onCoreChanged();
            });
        }
        // Must finish before the first sync, because passBody refuses to run while
        // _pendingRotation is set.
        auto restoring = restoreStagedRotation();
        co_await std::move(restoring);
        if (!self || _disposed)
            co_return;
        if (_autoSync) {
            auto syncing = syncNow();
            co_await std::move(syncing);
        } else {
            // Without automatic sync, store and keys are ready, but a pass starts only on a direct
            // syncNow call.
            halt();
        }
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        DebugLog::write(QStringLiteral("配置漫游启动失败（%1）").arg(typeOf(error)));
        _started = false;
        fail(RoamPhase::error, QStringLiteral("配置漫游启动失败（%1）").arg(typeOf(error)));
    }
}

// Compares a rotation staged on this device with the service's keyring. A match is kept in
// _pendingRotation and announced through the status; the new keys are not put to use here. An
// unreadable keyring only postpones the check, so being offline does not stop the start.
QCoro::Task<void> RoamEngine::restoreStagedRotation()
{
    QPointer<RoamEngine> self(this);
    RoamKeyring ring;
    try {
        auto reading = transport().keyring();
        ring = co_await std::move(reading);
    } catch (const RoamException &error) {
        DebugLog::write(QStringLiteral("配置漫游：启动时读不到钥匙圈，暂存的轮换留待下次检查（%1）").arg(roamFailureName(error.failure())));
        co_return;
    }
    if (!self)
        co_return;
    auto restoring = _options.keys->restoreStagedRotation(_options.accountId, ring);
    const std::optional<RoamRotation> staged = co_await std::move(restoring);
    if (!self || !staged)
        co_return;
    DebugLog::write(QStringLiteral("配置漫游：找到服务端已接受、本机还没保存的轮换密钥，等待重试保存"));
    _pendingRotation = staged;
    RoamSyncStatus::Changes changes;
    changes.rotationNeedsCommit = true;
    publish(_status.copyWith(changes));
}

// The order matters: the flag first, so resumed code stops at its next check; then the timers;
// then the wait for a running pass; and the store last, so that the pass does not meet a closed
// store. Code the pass itself is waiting for must not await this, or both wait forever.
QCoro::Task<void> RoamEngine::dispose()
{
    if (_disposed)
        co_return;
    QPointer<RoamEngine> self(this);
    _disposed = true;
    _started = false;
    // A retry callback that still fires sees another generation number and does nothing.
    ++_retryGeneration;
    _retryTimer.cancel();
    _debounce.cancel();
    _hostSubscription.cancel();
    // The local copy keeps the flight alive, since runPass resets _running before it completes
    // `done`.
    if (auto running = _running) {
        auto waiting = running->done.future();
        co_await std::move(waiting);
    }
    if (!self)
        co_return;
    try {
        auto closing = store().close();
        co_await std::move(closing);
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("配置漫游缓存关闭失败（%1）").arg(typeOf(error)));
    }
}

// ---- scheduling -----------------------------------------------------------------------------

void RoamEngine::scheduleSync()
{
    if (!_autoSync)
        return;
    QPointer<RoamEngine> self(this);
    _debounce = clock().schedule(kDebounceMs, [self] {
        if (!self)
            return;
        self->_debounce = Subscription();
        // The flags are tested again because they may have changed during the kDebounceMs wait.
        if (self->_autoSync && !self->_halted && !self->_disposed)
            startDetached(self->syncNow());
    });
}

void RoamEngine::scheduleRetry()
{
    // Also keeps the index into kRetryDelaysMs in range. The first failure uses entry 0, the
    // second entry 1, and after kMaxRetries the engine stops retrying by itself until a completed
    // pass sets the counter back to 0.
    if (_disposed || _halted || !_autoSync || _retryAttempt >= kMaxRetries)
        return;
    const qint64 delay = kRetryDelaysMs[_retryAttempt];
    ++_retryAttempt;
    // Only the newest retry may run: scheduling again raises the number and makes earlier
    // callbacks stale.
    const quint64 generation = ++_retryGeneration;
    QPointer<RoamEngine> self(this);
    _retryTimer = clock().schedule(delay, [self, generation] {
        if (self && self->_started && !self->_disposed && self->_retryGeneration == generation)
            startDetached(self->syncNow());
    });
}

// Allows one pass at a time: callers that arrive during a pass wait for that pass. During a key
// rotation the wish is just noted in _syncRequested, and the call returns without having synced.
QCoro::Task<void> RoamEngine::syncNow()
{
    if (_disposed)
        co_return;
    if (_rotating) {
        _syncRequested = true;
        co_return;
    }
    std::shared_ptr<RoamPassFlight> flight = _running;
    if (!flight) {
        flight = std::make_shared<RoamPassFlight>();
        // Stored before runPass starts, which may run a good way before it first suspends and
        // compares _running with its own flight.
        _running = flight;
        startDetached(runPass(flight));
    }
    auto waiting = flight->done.future();
    co_await std::move(waiting);
}

QCoro::Task<void> RoamEngine::runPass(std::shared_ptr<RoamPassFlight> flight)
{
    QPointer<RoamEngine> self(this);
    auto passing = syncOnce();
    co_await std::move(passing);
    // Cleared before the waiters are released, so one that calls syncNow again gets a new pass and
    // not the finished one.
    if (self && _running == flight)
        _running.reset();
    // Reached after a failed pass and after the engine's deletion too. The flight is held by value
    // here, so dispose and other waiters are still released.
    flight->done.complete(true);
}

QCoro::Task<void> RoamEngine::onConfigChanged()
{
    if (!_started || _disposed || !_autoSync)
        co_return;
    // The marker is written before the _halted test, so a halted engine still leaves a note for
    // onAppResumed to find. If writing fails, the sync is scheduled all the same.
    try {
        _options.markPendingPull();
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("配置漫游待拉标记写入失败（%1）").arg(typeOf(error)));
    }
    if (_halted)
        co_return;
    if (_rotating)
        _syncRequested = true;
    else
        scheduleSync();
}

void RoamEngine::onCoreChanged()
{
    if (!_started || _disposed || _halted || !_autoSync)
        return;
    if (_rotating) {
        _syncRequested = true;
        return;
    }
    // Changes reported while _applying is set do not schedule a pass; otherwise settings written
    // by a pass could trigger the next one.
    if (!_applying)
        scheduleSync();
}

QCoro::Task<void> RoamEngine::onAppResumed()
{
    if (!_started || _disposed || _halted || !_autoSync)
        co_return;
    if (_rotating) {
        _syncRequested = true;
        co_return;
    }
    // The marker is consumed after the checks above, so a halted or rotating engine leaves it for
    // a later resume.
    bool pending = false;
    try {
        pending = _options.consumePendingPull();
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("配置漫游待拉标记读取失败（%1）").arg(typeOf(error)));
    }
    // Skips the sync only if no change is pending and the last completed pass is younger than
    // kResumeGapMs. Before the first completed pass _lastSyncMs is empty, so the sync goes ahead.
    if (!pending && _lastSyncMs && nowMs() - *_lastSyncMs < kResumeGapMs)
        co_return;
    auto syncing = syncNow();
    co_await std::move(syncing);
}

// ---- the pass -------------------------------------------------------------------------------

QCoro::Task<void> RoamEngine::syncOnce()
{
    if (_disposed)
        co_return;
    QPointer<RoamEngine> self(this);
    // Each pass starts unhalted, which is how a sync asked for by hand gets the engine going
    // again; a failure that still stands halts it anew.
    _halted = false;
    RoamSyncStatus::Changes syncing;
    syncing.phase = RoamPhase::syncing;
    syncing.clearError = true;
    publish(_status.copyWith(syncing));
    // The exception is kept and handled after the try block, once `self` has shown that there is
    // still an engine to report on.
    std::exception_ptr failure;
    try {
        auto body = passBody();
        co_await std::move(body);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !failure)
        co_return;
    std::optional<RoamException> roam;
    if (isRoamException(failure, roam)) {
        failFromException(*roam);
        co_return;
    }
    const QString type = typeOf(failure);
    DebugLog::write(QStringLiteral("配置漫游同步失败（%1）").arg(type));
    fail(RoamPhase::error, QStringLiteral("同步失败（%1）").arg(type));
}

QCoro::Task<void> RoamEngine::passBody()
{
    QPointer<RoamEngine> self(this);
    // `self` must be tested first, since _disposed is a member and cannot be read once the engine
    // is gone.
    const auto gone = [&] { return !self || _disposed; };
    // The service already uses keys that this device has not saved, so a pass with the old ones
    // has to wait until they are.
    if (_pendingRotation) {
        halt();
        fail(RoamPhase::error, QStringLiteral("上次轮换的密钥还没保存到本机，请先重试保存轮换密钥"), RoamFailure::server);
        co_return;
    }
    auto stating = transport().state();
    const RoamStateInfo state = co_await std::move(stating);
    if (gone())
        co_return;
    const std::optional<qint64> recorded = localRecordedEpoch();
    // With 3 recorded here and 4 at the service, the keys were changed elsewhere, and the pass
    // stops before the pull. Equal numbers, or no record at all, let it go on.
    if (recorded && *recorded < state.epoch) {
        halt();
        fail(RoamPhase::error, QStringLiteral("密钥代次已变，请重新配对或用恢复码恢复"), RoamFailure::keyEpochChanged);
        co_return;
    }
    _epoch = state.epoch;
    // Keys may have been stored since the start, so they are loaded once more before the device is
    // reported as locked. That state does not halt the engine, and a later pass looks again.
    if (!_keys.unlocked()) {
        auto loading = _options.keys->load(_options.accountId);
        _keys = co_await std::move(loading);
        if (gone())
            co_return;
        setDataKeys();
        if (!_keys.unlocked()) {
            fail(RoamPhase::locked, QStringLiteral("本机还没有配置密钥，请先开启或恢复"));
            co_return;
        }
    }
    // A copy, so the whole pass works with one key even if _keys changes while it is suspended.
    const QByteArray dek = _keys.dek;
    auto resuming = resumeIncompleteRotation(dek);
    co_await std::move(resuming);
    if (gone())
        co_return;
    auto pulling = pullDecrypted(dek);
    const Pulled pulled = co_await std::move(pulling);
    if (gone())
        co_return;
    // Read once and given to both collectLocal and loadBase, so both judge by the same rows.
    const std::map<QString, RoamBaseRow> baseRows = store().allBase();
    auto collecting = collectLocal(pulled, baseRows);
    const RoamItemMap local = co_await std::move(collecting);
    if (gone())
        co_return;
    const RoamItemMap base = loadBase(dek, baseRows);
    // skippedKeys lets the merge tell an item that the service holds but that would not open from
    // one that is really absent.
    const RoamMergeResult merge = mergeRoam(base, local, pulled.items, pulled.skippedKeys, nowMs());

    // Runs before the next await, so a disposal during apply cannot skip it.
    persistItems(merge, dek);
    auto applying = apply(merge, local, dek);
    const RoamItemMap applied = co_await std::move(applying);
    if (gone())
        co_return;
    auto pushing = push(merge, dek);
    const std::map<QString, Accepted> accepted = co_await std::move(pushing);
    if (gone())
        co_return;
    // Takes what push got accepted and what apply achieved, so it has to come after both.
    persistBase(merge, accepted, pulled, applied, dek);
    auto purging = purgeTombstones(merge, dek);
    co_await std::move(purging);
    if (gone())
        co_return;

    // Adds the items whose key is known from the cache or merge to those nobody could name: 2
    // skipped and 1 unopenable count as 3.
    const int decryptFailures = int(merge.skipped.size()) + pulled.unopenable;
    if (decryptFailures > 0)
        DebugLog::write(QStringLiteral("配置漫游：%1 条云端条目解不开").arg(decryptFailures));
    _retryAttempt = 0;
    const qint64 now = nowMs();
    _lastSyncMs = now;

    // Built from scratch and not from the old status, so earlier error details vanish. A field
    // that should survive a pass must be filled in here.
    RoamSyncStatus status;
    status.phase = RoamPhase::idle;
    status.lastSyncAt = QDateTime::fromMSecsSinceEpoch(now);
    status.items = int(merge.items.size());
    int instances = 0;
    int corrupt = 0;
    int pendingUploads = 0;
    // These counts are for display. A failing read leaves a count at zero and does not turn a
    // completed pass into a failed one; the second try block keeps the two reads independent.
    if (store().isOpen()) {
        try {
            for (const RoamItemRow &row : store().allItems())
                if (!row.payload.deleted && row.payload.key.startsWith(QLatin1String("instance:")))
                    ++instances;
            corrupt = store().unreadableRows();
        } catch (const std::exception &error) {
            DebugLog::write(QStringLiteral("配置漫游：实例计数读取失败（%1）").arg(typeOf(error)));
        }
        try {
            pendingUploads = store().pendingCount();
        } catch (const std::exception &) {
        }
    }
    status.instances = instances;
    status.pendingSecretKeys = pulled.pendingSecretKeys;
    status.pendingSecrets = int(pulled.pendingSecretKeys.size());
    status.pendingUploads = pendingUploads;
    status.epoch = _epoch;
    status.skippedDeviceIds = _skippedDeviceIds;
    status.corruptRows = corrupt;
    status.decryptFailures = decryptFailures;
    status.rotationNeedsCommit = _pendingRotation.has_value();
    status.rotationIncomplete = _rotationIncomplete;
    publish(std::move(status));
}

// Gives none both when the blob does not open and when its content is no valid envelope. `rev`
// must be the revision it was sealed for.
std::optional<RoamItem> RoamEngine::readBlob(const QString &blob, const QByteArray &dek, const QString &itemId, qint64 rev) const
{
    const std::optional<QByteArray> plain = RoamCrypto::openItem(blob, dek, itemId, rev);
    if (!plain)
        return std::nullopt;
    return RoamItem::fromEnvelope(*plain);
}

QCoro::Task<RoamEngine::Pulled> RoamEngine::pullDecrypted(const QByteArray &dek)
{
    auto pulling = transport().pull();
    const RoamPullPage page = co_await std::move(pulling);
    Pulled pulled;
    // A setting's key lies inside the encrypted part, so a blob that will not open can be named
    // only through the cached id. With a cache entry it goes to skippedKeys, without one it is
    // just counted.
    std::map<QString, QString> cachedKeyById;
    for (const RoamItemRow &row : store().allItems())
        cachedKeyById.emplace(row.itemId, row.payload.key);
    for (const RoamRemoteItem &entry : page.items) {
        const std::optional<RoamItem> item = readBlob(entry.blob, dek, entry.id, entry.rev);
        if (!item) {
            if (auto cached = cachedKeyById.find(entry.id); cached != cachedKeyById.end())
                pulled.skippedKeys.insert(cached->second);
            else
                ++pulled.unopenable;
            continue;
        }
        // Should two entries carry the same key, the later one replaces the earlier in both maps,
        // which keeps item and entry matched.
        pulled.items[item->key] = *item;
        pulled.entries[item->key] = entry;
    }
    // Collects live secrets whose key lacks the "secret." prefix. Running after the loop, it
    // judges the entry that won for each key.
    for (const auto &[key, item] : pulled.items)
        if (item.secret && !item.deleted && !key.startsWith(QLatin1String("secret.")))
            pulled.pendingSecretKeys.insert(key);
    co_return pulled;
}

QCoro::Task<RoamItemMap> RoamEngine::collectLocal(const Pulled &pulled, const std::map<QString, RoamBaseRow> &baseRows)
{
    const qint64 now = nowMs();
    RoamItemMap stored;
    for (const RoamItemRow &row : store().allItems())
        stored[row.payload.key] = row.payload;
    // Starting from the cache keeps what the loops below pass over, such as items of disabled
    // groups and secrets without a value.
    RoamItemMap result = stored;
    std::shared_ptr<RoamConfigHost> host = _options.host ? _options.host() : nullptr;
    // Going on with an empty export would make the cached settings look deleted and turn them into
    // tombstones.
    if (!host)
        throw std::runtime_error("roaming host missing");
    auto exporting = host->exportItems(true);
    const QList<RoamConfigItem> exported = co_await std::move(exporting);
    QSet<QString> seen;
    for (const RoamConfigItem &config : exported) {
        // A disabled group is not a deletion, which is why the tombstone loop tests the group
        // again. Secrets are exempt from this filter.
        if (!config.secret && !_options.groupEnabled(config.group))
            continue;
        const OrderedJson data = OrderedJson::fromQJson(config.data.isObject() ? config.data : QJsonValue(QJsonObject()));
        // A secret without a usable value counts neither as a change nor as a deletion, so a
        // cached one stays as it is.
        if (config.secret) {
            const QJsonValue value = config.data.toObject().value(QStringLiteral("value"));
            if (!value.isString() || value.toString().isEmpty())
                continue;
        }
        // Marked before the comparison, or unchanged settings would be taken for deleted ones
        // further down.
        seen.insert(config.key);
        const auto known = stored.find(config.key);
        if (known != stored.end() && !known->second.deleted && known->second.group == config.group
            && known->second.secret == config.secret && known->second.data.toJson() == data.toJson())
            continue; // unchanged: keeps its old stamp
        // A setting this device never agreed on nor cached, which the service already holds:
        // the service's version is the one to take (a joining device must not stamp its
        // defaults over everyone's settings).
        if (known == stored.end() && pulled.items.count(config.key)
            && !baseRows.count(RoamCrypto::itemId(_keys.dek, config.key))) {
            result.erase(config.key);
            continue;
        }
        RoamItem item;
        item.key = config.key;
        item.group = config.group;
        item.secret = config.secret;
        item.data = data;
        item.updatedAt = now;
        item.deviceId = _options.deviceId;
        result[config.key] = item;
    }
    // A cached setting the host no longer exports was removed here and becomes a tombstone stamped
    // with this pass's time. Secrets are left out, since a missing one may simply have no value on
    // this device.
    for (const auto &[key, item] : stored) {
        if (item.deleted || item.secret || !_options.groupEnabled(item.group) || seen.contains(key))
            continue;
        RoamItem tombstone;
        tombstone.key = key;
        tombstone.group = item.group;
        tombstone.deleted = true;
        tombstone.updatedAt = now;
        tombstone.deviceId = _options.deviceId;
        tombstone.extras = item.extras;
        result[key] = tombstone;
    }
    co_return result;
}

// Rows are stored by item id, while the merge needs setting keys, which come from the decrypted
// envelopes. A row the current key cannot open is dropped, so the merge sees that setting as
// having no base.
RoamItemMap RoamEngine::loadBase(const QByteArray &dek, const std::map<QString, RoamBaseRow> &rows)
{
    RoamItemMap base;
    for (const auto &[itemId, row] : rows)
        if (const std::optional<RoamItem> item = readBlob(row.blob, dek, itemId, row.rev))
            base[item->key] = *item;
    return base;
}

} // namespace tavrin
