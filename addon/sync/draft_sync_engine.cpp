/*
 * Keeps the drafts on this device and the service's copies in step by pushing changed drafts,
 * pulling pages of changes and saving clashing edits as separate copies. Syncs, pulls and flushes
 * go through serialize(), so one ends before the next begins. The index is the shared state: edits
 * and deletions are marked there, flushes read the marks, and pulls keep their cursor, revisions
 * and attachment gaps in it. An `auth` failure sets `_halted`, which ends the current run and
 * holds back debounced ones until a run started directly clears it. Coroutines hold a shared_ptr
 * to the engine while suspended, so it must be owned by one.
 */
#include "draft_sync_engine.h"

#include "sync/draft_attachment_cache.h"
#include "sync/draft_sync_remote.h"
#include "sync/draft_sync_store.h"
#include "sync/draft_sync_transport.h"

#include "error_type.h"

#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace tavrin {

// A prepared change: the entry it came from, the local revision it carries, the item and its
// estimated size.
struct DraftSyncEngine::Built {
    DraftSyncEntry entry;
    // Read from the draft when the item is built, so it may be newer than `entry.localRev`.
    // markClean() gets it after acceptance, which lets the index tell the revision that was sent
    // from a later edit.
    qint64 pushedLocalRev = 0;
    DraftPushItem item;
    qint64 bytes = 0;
};

// Outcome of fetching one draft's attachments. `incomplete` lists those given up for now, which
// become gaps in the index while the draft is still applied. `retryable` means the fetching
// stopped early: `paths` is then partial, and the callers drop the whole change and leave the
// draft untouched.
struct DraftSyncEngine::Download {
    QList<DraftAttachmentMeta> incomplete;
    QStringList paths;
    bool retryable = false;
};

// Attachment bytes that may still be fetched. It is passed as a shared_ptr so that the profiles
// and pages of one pull draw on the same counter; a conflict met while pushing gets a counter of
// its own.
struct DraftSyncEngine::Budget {
    qint64 remaining = kPullBudget;
};

namespace {

// Thrown once a failure was reported (or the engine halted): the batch ends quietly.
struct SyncAborted : std::exception {
    const char *what() const noexcept override { return "sync aborted"; }
};

// An attachment is unavailable for now: the draft stays dirty for the next flush.
struct AttachmentDeferred : std::exception {
    const char *what() const noexcept override { return "attachment deferred"; }
};

// Rethrows to find the type. The project's own exceptions are caught before std::exception because
// their toString() also names the kind of failure, which what() would leave out of the log.
QString textOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const DraftSyncException &e) {
        return e.toString();
    } catch (const DraftAttachmentException &e) {
        return e.toString();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

void log(const QString &line)
{
    DebugLog::write(line);
}

QString blockedKey(const QString &profileKey, const QString &uid)
{
    // The NUL between the parts keeps pairs apart that would otherwise join to the same text, such
    // as "ab" + "c" and "a" + "bc". The same key groups gaps by draft in
    // retryIncompleteAttachments().
    return profileKey + QChar(u'\0') + uid;
}

bool fileExists(const QString &path)
{
    if (path.trimmed().isEmpty())
        return false;
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

qint64 utf8Length(const QString &text)
{
    // Limits are in bytes, while QString::size() counts UTF-16 units: "附件" has size 2 but takes 6
    // bytes.
    return text.toUtf8().size();
}

// An estimate for splitByBytes(), not the encoded size. A body of 1000 bytes, a subject of 20, a
// uid of 32 and one recipient of 15 give 1000 + 20 + 32 + 64 + 15 = 1131. The service may still
// find a request too large, which handleTooLargeBatch() deals with.
qint64 itemBytes(const DraftPushItem &item)
{
    qint64 bytes = utf8Length(item.body) + utf8Length(item.subject) + utf8Length(item.uid) + 64;
    for (const QString &recipient : item.recipients)
        bytes += utf8Length(recipient);
    for (const DraftAttachmentMeta &meta : item.attachments)
        bytes += utf8Length(meta.key) + utf8Length(meta.name) + utf8Length(meta.mime) + 32;
    return bytes;
}

QDateTime utcFromMs(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

} // namespace

DraftSyncEngine::DraftSyncEngine(Options options)
    : _options(std::move(options)), _clock(_options.clock ? *_options.clock : Clock::system()),
      _status(std::make_unique<DraftSyncStatusValue>())
{
    if (!_options.sleep) {
        Clock *clock = &_clock;
        _options.sleep = [clock](qint64 ms) { return clock->sleep(ms); };
    }
    if (!_options.random)
        _options.random = secureRandomBytes;
    // The chain starts out finished, so the first serialize() has no predecessor to wait for.
    _chainEnd.complete(true);
}

DraftSyncEngine::~DraftSyncEngine() = default;

// ---- the work chain and the runs ----

QCoro::Task<void> DraftSyncEngine::serialize(std::function<QCoro::Task<void>()> action)
{
    auto keep = shared_from_this();
    // Takes the current tail and puts its own completer there before the first suspension, so runs
    // follow the order of the calls: if A is running and B and then C are called, B waits for A
    // and C waits for B.
    Completer<bool> previous = _chainEnd;
    Completer<bool> done;
    _chainEnd = done;
    auto waiting = previous.future();
    co_await waiting;
    // The failure is held until `done` is completed. If it left this function earlier, the next
    // run in the chain would wait forever.
    std::exception_ptr failure;
    try {
        auto run = action();
        co_await run;
    } catch (...) {
        failure = std::current_exception();
    }
    done.complete(true);
    if (failure)
        std::rethrow_exception(failure);
}

// Runs a full sync, or joins the one already queued or running: a second caller waits for the same
// completer and starts nothing. It returns normally even when the sync failed, since the run has
// put its failure into the status.
QCoro::Task<void> DraftSyncEngine::syncNow()
{
    if (_disposed)
        co_return;
    auto keep = shared_from_this();
    if (_runningSync) {
        auto sharing = _runningSync->future();
        co_await sharing;
        co_return;
    }
    Completer<bool> done;
    _runningSync = done;
    auto run = serialize([this] { return runSyncNow(); });
    try {
        co_await run;
    } catch (...) {
    }
    // Reset before completing, so that a waiter who calls syncNow() again on being released starts
    // a new run instead of joining the finished one.
    _runningSync.reset();
    done.complete(true);
}

// Unlike syncNow(), overlapping calls are not merged; they queue one after another. A manual pull
// also retries attachment gaps first and ignores the back-off after incomplete downloads.
QCoro::Task<void> DraftSyncEngine::pull(bool manual)
{
    if (_disposed)
        co_return;
    auto keep = shared_from_this();
    auto run = serialize([this, manual] { return runPull(manual); });
    try {
        co_await run;
    } catch (...) {
    }
}

// Queues a push of the dirty entries behind the runs already waiting. As with pull(), failures
// reach the status and not the caller.
QCoro::Task<void> DraftSyncEngine::flush()
{
    if (_disposed)
        co_return;
    auto keep = shared_from_this();
    auto run = serialize([this] { return runFlush(); });
    try {
        co_await run;
    } catch (...) {
    }
}

// Common end of the three runs. Success is noted only while the phase is still the `syncing` that
// emitPhase() set, so an error reported by fail() in the middle of a run is not covered up by a
// later step that went well.
void DraftSyncEngine::endRun(std::exception_ptr failure, const QString &label, const QString &logWhat)
{
    if (failure)
        reportFailure(failure, logWhat, label);
    if (!_disposed && _status->value().phase == DraftSyncPhase::syncing)
        markSuccess();
}

QCoro::Task<void> DraftSyncEngine::runSyncNow()
{
    if (_disposed)
        co_return;
    // Each run starts with a clean slate, so a sync after a renewed sign-in is not stopped by the
    // earlier `auth` failure.
    _halted = false;
    _refusedByService = false;
    emitPhase();
    std::exception_ptr failure;
    try {
        // The order matters. The state brings the quota, from which fileCap() takes the limit for
        // the transfers that follow. Healing marks completed drafts dirty, so the flush at the end
        // takes them along. Pulling before pushing lets pushes build on the newest server
        // revisions and settles clashes before anything is sent.
        auto state = refreshState();
        co_await state;
        auto healing = retryIncompleteAttachments();
        co_await healing;
        auto pulling = pullBody(true);
        co_await pulling;
        if (!_halted && !_disposed) {
            auto flushing = flushBody();
            co_await flushing;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    endRun(failure, QStringLiteral("同步失败"), QStringLiteral("云草稿同步异常"));
}

QCoro::Task<void> DraftSyncEngine::runPull(bool manual)
{
    if (_disposed)
        co_return;
    _halted = false;
    _refusedByService = false;
    emitPhase();
    std::exception_ptr failure;
    bool healed = false;
    try {
        if (manual) {
            auto healing = retryIncompleteAttachments();
            healed = co_await healing;
        }
        auto pulling = pullBody(manual);
        co_await pulling;
    } catch (...) {
        failure = std::current_exception();
    }
    // Healing marked drafts dirty, but a pull pushes nothing, so a flush is scheduled to send
    // them.
    if (healed && !_halted && !_disposed)
        scheduleFlush();
    endRun(failure, QStringLiteral("拉取失败"), QStringLiteral("云草稿拉取异常"));
}

QCoro::Task<void> DraftSyncEngine::runFlush()
{
    if (_disposed)
        co_return;
    _halted = false;
    _refusedByService = false;
    emitPhase();
    std::exception_ptr failure;
    try {
        auto flushing = flushBody();
        co_await flushing;
    } catch (...) {
        failure = std::current_exception();
    }
    endRun(failure, QStringLiteral("推送失败"), QStringLiteral("云草稿推送异常"));
}

// ---- status ----

void DraftSyncEngine::emitPhase()
{
    if (_disposed)
        return;
    _status->set(_status->value().copyWith(DraftSyncPhase::syncing));
}

// A caught error: the log gets its type and text, the status only its type.
void DraftSyncEngine::reportFailure(const std::exception_ptr &failure, const QString &logWhat, const QString &label)
{
    const QString type = typeOf(failure);
    log(logWhat + QStringLiteral("（") + type + QStringLiteral("）：") + textOf(failure));
    fail(label + QStringLiteral("（") + type + QStringLiteral("）"));
}

// Builds the status anew, carrying over just the last success and the quota. A pending warning is
// dropped, because the error takes its place. The log line is written even after dispose().
void DraftSyncEngine::fail(const QString &message, DraftSyncPhase phase)
{
    log(QStringLiteral("云草稿：") + message);
    if (_disposed)
        return;
    _pendingWarning.reset();
    DraftSyncStatus next;
    next.phase = phase;
    next.lastSuccess = _status->value().lastSuccess;
    next.lastError = message;
    next.quota = _quota;
    _status->set(next);
}

void DraftSyncEngine::markSuccess()
{
    if (_disposed)
        return;
    DraftSyncStatus next;
    next.phase = DraftSyncPhase::idle;
    next.lastSuccess = QDateTime::fromMSecsSinceEpoch(_clock.nowMs()).toLocalTime();
    // A warning from the run appears as the last error although the phase is idle. Taking it out
    // here keeps it from being shown again after the next successful run.
    next.lastError = std::exchange(_pendingWarning, std::nullopt);
    next.quota = _quota;
    _status->set(next);
}

// Shows the text at once and also remembers it, since markSuccess() builds a new status and would
// otherwise lose it. When several warnings come up in a run, the last one stays.
void DraftSyncEngine::noteWarning(const QString &text)
{
    log(QStringLiteral("云草稿：") + text);
    if (_disposed)
        return;
    _pendingWarning = text;
    _status->set(_status->value().copyWith(std::nullopt, text));
}

// An answer whose three numbers are all below 1 is taken as carrying no quota, and the previous
// one stays. Used 0 of 1000 bytes is accepted, because the second number is positive.
void DraftSyncEngine::updateQuota(const DraftQuota &quota)
{
    if (_disposed || (quota.usedBytes < 1 && quota.quotaBytes < 1 && quota.maxFileBytes < 1))
        return;
    _quota = quota;
    _status->set(_status->value().copyWith(std::nullopt, std::nullopt, quota));
}

// Returns true only for an `auth` failure, which it has then reported fully: the run is halted and
// the phase is authFailed. On false nothing has been reported, and the caller must handle the
// error itself.
bool DraftSyncEngine::handleSyncException(const std::exception_ptr &error, const QString &label)
{
    try {
        std::rethrow_exception(error);
    } catch (const DraftSyncException &e) {
        if (e.failure() != DraftSyncFailure::auth)
            return false;
        _halted = true;
        _refusedByService = e.refusedByService();
        fail(label + QStringLiteral("失败：") + e.message(), DraftSyncPhase::authFailed);
        return true;
    } catch (...) {
        return false;
    }
}

qint64 DraftSyncEngine::fileCap() const
{
    // The service's limit per file once a quota with a positive one has arrived, the built-in
    // default until then.
    return _quota && _quota->maxFileBytes >= 1 ? _quota->maxFileBytes : kDefaultFileCap;
}

// On false the failure is already in the log and the status, so callers simply stop.
QCoro::Task<bool> DraftSyncEngine::ensureIndexOpen()
{
    if (_options.index->isOpen())
        co_return true;
    auto keep = shared_from_this();
    std::exception_ptr failure;
    try {
        auto opening = _options.index->open();
        co_await opening;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return true;
    reportFailure(failure, QStringLiteral("云草稿同步索引打不开"), QStringLiteral("同步索引不可用"));
    co_return false;
}

// Best effort: failures, `auth` among them, are only logged and the run goes on with the quota it
// had. A sign-in problem then shows at the next request that needs the service.
QCoro::Task<void> DraftSyncEngine::refreshState()
{
    auto keep = shared_from_this();
    try {
        auto asking = _options.remote->state();
        const DraftStateInfo info = co_await asking;
        updateQuota(info.quota);
    } catch (const DraftSyncException &e) {
        log(QStringLiteral("云草稿 /state 不可用（") + e.message() + QStringLiteral("），继续同步"));
    } catch (const std::exception &e) {
        log(QStringLiteral("云草稿 /state 异常（") + typeOf(e) + QStringLiteral("）：") + QString::fromUtf8(e.what()));
    }
}

// ---- starting and stopping ----

QCoro::Task<void> DraftSyncEngine::start()
{
    if (_started || _disposed)
        co_return;
    // Set before the first suspension, so a second start() during the opening returns at once. It
    // is taken back when the opening or a later step fails, which allows another attempt.
    _started = true;
    auto keep = shared_from_this();
    auto opening = ensureIndexOpen();
    const bool open = co_await opening;
    if (!open || _disposed) {
        _started = false;
        co_return;
    }
    std::exception_ptr failure;
    try {
        // The engine owns this subscription; a strong pointer in the callback would make the
        // engine keep itself alive.
        std::weak_ptr<DraftSyncEngine> weak = keep;
        _snapshots = _options.drafts->watchAll().listen([weak](const QList<DraftSnapshot> &snapshots) {
            if (auto engine = weak.lock())
                engine->onSnapshots(snapshots);
        });
        // The subscription already exists while the drafts are listed, so an edit made meanwhile
        // is seen by one of the two; seeing it twice does no harm, as an equal revision is
        // ignored. Deletions and edits are marked before the first sync so that it pushes them.
        // syncNow() swallows its errors, so a failed first sync does not undo the start.
        auto tombstones = syncTombstones();
        co_await tombstones;
        auto marking = markDirtyFromList();
        co_await marking;
        auto first = syncNow();
        co_await first;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        _snapshots.cancel();
        _started = false;
        reportFailure(failure, QStringLiteral("云草稿引擎启动失败"), QStringLiteral("启动失败"));
    }
}

// Does not wait for a run in progress. Such a run notices `_disposed` at its next check and ends,
// while its own shared_ptr keeps the engine alive until then.
QCoro::Task<void> DraftSyncEngine::dispose()
{
    if (_disposed)
        co_return;
    _disposed = true;
    _started = false;
    _flushTimer.cancel();
    _pullTimer.cancel();
    _snapshots.cancel();
    co_return;
}

// ---- dirty tracking ----

void DraftSyncEngine::markDirtyIfChanged(const DraftSnapshot &snapshot)
{
    // A draft without a profile key or uid cannot be addressed in the index or at the service.
    if (snapshot.profileKey.isEmpty() || snapshot.uid.isEmpty())
        return;
    // A revision equal to the recorded one means nothing changed, which also covers versions the
    // engine itself wrote. An entry marked deleted does not count as unchanged: the draft exists,
    // so it becomes a live, dirty entry again.
    const std::optional<DraftSyncEntry> existing = _options.index->entry(snapshot.profileKey, snapshot.uid);
    if (existing && !existing->deleted && existing->localRev == snapshot.rev)
        return;
    DraftSyncEntry entry;
    entry.profileKey = snapshot.profileKey;
    entry.uid = snapshot.uid;
    // The server revision is carried over as the base of the next push: with serverRev 7 and
    // localRev 4, a draft now at revision 5 is recorded as 7 and 5, dirty. A draft new to the
    // index gets 0 and is pushed as a creation.
    entry.serverRev = existing ? existing->serverRev : 0;
    entry.localRev = snapshot.rev;
    entry.dirty = true;
    entry.deleted = false;
    _options.index->upsertEntry(entry);
}

// Changes that arrive while the index is closed are passed over here; the comparison by revision
// in markDirtyFromList() finds them at a start. Exceptions stop here because this runs inside the
// subscription's callback.
void DraftSyncEngine::onSnapshots(const QList<DraftSnapshot> &snapshots)
{
    if (_disposed || !_options.index->isOpen())
        return;
    try {
        for (const DraftSnapshot &snapshot : snapshots)
            markDirtyIfChanged(snapshot);
    } catch (const std::exception &e) {
        log(QStringLiteral("云草稿标脏失败（") + typeOf(e) + QStringLiteral("）：") + QString::fromUtf8(e.what()));
    }
}

// Finds edits made while nobody was watching, by comparing the revision of each listed draft with
// the index. A failure is logged and does not stop the start.
QCoro::Task<void> DraftSyncEngine::markDirtyFromList()
{
    auto keep = shared_from_this();
    try {
        auto listing = _options.drafts->listAll();
        const QList<DraftSnapshot> all = co_await listing;
        for (const DraftSnapshot &snapshot : all)
            markDirtyIfChanged(snapshot);
    } catch (const std::exception &e) {
        log(QStringLiteral("云草稿全量对账失败（") + typeOf(e) + QStringLiteral("）：") + QString::fromUtf8(e.what()));
    }
}

// Marks what the compose page left behind without waiting for the subscription to report it.
// Tombstones come first, since the page may have closed by deleting its draft. An empty uid ends
// the work after them, and an empty profile id matches the uid in whichever profile has it.
QCoro::Task<void> DraftSyncEngine::handleComposeClosed(QString profileId, QString uid)
{
    auto keep = shared_from_this();
    try {
        if (!_options.index->isOpen()) {
            auto opening = _options.index->open();
            co_await opening;
        }
        auto tombstones = syncTombstones();
        co_await tombstones;
        if (uid.isEmpty() || _disposed)
            co_return;
        auto listing = _options.drafts->listAll();
        const QList<DraftSnapshot> all = co_await listing;
        for (const DraftSnapshot &snapshot : all) {
            if (snapshot.uid != uid || (!profileId.isEmpty() && snapshot.profileId != profileId))
                continue;
            markDirtyIfChanged(snapshot);
        }
    } catch (const std::exception &e) {
        log(QStringLiteral("云草稿离开页面标脏失败（") + typeOf(e) + QStringLiteral("）：") + QString::fromUtf8(e.what()));
    }
}

void DraftSyncEngine::onComposeClosed(std::optional<QString> uid, std::optional<QString> profileId)
{
    if (_disposed)
        return;
    // flushBody() waits for this mark, so a flush that is already queued does not read the dirty
    // list before the closed draft is in it. If the page closes again meanwhile, the newer mark
    // takes this place and stays until it is completed.
    Completer<bool> done;
    _pendingComposeMark = done;
    // The lambda captures nothing and receives its data as parameters. Parameters live in the
    // coroutine's frame, whereas captures would live in the lambda object, which is gone when this
    // function returns.
    auto marking = [](std::shared_ptr<DraftSyncEngine> self, QString profile, QString draftUid,
                      Completer<bool> mark) -> QCoro::Task<void> {
        auto handling = self->handleComposeClosed(profile, draftUid);
        co_await handling;
        mark.complete(true);
        // Forget it only while it is still the pending one.
        if (self->_pendingComposeMark && self->_pendingComposeMark->isCompleted())
            self->_pendingComposeMark.reset();
    };
    startDetached(marking(shared_from_this(), profileId.value_or(QString()), uid.value_or(QString()), done));
    scheduleFlush();
}

// ---- scheduling ----

void DraftSyncEngine::debounce(Subscription DraftSyncEngine::*timer, QCoro::Task<void> (DraftSyncEngine::*run)(bool),
                               bool argument)
{
    // No automatic runs before start() or after an `auth` failure; the latter would only repeat
    // the refused request.
    if (!_started || _halted)
        return;
    // The pointers to members let flush and pull share this code while each keeps its own timer.
    // The engine owns the timer, so the callback holds it weakly. The state is tested again when
    // the timer fires, because the engine may have been halted or disposed during the wait.
    std::weak_ptr<DraftSyncEngine> weak = weak_from_this();
    // Replacing the timer cancels the one before: a burst ends in one run after the last.
    this->*timer = _clock.schedule(kDebounceMs, [weak, timer, run, argument] {
        auto self = weak.lock();
        if (!self)
            return;
        ((*self).*timer).detach();
        if (self->_started && !self->_halted)
            startDetached(((*self).*run)(argument));
    });
}

void DraftSyncEngine::scheduleFlush()
{
    debounce(&DraftSyncEngine::_flushTimer, &DraftSyncEngine::flushOnce, false);
}

void DraftSyncEngine::onDraftChangedPush()
{
    // An automatic pull, so a profile in back-off is skipped.
    debounce(&DraftSyncEngine::_pullTimer, &DraftSyncEngine::pull, false);
}

// Gives flush() the signature with a bool that debounce() expects and that pull() has; the value
// is unused.
QCoro::Task<void> DraftSyncEngine::flushOnce(bool)
{
    return flush();
}

// Pushes now instead of waiting out the debounce delay, whose timer is cancelled so that it does
// not start a second flush. The flush is detached, so the caller gets control back before it is
// done.
void DraftSyncEngine::onAppPaused()
{
    if (_disposed)
        return;
    _flushTimer.cancel();
    if (_halted)
        return;
    startDetached(flush());
}

// The awaited counterpart of onAppPaused(). It returns once the flush is through, which includes
// runs ahead of it in the chain and the pauses between attempts in pushWithRetry().
QCoro::Task<void> DraftSyncEngine::flushBeforeQuit()
{
    if (_disposed || !_started || _halted)
        co_return;
    _flushTimer.cancel();
    auto keep = shared_from_this();
    auto flushing = flush();
    co_await flushing;
}

// Answers from the cache that each pull refreshes. A miss reads the whole list again, and empty
// means that the profile is not on this device or that the list could not be read. The cache is
// cleared only after the list has arrived, so a failed read leaves it as it was.
QCoro::Task<std::optional<DraftProfileRef>> DraftSyncEngine::profileRef(QString profileKey)
{
    if (_profiles.contains(profileKey)) {
        std::optional<DraftProfileRef> cached = _profiles.value(profileKey);
        co_return cached;
    }
    auto keep = shared_from_this();
    try {
        auto asking = _options.drafts->profiles();
        const QList<DraftProfileRef> refs = co_await asking;
        _profiles.clear();
        for (const DraftProfileRef &ref : refs)
            _profiles.insert(ref.profileKey, ref);
    } catch (const std::exception &e) {
        log(QStringLiteral("云草稿 profiles() 失败（") + typeOf(e) + QStringLiteral("）：") + QString::fromUtf8(e.what()));
        co_return std::nullopt;
    }
    std::optional<DraftProfileRef> found;
    if (_profiles.contains(profileKey))
        found = _profiles.value(profileKey);
    co_return found;
}

QString DraftSyncEngine::newUid() const
{
    return TavrinSigning::newRequestId(_options.random);
}

// ---- push ----

QString DraftSyncEngine::guessMime(const QString &path)
{
    // The folder part is cut off first, so a dot in a folder name is not taken for an extension.
    // "Scan.PDF" gives ".pdf" and its type; "notes" has no dot and "a.tar.gz" gives ".gz", and
    // both fall back to the general type.
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : name.mid(dot).toLower();
    static const QHash<QString, QString> types{
        {QStringLiteral(".pdf"), QStringLiteral("application/pdf")},
        {QStringLiteral(".png"), QStringLiteral("image/png")},
        {QStringLiteral(".jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral(".jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral(".gif"), QStringLiteral("image/gif")},
        {QStringLiteral(".webp"), QStringLiteral("image/webp")},
        {QStringLiteral(".txt"), QStringLiteral("text/plain")},
        {QStringLiteral(".csv"), QStringLiteral("text/csv")},
        {QStringLiteral(".zip"), QStringLiteral("application/zip")},
        {QStringLiteral(".doc"), QStringLiteral("application/msword")},
        {QStringLiteral(".docx"), QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document")},
        {QStringLiteral(".xls"), QStringLiteral("application/vnd.ms-excel")},
        {QStringLiteral(".xlsx"), QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet")},
        {QStringLiteral(".ppt"), QStringLiteral("application/vnd.ms-powerpoint")},
        {QStringLiteral(".pptx"),
         QStringLiteral("application/vnd.openxmlformats-officedocument.presentationml.presentation")},
    };
    return types.value(extension, QStringLiteral("application/octet-stream"));
}

// A subject of " Plan " on 5 March at 14:07 becomes "冲突副本 03-05 14:07 Plan"; a blank subject gives
// the prefix alone, without a trailing space.
QString DraftSyncEngine::conflictSubject(const QString &subject, const QDateTime &localTime)
{
    const QString prefix = QStringLiteral("冲突副本 ") + localTime.toString(QStringLiteral("MM-dd HH:mm"));
    const QString trimmed = subject.trimmed();
    return trimmed.isEmpty() ? prefix : prefix + QLatin1Char(' ') + trimmed;
}

// Copies the local deletions into the index, where dirtyEntries() picks them up. Gaps go with
// them, because a deleted draft needs no attachments. It is repeated on each flush until
// applyPushResponse() has cleared the tombstone, and a failure is only logged so that the flush
// goes on.
QCoro::Task<void> DraftSyncEngine::syncTombstones()
{
    auto keep = shared_from_this();
    try {
        auto listing = _options.drafts->listTombstones();
        const QList<DraftSnapshot> tombstones = co_await listing;
        for (const DraftSnapshot &tombstone : tombstones) {
            if (tombstone.profileKey.isEmpty() || tombstone.uid.isEmpty())
                continue;
            _options.index->markDeleted(tombstone.profileKey, tombstone.uid, tombstone.rev);
            _options.index->clearGap(tombstone.profileKey, tombstone.uid);
        }
    } catch (const std::exception &e) {
        log(QStringLiteral("云草稿墓碑登记失败（") + typeOf(e) + QStringLiteral("）：") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<void> DraftSyncEngine::flushBody()
{
    if (_disposed)
        co_return;
    auto keep = shared_from_this();
    auto opening = ensureIndexOpen();
    if (!co_await opening || _disposed)
        co_return;
    auto tombstones = syncTombstones();
    co_await tombstones;
    // The marking runs outside the work chain, so waiting for it from inside a run cannot block
    // itself.
    if (_pendingComposeMark) {
        auto marking = _pendingComposeMark->future();
        co_await marking;
    }
    if (_disposed)
        co_return;
    QList<DraftSyncEntry> dirty;
    try {
        // Read after the tombstones and the compose mark, so that both are in the list.
        dirty = _options.index->dirtyEntries();
    } catch (const std::exception &e) {
        fail(QStringLiteral("读取待推送草稿失败（") + typeOf(e) + QStringLiteral("）"));
        log(QStringLiteral("云草稿 dirtyEntries() 失败：") + QString::fromUtf8(e.what()));
        co_return;
    }
    // QHash has no fixed iteration order, so `order` keeps the profiles as they first appear in
    // the dirty list.
    QStringList order;
    QHash<QString, QList<DraftSyncEntry>> byProfile;
    for (const DraftSyncEntry &entry : dirty) {
        if (!byProfile.contains(entry.profileKey))
            order.append(entry.profileKey);
        byProfile[entry.profileKey].append(entry);
    }
    for (const QString &profileKey : order) {
        const QList<DraftSyncEntry> entries = byProfile.value(profileKey);
        // With a batch size of 50, 120 entries would go as 50, 50 and 20. The check before each
        // batch ends the flush after an `auth` failure or a dispose; what was not sent stays
        // dirty.
        for (qsizetype at = 0; at < entries.size(); at += kBatchSize) {
            if (_halted || _disposed)
                co_return;
            auto batch = flushBatch(profileKey, entries.mid(at, kBatchSize));
            co_await batch;
        }
    }
}

// Builds the items of one batch, cuts them into requests and sends these one by one. Failures end
// here, so flushBody() can go on with the next batch; SyncAborted passes silently because its
// cause has been reported.
QCoro::Task<void> DraftSyncEngine::flushBatch(QString profileKey, QList<DraftSyncEntry> entries)
{
    auto keep = shared_from_this();
    std::exception_ptr failure;
    try {
        auto building = buildPushItems(profileKey, entries);
        const QList<Built> built = co_await building;
        if (!built.isEmpty()) {
            for (const QList<Built> &chunk : splitByBytes(built)) {
                if (_halted || _disposed)
                    break;
                auto pushing = pushItems(profileKey, chunk);
                co_await pushing;
            }
        }
    } catch (const SyncAborted &) {
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        reportFailure(failure, QStringLiteral("云草稿推送批次异常"), QStringLiteral("推送失败"));
}

// Turns dirty entries into push items. An entry passed over with `continue` stays dirty for a
// later flush, except the one whose draft no longer exists. An exception leaves the function
// before anything is sent, so the drafts already built in this batch wait too.
QCoro::Task<QList<DraftSyncEngine::Built>> DraftSyncEngine::buildPushItems(QString profileKey,
                                                                            QList<DraftSyncEntry> entries)
{
    auto keep = shared_from_this();
    QList<Built> result;
    const qint64 now = _clock.nowMs();
    for (const DraftSyncEntry &entry : entries) {
        if (_halted || _disposed)
            break;
        const QString blocked = blockedKey(profileKey, entry.uid);
        // A draft once found too large is held back until its local revision changes: blocked at
        // 5, it is skipped with a warning while the entry is at 5, and tried again at 6.
        if (_blocked.contains(blocked)) {
            if (_blocked.value(blocked) == entry.localRev) {
                noteWarning(QStringLiteral("草稿过大未同步（本机保留）"));
                continue;
            }
            _blocked.remove(blocked);
        }
        // A deletion needs no draft to be read and carries no text. With a server revision of 7 it
        // goes out as base 7, revision 8.
        if (entry.deleted) {
            Built built;
            built.entry = entry;
            built.pushedLocalRev = entry.localRev;
            built.item.uid = entry.uid;
            built.item.baseRev = entry.serverRev;
            built.item.rev = entry.serverRev + 1;
            built.item.updatedAt = now;
            built.item.deleted = true;
            built.item.pushKey = built.item.keyFor(profileKey);
            built.bytes = itemBytes(built.item);
            result.append(built);
            continue;
        }
        auto reading = _options.drafts->byUid(profileKey, entry.uid);
        const std::optional<DraftSnapshot> local = co_await reading;
        if (!local) {
            // Neither a draft nor a deletion mark: there is nothing to send, so the entry is made
            // clean. This is not turned into a deletion at the service; only a tombstone leads to
            // that.
            _options.index->markClean(profileKey, entry.uid, entry.serverRev, entry.localRev);
            _options.index->clearGap(profileKey, entry.uid);
            continue;
        }
        // Pushing now would send the draft without the attachments that are still missing here,
        // and the service's version would lose them.
        if (!_options.index->gapsFor(profileKey, entry.uid).isEmpty()) {
            noteWarning(QStringLiteral("附件未下载完整，暂不推送"));
            continue;
        }
        if (utf8Length(local->content) > kBodyBytes) {
            blockOversize(profileKey, entry);
            continue;
        }
        std::exception_ptr failure;
        QList<DraftAttachmentMeta> attachments;
        try {
            auto metas = buildAttachments(local->attachmentPaths);
            attachments = co_await metas;
        } catch (const AttachmentDeferred &) {
            continue;
        } catch (...) {
            failure = std::current_exception();
        }
        // An `auth` failure has been reported by handleSyncException(), so the batch ends quietly.
        // Other failures go on to flushBatch(), which reports them.
        if (failure) {
            if (handleSyncException(failure, QStringLiteral("上传草稿附件")))
                throw SyncAborted();
            std::rethrow_exception(failure);
        }
        Built built;
        built.entry = entry;
        built.pushedLocalRev = local->rev;
        built.item.uid = entry.uid;
        // The service compares this base with what it holds. The base is the last server revision
        // this device knows, so a change made elsewhere since then comes back as a conflict.
        built.item.baseRev = entry.serverRev;
        built.item.rev = entry.serverRev + 1;
        // A draft without a valid time gets the time of this build.
        built.item.updatedAt = local->updatedAt.isValid() ? local->updatedAt.toMSecsSinceEpoch() : now;
        built.item.deleted = false;
        built.item.subject = local->subject;
        built.item.recipients = local->recipients;
        built.item.body = local->content;
        built.item.attachments = attachments;
        built.item.pushKey = built.item.keyFor(profileKey);
        built.bytes = itemBytes(built.item);
        result.append(built);
    }
    co_return result;
}

// Keeps the order of the paths, which sameAsService() relies on when it compares attachment keys.
// Attachments for which attachmentMetaFor() returns nothing are left out of the list.
QCoro::Task<QList<DraftAttachmentMeta>> DraftSyncEngine::buildAttachments(QStringList paths)
{
    auto keep = shared_from_this();
    QList<DraftAttachmentMeta> metas;
    for (const QString &path : paths) {
        if (path.trimmed().isEmpty())
            continue;
        auto asking = attachmentMetaFor(path);
        const std::optional<DraftAttachmentMeta> meta = co_await asking;
        if (meta)
            metas.append(*meta);
    }
    co_return metas;
}

QCoro::Task<std::optional<DraftAttachmentMeta>> DraftSyncEngine::attachmentMetaFor(QString path)
{
    auto keep = shared_from_this();
    const QString name = QFileInfo(path).fileName();
    const QString mime = guessMime(path);
    // A file that the index knows by its path and that still has the recorded size is described
    // from the record, without being read and hashed again on each flush.
    if (const auto known = _options.index->attachmentForLocalPath(path)) {
        const QFileInfo info(path);
        if (info.exists() && info.isFile() && info.size() == known->size) {
            DraftAttachmentMeta meta;
            meta.key = known->sha256;
            meta.name = known->name.isEmpty() ? name : known->name;
            meta.mime = known->mime.isEmpty() ? mime : known->mime;
            meta.size = known->size;
            co_return meta;
        }
    }
    std::optional<DraftAttachmentException> refused;
    try {
        auto uploading = _options.remote->ensureUploaded(fileCap(), mime, name, path);
        const DraftAttachmentMeta meta = co_await uploading;
        co_return meta;
    } catch (const DraftAttachmentException &e) {
        refused = e;
    }
    // Turned back into a DraftSyncException, because handleSyncException() recognises an `auth`
    // failure only in that type.
    if (refused->syncFailure() == DraftSyncFailure::auth)
        throw refused->signInFailure();
    const QString failureName = draftAttachmentFailureName(refused->failure());
    // For a passing problem the whole draft waits, since pushing it now would publish a version
    // that lacks the attachment.
    if (refused->retryable()) {
        log(QStringLiteral("云草稿附件暂不可用（") + failureName + QStringLiteral("），留待下轮"));
        throw AttachmentDeferred();
    }
    log(QStringLiteral("云草稿附件跳过（") + failureName + QStringLiteral("）：") + name);
    // The draft travels without it; say so rather than drop it silently.
    noteWarning(QStringLiteral("草稿附件未同步：") + name);
    co_return std::nullopt;
}

// Fills requests in order up to the byte limit. With a limit of 100, items of 60, 50, 30 and 120
// give [60], [50, 30] and [120]: an item above the limit still gets a request of its own, because
// a chunk is closed only when it holds something.
QList<QList<DraftSyncEngine::Built>> DraftSyncEngine::splitByBytes(const QList<Built> &built) const
{
    QList<QList<Built>> chunks;
    QList<Built> current;
    qint64 sum = 0;
    for (const Built &one : built) {
        if (!current.isEmpty() && sum + one.bytes > kRequestBytes) {
            chunks.append(current);
            current.clear();
            sum = 0;
        }
        current.append(one);
        sum += one.bytes;
    }
    if (!current.isEmpty())
        chunks.append(current);
    return chunks;
}

// Sends one request and applies its answer. A request that is too large goes to
// handleTooLargeBatch(), which calls this function again with single items. Failures are reported
// here, so the caller can go on with the next chunk.
QCoro::Task<void> DraftSyncEngine::pushItems(QString profileKey, QList<Built> chunk)
{
    auto keep = shared_from_this();
    QList<DraftPushItem> items;
    for (const Built &one : chunk)
        items.append(one.item);
    // C++ does not allow co_await inside a catch handler, so the handlers only note what happened
    // and the waiting is done after them. The same pattern is used throughout the engine.
    std::exception_ptr failure;
    bool tooLarge = false;
    DraftPushResponse response;
    try {
        auto pushing = pushWithRetry(profileKey, items);
        response = co_await pushing;
    } catch (const SyncAborted &) {
        co_return;
    } catch (const DraftSyncException &e) {
        if (e.failure() == DraftSyncFailure::tooLarge)
            tooLarge = true;
        else
            failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (tooLarge) {
        auto splitting = handleTooLargeBatch(profileKey, chunk);
        co_await splitting;
        co_return;
    }
    if (failure) {
        reportFailure(failure, QStringLiteral("云草稿推送批次异常"), QStringLiteral("推送失败"));
        co_return;
    }
    auto retrying = retryMissingOnce(profileKey, response, chunk);
    const DraftPushResponse merged = co_await retrying;
    auto applying = applyPushResponse(profileKey, merged, chunk);
    co_await applying;
}

// Makes up to four attempts. It throws the service's exception only for a request that is too
// large, which the callers split; other failures are reported here and end in SyncAborted. The
// quota of a successful answer is taken over at once.
QCoro::Task<DraftPushResponse> DraftSyncEngine::pushWithRetry(QString profileKey, QList<DraftPushItem> items)
{
    auto keep = shared_from_this();
    for (int attempt = 0;; ++attempt) {
        std::exception_ptr failure;
        try {
            auto pushing = _options.remote->push(items, profileKey);
            const DraftPushResponse response = co_await pushing;
            updateQuota(response.quota);
            co_return response;
        } catch (...) {
            failure = std::current_exception();
        }
        qint64 waitMs = 0;
        try {
            std::rethrow_exception(failure);
        } catch (const DraftSyncException &e) {
            if (e.failure() == DraftSyncFailure::tooLarge)
                throw;
            if (handleSyncException(failure, QStringLiteral("推送云草稿")))
                throw SyncAborted();
            // Problems that may pass by themselves are retried; for the rest, or after the fourth
            // attempt, the push is given up and the drafts stay dirty.
            const bool retryable = e.failure() == DraftSyncFailure::network || e.failure() == DraftSyncFailure::server
                                   || e.failure() == DraftSyncFailure::rateLimited;
            if (!retryable || attempt >= 3) {
                fail(QStringLiteral("推送云草稿失败：") + e.message());
                throw SyncAborted();
            }
            // The pauses double: 1000, 2000 and 4000 ms after attempts 0, 1 and 2. When rate
            // limited, the service's own number of seconds is used instead, or one second when it
            // names none.
            waitMs = e.failure() == DraftSyncFailure::rateLimited ? e.retryAfter().value_or(1) * 1000
                                                                 : (qint64(1) << attempt) * 1000;
        } catch (const SyncAborted &) {
            throw;
        } catch (const std::exception &e) {
            log(QStringLiteral("云草稿推送异常（") + typeOf(e) + QStringLiteral("）：") + QString::fromUtf8(e.what()));
            fail(QStringLiteral("推送云草稿失败（") + typeOf(e) + QStringLiteral("）"));
            throw SyncAborted();
        }
        if (waitMs > 0) {
            auto sleeping = _options.sleep(waitMs);
            co_await sleeping;
        }
        // The engine may have been disposed or halted during the pause, and then no further
        // request is sent.
        if (_disposed || _halted)
            throw SyncAborted();
    }
}

// Finds the draft that made a request too large by sending the items one at a time. The recursion
// through pushItems() ends at a single item, which is then blocked. Of three drafts with one
// oversized, two still go through.
QCoro::Task<void> DraftSyncEngine::handleTooLargeBatch(QString profileKey, QList<Built> chunk)
{
    auto keep = shared_from_this();
    if (chunk.size() == 1) {
        blockOversize(profileKey, chunk.first().entry);
        co_return;
    }
    log(QStringLiteral("云草稿整批 413，拆成逐条重试（%1 条）").arg(chunk.size()));
    for (const Built &one : chunk) {
        if (_halted || _disposed)
            break;
        auto alone = pushItems(profileKey, QList<Built>{one});
        co_await alone;
    }
}

void DraftSyncEngine::blockOversize(const QString &profileKey, const DraftSyncEntry &entry)
{
    // The entry stays dirty; buildPushItems() lifts the block when the draft reaches another local
    // revision.
    _blocked.insert(blockedKey(profileKey, entry.uid), entry.localRev);
    noteWarning(QStringLiteral("草稿过大未同步（本机保留）"));
}

// Handles drafts the service was asked to update but does not have. They are sent once more as new
// ones, with base 0 and revision 1, and both answers are merged for applyPushResponse(). Drafts
// still missing in the second answer are not sent again here.
QCoro::Task<DraftPushResponse> DraftSyncEngine::retryMissingOnce(QString profileKey, DraftPushResponse response,
                                                                QList<Built> chunk)
{
    if (response.missing.isEmpty())
        co_return response;
    auto keep = shared_from_this();
    QList<Built> rebuilt;
    QSet<QString> rebuiltUids;
    for (const DraftMissing &missing : response.missing) {
        for (const Built &one : chunk) {
            // A uid that the service names twice is rebuilt once, so the same draft is not sent
            // twice in one request.
            if (one.item.uid != missing.uid || rebuiltUids.contains(missing.uid))
                continue;
            Built creation = one;
            creation.item.baseRev = 0;
            creation.item.rev = 1;
            // Computed anew because the item's revisions have changed, as has its estimated size.
            creation.item.pushKey = creation.item.keyFor(profileKey);
            creation.bytes = itemBytes(creation.item);
            rebuilt.append(creation);
            rebuiltUids.insert(missing.uid);
        }
    }
    if (rebuilt.isEmpty())
        co_return response;
    QList<DraftPushItem> items;
    for (const Built &one : rebuilt)
        items.append(one.item);
    bool tooLarge = false;
    DraftPushResponse second;
    try {
        auto pushing = pushWithRetry(profileKey, items);
        second = co_await pushing;
    } catch (const DraftSyncException &e) {
        if (e.failure() != DraftSyncFailure::tooLarge)
            throw;
        tooLarge = true;
    }
    if (tooLarge) {
        log(QStringLiteral("云草稿新建重推同样 413，逐条隔离（%1 条）").arg(rebuilt.size()));
        auto splitting = handleTooLargeBatch(profileKey, rebuilt);
        co_await splitting;
        // The single pushes have applied their own answers, so the rebuilt drafts are taken off
        // the missing list; otherwise they would be reported as not found although they have been
        // dealt with.
        DraftPushResponse reduced = response;
        reduced.missing.clear();
        for (const DraftMissing &missing : response.missing) {
            if (!rebuiltUids.contains(missing.uid))
                reduced.missing.append(missing);
        }
        co_return reduced;
    }
    DraftPushResponse merged;
    merged.accepted = response.accepted + second.accepted;
    merged.conflicts = response.conflicts + second.conflicts;
    merged.missing = second.missing;
    merged.quota = second.quota;
    co_return merged;
}

// Brings the index in line with the service's answer: accepted drafts become clean, conflicts are
// resolved one by one, and drafts still missing are reported and stay dirty.
QCoro::Task<void> DraftSyncEngine::applyPushResponse(QString profileKey, DraftPushResponse response,
                                                     QList<Built> chunk)
{
    auto keep = shared_from_this();
    for (const DraftAccepted &accepted : response.accepted) {
        std::optional<DraftSyncEntry> entry;
        qint64 pushedLocalRev = 0;
        for (const Built &one : chunk) {
            if (one.item.uid == accepted.uid) {
                entry = one.entry;
                pushedLocalRev = one.pushedLocalRev;
            }
        }
        // For a uid that was not in this chunk the index entry stands in, with local revision 0
        // when there is none.
        if (!entry) {
            entry = _options.index->entry(profileKey, accepted.uid);
            pushedLocalRev = entry ? entry->localRev : 0;
        }
        // An edit recorded while the request was on the wire keeps the entry dirty.
        _options.index->markClean(profileKey, accepted.uid, accepted.rev, pushedLocalRev);
        // The tombstone goes only after the service has accepted the deletion. If clearing it
        // fails, the next flush registers the deletion again and sends it once more.
        if (entry && entry->deleted) {
            try {
                auto clearing = _options.drafts->clearTombstones(profileKey, QStringList{accepted.uid});
                co_await clearing;
            } catch (const std::exception &e) {
                log(QStringLiteral("云草稿清墓碑失败（") + typeOf(e) + QStringLiteral("）：") + QString::fromUtf8(e.what()));
            }
            _options.index->clearGap(profileKey, accepted.uid);
        }
    }
    for (const DraftConflict &conflict : response.conflicts) {
        if (_halted || _disposed)
            break;
        auto resolving = resolveConflict(profileKey, conflict);
        co_await resolving;
    }
    if (!response.missing.isEmpty())
        fail(QStringLiteral("云端仍找不到草稿（%1 条），已保留待推送").arg(response.missing.size()));
}

// Lets the service's version take the draft's place and keeps the local one as a separate copy
// with a new uid. The attachments are fetched before anything is written, so a failed download
// leaves draft and entry as they were. Failures are reported here and do not stop the remaining
// conflicts, except that `auth` halts the run.
QCoro::Task<void> DraftSyncEngine::resolveConflict(QString profileKey, DraftConflict conflict)
{
    auto keep = shared_from_this();
    std::exception_ptr failure;
    try {
        auto referring = profileRef(profileKey);
        const std::optional<DraftProfileRef> ref = co_await referring;
        if (!ref) {
            fail(QStringLiteral("冲突副本无法落地：本机没有对应账号"));
            co_return;
        }
        if (!conflict.deleted) {
            // A push whose answer was lost and that was sent again meets its own first copy: the
            // service holds what this device holds, so there is nothing to keep apart.
            auto current = _options.drafts->byUid(profileKey, conflict.uid);
            const std::optional<DraftSnapshot> now = co_await current;
            if (now && sameAsService(*now, conflict.subject, conflict.recipients, conflict.body, conflict.attachments)) {
                adoptServiceRevision(profileKey, *now, conflict.serverRev);
                co_return;
            }
        }
        auto budget = std::make_shared<Budget>();
        Download download;
        std::exception_ptr refused;
        try {
            auto downloading = downloadAttachments(conflict.attachments, budget);
            download = co_await downloading;
        } catch (const DraftSyncException &) {
            refused = std::current_exception();
        }
        if (refused) {
            if (!handleSyncException(refused, QStringLiteral("下载冲突版本附件")))
                std::rethrow_exception(refused);
            co_return;
        }
        // The entry is still dirty with its old base, so the next push meets the same conflict and
        // tries the download again.
        if (download.retryable) {
            fail(QStringLiteral("冲突版本附件未下载完整，稍后重试"));
            co_return;
        }
        // The local draft as it is now, after the downloads.
        auto reading = _options.drafts->byUid(profileKey, conflict.uid);
        const std::optional<DraftSnapshot> local = co_await reading;
        QStringList paths = landedPaths(download, local);
        // Saved before the service's version is written: if saving the copy throws, the local text
        // has not been overwritten yet.
        if (local) {
            auto copying = saveConflictCopy(*local, ref->profileId, profileKey);
            co_await copying;
        }
        DraftSnapshot remote;
        remote.profileId = ref->profileId;
        remote.accountEmail = local && !local->accountEmail.isEmpty() ? local->accountEmail : ref->email;
        remote.profileKey = profileKey;
        remote.uid = conflict.uid;
        remote.rev = conflict.serverRev;
        remote.deleted = conflict.deleted;
        // For a draft deleted at the service only the identity, revision and time are passed on;
        // text and attachments stay empty.
        if (!conflict.deleted) {
            remote.subject = conflict.subject;
            remote.recipients = conflict.recipients;
            remote.content = conflict.body;
            remote.attachmentPaths = paths;
        }
        remote.updatedAt = utcFromMs(conflict.updatedAt);
        auto applying = _options.drafts->applyRemote(remote);
        co_await applying;
        if (!conflict.deleted) {
            // Server and local revision are equal because the draft was just written with that
            // revision, so markDirtyIfChanged() does not take it for an edit.
            _options.index->upsertEntry(DraftSyncEntry{profileKey, conflict.uid, conflict.serverRev, conflict.serverRev,
                                                       false, false});
            syncGaps(conflict.attachments, download.incomplete, profileKey, conflict.serverRev, conflict.uid);
            if (!download.incomplete.isEmpty())
                noteWarning(QStringLiteral("云草稿附件未下载完整，可手动同步重试"));
        } else {
            // The service has already deleted the draft, so neither an entry nor its gaps are
            // needed here.
            _options.index->deleteEntry(profileKey, conflict.uid);
            _options.index->clearGap(profileKey, conflict.uid);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        reportFailure(failure, QStringLiteral("云草稿冲突处理失败"), QStringLiteral("冲突处理失败"));
}

// Stores the local version as a new draft at revision 1. Its entry has server revision 0 and is
// dirty, so it is pushed as a creation and cannot clash with the draft it was taken from.
QCoro::Task<QString> DraftSyncEngine::saveConflictCopy(DraftSnapshot local, QString profileId, QString profileKey)
{
    auto keep = shared_from_this();
    const QString uid = newUid();
    const QDateTime now = _clock.nowUtc();
    DraftSnapshot copy;
    copy.profileId = profileId;
    copy.accountEmail = local.accountEmail;
    copy.profileKey = profileKey;
    copy.uid = uid;
    copy.rev = 1;
    copy.deleted = false;
    copy.subject = conflictSubject(local.subject, now.toLocalTime());
    copy.recipients = local.recipients;
    copy.content = local.content;
    copy.attachmentPaths = local.attachmentPaths;
    copy.updatedAt = now;
    auto applying = _options.drafts->applyRemote(copy);
    co_await applying;
    _options.index->upsertEntry(DraftSyncEntry{profileKey, uid, 0, 1, true, false});
    log(QStringLiteral("云草稿冲突：本机版本另存为副本 ") + uid + QStringLiteral("（原草稿 ") + local.uid + QStringLiteral("）"));
    // The copy is a changed draft like any other: it goes out with the next flush, which
    // follows shortly (a run that pushes anyway takes it along; the flush then finds nothing).
    scheduleFlush();
    co_return uid;
}

// Compares text, recipients and attachment content, the lists in their order. When equality cannot
// be shown the answer is false, and the change takes the ordinary way, at worst leaving an extra
// conflict copy.
bool DraftSyncEngine::sameAsService(const DraftSnapshot &local, const QString &subject, const QStringList &recipients,
                                    const QString &body, const QList<DraftAttachmentMeta> &attachments)
{
    if (local.deleted || local.subject != subject || local.recipients != recipients || local.content != body)
        return false;
    QStringList localKeys;
    for (const QString &path : local.attachmentPaths) {
        if (path.trimmed().isEmpty())
            continue;
        // Only a file whose content the service was given can be told equal to the service's.
        const auto known = _options.index->attachmentForLocalPath(path);
        if (!known || !fileExists(path) || QFileInfo(path).size() != known->size)
            return false;
        localKeys.append(known->sha256);
    }
    QStringList serviceKeys;
    for (const DraftAttachmentMeta &meta : attachments)
        serviceKeys.append(meta.key);
    return localKeys == serviceKeys;
}

// Records the service's revision beside the local one without touching the draft: local revision 5
// and server revision 9 give a clean entry with 9 and 5. Gaps are cleared because sameAsService()
// has found a local file for each attachment.
void DraftSyncEngine::adoptServiceRevision(const QString &profileKey, const DraftSnapshot &local, qint64 serverRev)
{
    _options.index->upsertEntry(DraftSyncEntry{profileKey, local.uid, serverRev, local.rev, false, false});
    _options.index->clearGap(profileKey, local.uid);
    log(QStringLiteral("云草稿与云端内容相同，采用云端版本 %1：").arg(serverRev) + local.uid);
}

// ---- pull ----

QCoro::Task<void> DraftSyncEngine::pullBody(bool manual)
{
    if (_disposed)
        co_return;
    auto keep = shared_from_this();
    auto opening = ensureIndexOpen();
    if (!co_await opening || _disposed)
        co_return;
    QList<DraftProfileRef> refs;
    try {
        auto asking = _options.drafts->profiles();
        refs = co_await asking;
    } catch (const std::exception &e) {
        fail(QStringLiteral("枚举本机账号失败（") + typeOf(e) + QStringLiteral("）"));
        log(QStringLiteral("云草稿 profiles() 失败：") + QString::fromUtf8(e.what()));
        co_return;
    }
    // Replaced as a whole, so a profile removed from this device does not linger in the cache.
    _profiles.clear();
    for (const DraftProfileRef &ref : refs)
        _profiles.insert(ref.profileKey, ref);
    // One budget for all profiles of this pull: what the first ones download is no longer
    // available to the later ones.
    auto budget = std::make_shared<Budget>();
    for (const DraftProfileRef &ref : refs) {
        if (_halted || _disposed)
            break;
        if (ref.profileKey.isEmpty())
            continue;
        // A failure in one profile is reported and the next one is still pulled. An `auth` failure
        // ends the loop, since the halted engine would stop there anyway.
        std::exception_ptr failure;
        try {
            auto pulling = pullProfile(ref, budget, manual);
            co_await pulling;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure)
            continue;
        try {
            std::rethrow_exception(failure);
        } catch (const DraftSyncException &e) {
            if (handleSyncException(failure, QStringLiteral("拉取云草稿")))
                co_return;
            fail(QStringLiteral("拉取云草稿失败：") + e.message());
        } catch (...) {
            reportFailure(failure, QStringLiteral("云草稿拉取异常"), QStringLiteral("拉取云草稿失败"));
        }
    }
}

// Reads the service's changes page by page from the saved cursor and applies them in order. The
// cursor is saved only when a page has been applied completely. After an early end the same page
// is read again, and applyChange() passes over the items that are already in the index.
QCoro::Task<void> DraftSyncEngine::pullProfile(DraftProfileRef ref, std::shared_ptr<Budget> budget, bool manual)
{
    auto keep = shared_from_this();
    const QString key = ref.profileKey;
    // After an incomplete download, automatic pulls leave the profile alone for a while instead of
    // meeting the same obstacle again. The error is set again so that this run does not end as a
    // success.
    if (!manual && _pullBackOff.value(key, 0) > _clock.nowMs()) {
        log(QStringLiteral("云草稿附件下载退避中，跳过本次拉取：") + key);
        fail(QStringLiteral("云草稿附件未下载完整，稍后重试"));
        co_return;
    }
    DraftSyncStore::Cursor cursor = _options.index->loadCursor(key);
    for (int page = 0; page <= kMaxPages; ++page) {
        if (_halted || _disposed)
            co_return;
        auto asking = _options.remote->changes(key, cursor.seq, cursor.uid);
        const DraftChangesPage changes = co_await asking;
        for (const DraftChangesItem &item : changes.items) {
            if (_halted || _disposed)
                co_return;
            std::exception_ptr failure;
            bool complete = true;
            try {
                auto applying = applyChange(ref, item, budget);
                complete = co_await applying;
            } catch (const DraftSyncException &) {
                throw;
            } catch (...) {
                failure = std::current_exception();
            }
            // Returning without saving the cursor keeps this item in the next pull; going on would
            // move past a change that was never applied.
            if (failure) {
                reportFailure(failure, QStringLiteral("云草稿应用失败"), QStringLiteral("应用云端草稿失败"));
                co_return;
            }
            // The attachments could not all be fetched this time. The cursor stays, and the
            // back-off set here holds off automatic pulls of this profile.
            if (!complete) {
                _pullBackOff.insert(key, _clock.nowMs() + kPullBackOffMs);
                fail(QStringLiteral("云草稿附件未下载完整，稍后重试"));
                co_return;
            }
        }
        DraftSyncStore::Cursor next = cursor;
        if (changes.cursor)
            next = DraftSyncStore::Cursor{changes.cursor->seq, changes.cursor->uid};
        // More pages are announced but the cursor has not moved, so the next request would bring
        // the same page again.
        if (changes.hasMore && next.seq == cursor.seq && next.uid == cursor.uid) {
            _pullBackOff.remove(key);
            co_return;
        }
        _options.index->saveCursor(key, next.seq, next.uid);
        if (!changes.hasMore || changes.items.isEmpty()) {
            _pullBackOff.remove(key);
            co_return;
        }
        cursor = next;
    }
    // Reached after kMaxPages + 1 pages, because the loop counts from 0 and includes the limit.
    // The cursor of the last page is saved, so the next pull goes on from there.
    log(QStringLiteral("云草稿分页超过上限，先停下（cursor: %1, %2）").arg(cursor.seq).arg(cursor.uid));
}

// Lists files to keep beside the attachments of an incoming version. If the draft has a.pdf, known
// to the index, and b.iso, unknown to it, and the service's version names neither, b.iso is kept
// and a.pdf is dropped as a deliberate removal. Files already taken, listed twice or gone from
// disk are left out.
QStringList DraftSyncEngine::keptLocalFiles(const std::optional<DraftSnapshot> &local, const QStringList &taken) const
{
    QStringList kept;
    if (!local)
        return kept;
    for (const QString &path : local->attachmentPaths) {
        if (path.trimmed().isEmpty() || taken.contains(path) || kept.contains(path) || !fileExists(path))
            continue;
        // A file the service never received (too large, unreadable when pushed): the remote
        // version cannot have meant to drop it.
        if (_options.index->attachmentForLocalPath(path))
            continue;
        kept.append(path);
    }
    return kept;
}

// Applies one change from the service. False means that attachments could not be fetched for now
// and the draft was left alone, so the page must be read again; true means the change was applied
// or passed over on purpose.
QCoro::Task<bool> DraftSyncEngine::applyChange(DraftProfileRef ref, DraftChangesItem item, std::shared_ptr<Budget> budget)
{
    auto keep = shared_from_this();
    // An item may name its own profile, which need not be the one being pulled.
    const QString key = item.profileKey.isEmpty() ? ref.profileKey : item.profileKey;
    std::optional<QString> profileId;
    if (key == ref.profileKey) {
        profileId = ref.profileId;
    } else {
        auto asking = _options.drafts->profileIdFor(key);
        profileId = co_await asking;
    }
    // Counts as done, so the cursor can move past changes for a profile this device does not have.
    if (!profileId) {
        log(QStringLiteral("云草稿属于本机不存在的账号，跳过：") + key);
        co_return true;
    }
    const QString uid = item.uid;
    // A change this device already holds (its own accepted push coming back through the feed,
    // or a page read again) is passed over: applying it would put an older version back, and a
    // local edit made since would wrongly become a conflict copy.
    if (const auto known = _options.index->entry(key, uid); known && item.rev <= known->serverRev)
        co_return true;
    if (!item.deleted) {
        // The service holds what this device holds (typically this device's own push whose
        // answer was lost): take its revision, with no download and no conflict copy.
        auto current = _options.drafts->byUid(key, uid);
        const std::optional<DraftSnapshot> now = co_await current;
        if (now && sameAsService(*now, item.subject, item.recipients, item.body, item.attachments)) {
            adoptServiceRevision(key, *now, item.rev);
            co_return true;
        }
    }
    Download download;
    if (!item.deleted) {
        auto downloading = downloadAttachments(item.attachments, budget);
        download = co_await downloading;
        if (download.retryable)
            co_return false;
    } else {
        _options.index->clearGap(key, uid);
    }
    // Read the entry and the local draft only now: an edit saved during the downloads must
    // survive as a conflict copy.
    const std::optional<DraftSyncEntry> entry = _options.index->entry(key, uid);
    auto reading = _options.drafts->byUid(key, uid);
    const std::optional<DraftSnapshot> local = co_await reading;
    // Local work the service has not seen: a draft without an entry, one marked dirty or deleted,
    // or one whose revision differs from the recorded one because its edit has not been marked
    // yet. With an entry at local revision 4, a draft at 5 counts as edited.
    const bool localEdit = local && (!entry || entry->dirty || entry->deleted || entry->localRev != local->rev);
    DraftSnapshot remote;
    remote.profileId = *profileId;
    remote.accountEmail = local && !local->accountEmail.isEmpty() ? local->accountEmail : ref.email;
    remote.profileKey = key;
    remote.uid = uid;
    remote.rev = item.rev;
    remote.deleted = item.deleted;
    remote.updatedAt = utcFromMs(item.updatedAt);
    if (!item.deleted) {
        QStringList paths = landedPaths(download, local);
        syncGaps(item.attachments, download.incomplete, key, item.rev, uid);
        if (!download.incomplete.isEmpty())
            noteWarning(QStringLiteral("云草稿附件未下载完整，可手动同步重试"));
        // An edited draft is saved as a copy before it is replaced, and the copy keeps its own
        // attachment list. Without an edit there is no copy, so files the service never received
        // have to be carried over into the new version.
        if (localEdit) {
            auto copying = saveConflictCopy(*local, *profileId, key);
            co_await copying;
        } else {
            paths += keptLocalFiles(local, paths);
        }
        remote.subject = item.subject;
        remote.recipients = item.recipients;
        remote.content = item.body;
        remote.attachmentPaths = paths;
        auto applying = _options.drafts->applyRemote(remote);
        co_await applying;
        // Both revisions are the one just applied. An older or equal item from the feed is then
        // skipped, and the write is not seen as an edit.
        _options.index->upsertEntry(DraftSyncEntry{key, uid, item.rev, item.rev, false, false});
    } else {
        // A deletion at the service does not take an unsent edit with it: the edit lives on as a
        // copy, and the draft under the old uid goes.
        if (localEdit) {
            auto copying = saveConflictCopy(*local, *profileId, key);
            co_await copying;
        }
        auto applying = _options.drafts->applyRemote(remote);
        co_await applying;
        _options.index->deleteEntry(key, uid);
    }
    co_return true;
}

// Fetches the attachments in order and sorts failures into two kinds: those that a retry will not
// help are noted in `incomplete` and the rest goes on, while passing ones stop the whole fetch. An
// `auth` failure is thrown as a DraftSyncException.
QCoro::Task<DraftSyncEngine::Download> DraftSyncEngine::downloadAttachments(QList<DraftAttachmentMeta> attachments,
                                                                             std::shared_ptr<Budget> budget)
{
    auto keep = shared_from_this();
    if (!budget)
        budget = std::make_shared<Budget>();
    Download result;
    for (const DraftAttachmentMeta &meta : attachments) {
        const auto known = _options.index->attachment(meta.key);
        // A file already on this device is not counted against the budget.
        const bool here = known && fileExists(known->path);
        if (!here && meta.size > 0) {
            // Larger than a full budget, so it would not fit in a later pull either. Treating it
            // as retryable would hold the cursor at this change for good.
            if (meta.size > kPullBudget) {
                log(QStringLiteral("云草稿附件单条超过下载预算，按永久失败隔离：") + meta.name);
                result.incomplete.append(meta);
                continue;
            }
            // Would fit into a fresh budget but not into what is left. With a budget of 100 and a
            // first file of 70, a second of 50 stops here, as only 30 remain; the next run finds
            // the first file on disk and has room for the second.
            if (meta.size > budget->remaining) {
                log(QStringLiteral("云草稿附件超出本次下载预算，留到下次：") + meta.name);
                result.retryable = true;
                co_return result;
            }
        }
        std::optional<DraftAttachmentException> refused;
        std::exception_ptr other;
        try {
            auto downloading = _options.remote->ensureDownloaded(fileCap(), meta.mime, meta.name, meta.key, meta.size);
            result.paths.append(co_await downloading);
        } catch (const DraftAttachmentException &e) {
            refused = e;
        } catch (...) {
            other = std::current_exception();
        }
        if (refused) {
            if (refused->syncFailure() == DraftSyncFailure::auth)
                throw refused->signInFailure();
            log(QStringLiteral("云草稿附件下载失败（") + draftAttachmentFailureName(refused->failure())
                + QStringLiteral("）：") + refused->message());
            // Content that is gone or above the cap stays that way on a retry, so the draft is
            // applied without it and the gap is recorded.
            if (refused->failure() == DraftAttachmentFailure::notFound
                || refused->failure() == DraftAttachmentFailure::tooLarge) {
                result.incomplete.append(meta);
                continue;
            }
            result.retryable = true;
            co_return result;
        }
        if (other) {
            log(QStringLiteral("云草稿附件下载异常（") + typeOf(other) + QStringLiteral("）：") + textOf(other));
            result.retryable = true;
            co_return result;
        }
        // Charged after the download succeeded, with the size the service declared.
        if (!here && meta.size > 0)
            budget->remaining -= meta.size;
    }
    co_return result;
}

// For an attachment that could not be fetched, the file the local draft already used for the same
// content stands in. Such files come after the downloaded ones.
QStringList DraftSyncEngine::landedPaths(const Download &download, const std::optional<DraftSnapshot> &local) const
{
    QStringList paths = download.paths;
    for (const DraftAttachmentMeta &missing : download.incomplete) {
        if (const auto own = oldAttachmentPath(local, missing.key))
            paths.append(*own);
    }
    return paths;
}

std::optional<QString> DraftSyncEngine::oldAttachmentPath(const std::optional<DraftSnapshot> &local,
                                                          const QString &sha256) const
{
    if (!local)
        return std::nullopt;
    // The record must point to a file this very draft lists. The same content may be recorded
    // under another draft's path, which does not belong in this one.
    const auto known = _options.index->attachment(sha256);
    if (!known || known->path.isEmpty() || !local->attachmentPaths.contains(known->path))
        return std::nullopt;
    return known->path;
}

// Makes the recorded gaps of a draft match what is missing now: with gaps A and B recorded and B
// and C incomplete, A is removed and B and C are recorded. With nothing missing all of them go,
// which lets buildPushItems() push the draft again.
void DraftSyncEngine::syncGaps(const QList<DraftAttachmentMeta> &all, const QList<DraftAttachmentMeta> &incomplete,
                               const QString &profileKey, qint64 serverRev, const QString &uid)
{
    if (incomplete.isEmpty()) {
        _options.index->clearGap(profileKey, uid);
        return;
    }
    QSet<QString> allKeys;
    for (const DraftAttachmentMeta &meta : all)
        allKeys.insert(meta.key);
    QSet<QString> missingKeys;
    for (const DraftAttachmentMeta &meta : incomplete)
        missingKeys.insert(meta.key);
    for (const DraftSyncGap &gap : _options.index->gapsFor(profileKey, uid)) {
        if (!allKeys.contains(gap.sha256) || !missingKeys.contains(gap.sha256))
            _options.index->clearGapItem(profileKey, uid, gap.sha256);
    }
    for (const DraftAttachmentMeta &meta : incomplete)
        _options.index->recordGap(profileKey, uid, meta.key, meta.name, meta.mime, meta.size, serverRev);
}

// Answers false rather than throwing when the engine is not running, the index is closed or the
// read fails.
bool DraftSyncEngine::hasGapFor(const QString &profileKey, const QString &uid) const
{
    if (!_started || _disposed || !_options.index->isOpen())
        return false;
    try {
        return !_options.index->gapsFor(profileKey, uid).isEmpty();
    } catch (const std::exception &) {
        return false;
    }
}

// Tries again to fetch attachments that earlier pulls had to leave out, draft by draft. True means
// that at least one draft was completed and marked dirty, so a flush should follow.
QCoro::Task<bool> DraftSyncEngine::retryIncompleteAttachments()
{
    auto keep = shared_from_this();
    auto opening = ensureIndexOpen();
    if (!co_await opening || _disposed)
        co_return false;
    QList<DraftSyncGap> gaps;
    try {
        gaps = _options.index->allGaps();
    } catch (const std::exception &e) {
        log(QStringLiteral("云草稿读取附件缺口失败（") + typeOf(e) + QStringLiteral("）：") + QString::fromUtf8(e.what()));
        co_return false;
    }
    if (gaps.isEmpty())
        co_return false;
    // The gaps are grouped by draft because a draft's attachment list is written once, with all
    // files that arrived. `order` keeps the sequence in which the drafts first appear.
    QList<QPair<QString, QString>> order;
    QHash<QString, QList<DraftSyncGap>> byDraft;
    for (const DraftSyncGap &gap : gaps) {
        const QString id = blockedKey(gap.profileKey, gap.uid);
        if (!byDraft.contains(id))
            order.append({gap.profileKey, gap.uid});
        byDraft[id].append(gap);
    }
    bool healed = false;
    for (const auto &[profileKey, uid] : order) {
        if (_halted || _disposed)
            break;
        std::exception_ptr failure;
        try {
            auto healing = retryIncompleteOne(profileKey, uid, byDraft.value(blockedKey(profileKey, uid)));
            // The await stands on the left of ||, so it is carried out even when an earlier draft
            // has already made `healed` true.
            healed = co_await healing || healed;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure)
            continue;
        // An `auth` failure ends the round, since the other drafts would need the same sign-in.
        // Other failures are noted and the next draft is tried.
        if (handleSyncException(failure, QStringLiteral("补齐云草稿附件")))
            co_return healed;
        log(QStringLiteral("云草稿补齐附件异常（") + typeOf(failure) + QStringLiteral("）：") + textOf(failure));
        noteWarning(QStringLiteral("云草稿附件未下载完整，可手动同步重试"));
    }
    co_return healed;
}

QCoro::Task<bool> DraftSyncEngine::retryIncompleteOne(QString profileKey, QString uid, QList<DraftSyncGap> gaps)
{
    auto keep = shared_from_this();
    const std::optional<DraftSyncEntry> entry = _options.index->entry(profileKey, uid);
    auto reading = _options.drafts->byUid(profileKey, uid);
    const std::optional<DraftSnapshot> local = co_await reading;
    // The gaps have outlived their draft or belong to a deleted one, so they are dropped instead
    // of being downloaded for nothing.
    if (!entry || entry->deleted || !local) {
        _options.index->clearGap(profileKey, uid);
        co_return false;
    }
    auto referring = profileRef(profileKey);
    const std::optional<DraftProfileRef> ref = co_await referring;
    if (!ref) {
        noteWarning(QStringLiteral("云草稿附件未下载完整，可手动同步重试"));
        co_return false;
    }
    // Looked up before the downloads: the attachment cache records a new path for the content when
    // it arrives, and oldAttachmentPath() would then no longer find the file the draft lists.
    QHash<QString, QString> ownFiles;
    for (const DraftSyncGap &gap : gaps) {
        if (const auto own = oldAttachmentPath(local, gap.sha256))
            ownFiles.insert(gap.sha256, *own);
    }
    QStringList downloaded;
    QStringList healedKeys;
    QStringList replaced;
    QHash<QString, std::optional<DraftAttachmentRecord>> previous;
    // Kept until the end instead of being thrown at once, so that files fetched before the refusal
    // are still added to the draft.
    std::optional<DraftSyncException> refusedSignIn;
    for (const DraftSyncGap &gap : gaps) {
        if (_halted || _disposed)
            co_return false;
        // The record as it was before the download, so that it can be put back if the draft cannot
        // be written.
        previous.insert(gap.sha256, _options.index->attachment(gap.sha256));
        std::optional<DraftAttachmentException> refused;
        try {
            auto downloading = _options.remote->ensureDownloaded(fileCap(), gap.mime, gap.name, gap.sha256, gap.size);
            downloaded.append(co_await downloading);
        } catch (const DraftAttachmentException &e) {
            refused = e;
        }
        if (refused) {
            if (refused->syncFailure() == DraftSyncFailure::auth) {
                refusedSignIn = refused->signInFailure();
                break;
            }
            log(QStringLiteral("云草稿补齐附件仍失败（") + draftAttachmentFailureName(refused->failure())
                + QStringLiteral("）：") + refused->message());
            noteWarning(QStringLiteral("云草稿附件未下载完整，可手动同步重试"));
            break;
        }
        healedKeys.append(gap.sha256);
        if (ownFiles.contains(gap.sha256))
            replaced.append(ownFiles.value(gap.sha256));
    }
    // Files that stood in for missing content are replaced by the downloaded ones instead of being
    // listed twice. A draft with [own/a.pdf, b.txt] whose a.pdf arrives as cache/h1 ends with
    // [b.txt, cache/h1].
    QStringList paths;
    for (const QString &path : local->attachmentPaths) {
        if (!replaced.contains(path))
            paths.append(path);
    }
    for (const QString &path : downloaded) {
        if (!paths.contains(path))
            paths.append(path);
    }
    // Writes the merged paths; a failure puts the attachment records back as they were.
    auto applyHealed = [this, keep, ref, local, paths, healedKeys, previous]() -> QCoro::Task<void> {
        std::exception_ptr failure;
        try {
            auto merging = applyMergedPaths(*ref, *local, paths);
            co_await merging;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure)
            co_return;
        // Without this, the index would name a downloaded file for content that the draft still
        // lists under its old path. Content that had no record before is forgotten again.
        for (const QString &key : healedKeys) {
            const std::optional<DraftAttachmentRecord> before = previous.value(key);
            if (before)
                _options.index->recordAttachment(key, before->path, before->size, before->mime, before->uploaded,
                                                 before->name);
            else
                _options.index->forgetAttachment(key);
        }
        std::rethrow_exception(failure);
    };
    if (!downloaded.isEmpty()) {
        // Unlike a temporary lambda, `applyHealed` is a local that lives past the await, so its
        // coroutine can go on reading the captures.
        auto applying = applyHealed();
        co_await applying;
        const bool allHealed = std::all_of(gaps.cbegin(), gaps.cend(), [&healedKeys](const DraftSyncGap &gap) {
            return healedKeys.contains(gap.sha256);
        });
        // The base revision stays the one known from the service, and the entry is made dirty
        // because the attachment list may differ from what the service holds.
        if (allHealed && !refusedSignIn) {
            _options.index->clearGap(profileKey, uid);
            _options.index->upsertEntry(DraftSyncEntry{profileKey, uid, entry->serverRev, local->rev, true, false});
            co_return true;
        }
        // Partly healed: just the gaps that were filled are removed. Those left over still keep
        // buildPushItems() from pushing the draft.
        for (const QString &key : healedKeys)
            _options.index->clearGapItem(profileKey, uid, key);
    }
    if (refusedSignIn)
        throw *refusedSignIn;
    co_return false;
}

// Writes the draft back with a new attachment list; text, time and revision stay those of `local`.
// It takes no shared_ptr of its own, because the calling lambda holds the engine while it waits.
QCoro::Task<void> DraftSyncEngine::applyMergedPaths(DraftProfileRef ref, DraftSnapshot local, QStringList paths)
{
    DraftSnapshot merged = local;
    merged.profileId = ref.profileId;
    merged.deleted = false;
    merged.attachmentPaths = paths;
    auto applying = _options.drafts->applyRemote(merged);
    co_await applying;
}

} // namespace tavrin
