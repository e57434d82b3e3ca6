/*
 * Runs one synchronisation pass for a profile and works out when the next is due. syncOnce() takes
 * the mailbox list from _mailboxes(), syncs received and, on request, sent mail through
 * _syncScope(), and hands the rows above what was stored before to the OnFresh callback. The
 * outcome lands in _failures, _lastError and _lastSuccessAt; _scheduleNext() turns the failure
 * count and the poll interval into _nextRunAt, which isDue() compares with the clock. _busy spans
 * the whole pass, and _cancelToken lets stop() reach it from outside. A new engine is stopped, so
 * start() has to come before isDue() can be true.
 */
#include "instance/sync_engine.h"

#include "core/db/app_database.h"
#include "core/db/daos/mail_dao.h"
#include "core/error/app_exception.h"
#include "core/storage/prefs_store.h"
#include "data/repositories/account_repository.h"
#include "data/repositories/email_repository.h"
#include "data/repositories/profile_repository.h"
#include "instance/profile_runtime.h"
#include "instance/runtime_registry.h"
#include "platform/async/clock.h"
#include "platform/async/post.h"
#include "platform/diag/debug_log.h"
#include "platform/sqlite/database_guard.h"

#include <algorithm>

std::chrono::seconds syncBackoff(int failures)
{
    if (failures <= 0)
        return std::chrono::seconds(0);
    int backoff = SyncEngine::firstBackoffSeconds;
    // One failure gives 3 s, then 6, 12, 24 and 48 s; the sixth would give 96 and is cut to 60.
    // Leaving the loop at the cap also keeps a large failure count from overflowing the int.
    for (int i = 1; i < failures; ++i) {
        backoff *= 2;
        if (backoff >= SyncEngine::maxBackoffSeconds) {
            backoff = SyncEngine::maxBackoffSeconds;
            break;
        }
    }
    return std::chrono::seconds(backoff);
}

SyncEngine::SyncEngine(Deps deps, OnFresh onFresh, Profile profile)
    : _deps(std::move(deps)), _onFresh(std::move(onFresh)), _profile(std::move(profile))
{
}

SyncEngine::~SyncEngine()
{
    _inFlightChanges.close();
}

Clock &SyncEngine::clock() const
{
    return _deps.clock ? *_deps.clock : Clock::system();
}

QString SyncEngine::diskFullMessage()
{
    return QStringLiteral("磁盘空间已满，新邮件没法存到本地");
}

QDateTime SyncEngine::now() const
{
    return clock().nowUtc();
}

QCoro::Task<QList<MailRow>> SyncEngine::syncOnce(bool includeSent)
{
    // No co_await stands between this test and setting _busy below, so a call made during a pass
    // gets an empty list instead of a second, parallel pass.
    if (_busy)
        co_return QList<MailRow>();
    auto runtime = _deps.registry->peekRuntime(_profile.id);
    if (!runtime || runtime->isDisposed())
        co_return QList<MailRow>();
    // A missing token sets the error and the next run time but leaves _failures alone, so it adds
    // no back-off.
    if (!runtime->hasToken()) {
        _lastError = QStringLiteral("未登录");
        _scheduleNext();
        co_return QList<MailRow>();
    }

    // The scheduler may drop this engine while the pass runs; the pass keeps it alive.
    auto self = shared_from_this();
    _busy = true;
    // stop() clears _cancelToken while the pass is suspended, so the pass hands its own local
    // token to the calls below.
    CancelToken token;
    _cancelToken = token;
    QList<MailRow> fresh;
    // A catch handler cannot contain co_await, so errors are parked here and dealt with after the
    // try block, where the disk-full note can be awaited.
    std::exception_ptr failure;
    std::exception_ptr scopeFailure; // the first mailbox sync of the pass that failed
    try {
        auto warm = runtime->warmUp();
        co_await warm;
        auto listing = _mailboxes();
        const QList<MailboxAccount> mailboxes = co_await listing;
        // This branch leaves _baselineTaken false and stores no sync time: the baseline waits for
        // a pass that has a mailbox to read.
        if (mailboxes.isEmpty()) {
            // Nothing to fetch counts as a success.
            _failures = 0;
            _lastError.reset();
            _lastSuccessAt = now();
        } else {
            auto repair = _deps.emails->repairOrphanedAccounts(_profile.id);
            co_await repair;
            const auto primary = MailboxListX::primaryOrNull(mailboxes);
            const qint64 account = primary ? primary->accountId : 0;

            // Rows of a mailbox that held nothing before are its first fill, not new mail.
            QList<MailRow> announce;
            auto received = _syncScope(account, token, 0);
            const ScopeResult receivedRows = co_await received;
            fresh += receivedRows.rows;
            if (!receivedRows.firstFill)
                announce += receivedRows.rows;
            scopeFailure = receivedRows.failure;
            auto backfill = _deps.emails->backfillBodies(
                account, token, [weak = weak_from_this()](const QList<MailRef> &refs) {
                    // The callback holds the engine weakly, so a late call does nothing once the
                    // engine is gone.
                    if (auto engine = weak.lock())
                        engine->_mergeInFlight(refs);
                },
                _profile);
            co_await backfill;
            if (includeSent) {
                auto sent = _syncScope(account, token, 1);
                const ScopeResult sentRows = co_await sent;
                fresh += sentRows.rows;
                if (!sentRows.firstFill)
                    announce += sentRows.rows;
                if (!scopeFailure)
                    scopeFailure = sentRows.failure;
            }

            if (!scopeFailure) {
                _failures = 0;
                _lastError.reset();
                const QDateTime syncedAt = now();
                _lastSuccessAt = syncedAt;
                // The pass has already succeeded here. A failed write of the time is caught on the
                // spot, because the outer catch would count it as a failed pass.
                try {
                    auto stamp = _deps.profiles->setLastSyncAt(_profile.id, syncedAt);
                    co_await stamp;
                } catch (...) {
                    DebugLog::write(QStringLiteral("SyncEngine: 写 lastSyncAt 失败（%1）：%2")
                                        .arg(_profile.id, describeCurrentError()));
                }
            }
            // The first successful pass of a run is the baseline of what counts as new, told
            // also when it brought nothing (the gate sets its mark there); before it, a failed
            // pass tells nothing.
            if (!_baselineTaken) {
                if (!scopeFailure) {
                    _baselineTaken = true;
                    if (_onFresh)
                        _onFresh(_profile.id, announce, true);
                }
            } else if (!announce.isEmpty() && _onFresh) {
                // After the baseline, rows are told even if a mailbox of this pass failed: they
                // are stored by now, so the next pass would find them at or below its starting id.
                _onFresh(_profile.id, announce, false);
            }
        }
    } catch (...) {
        // An exception that ended the pass outranks a scopeFailure noted earlier.
        failure = std::current_exception();
    }
    // A mailbox that could not be synced fails the pass: the first such failure counts.
    if (!failure)
        failure = scopeFailure;
    bool diskFull = false;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const AppException &e) {
            _handleFailure(e);
        } catch (...) {
            // A full disk is not a network failure: say what it is.
            diskFull = isDiskFull(failure);
            _handleFailure(diskFull ? NetworkException(describeCurrentError(), diskFullMessage())
                                    : NetworkException(describeCurrentError()));
        }
    }
    if (diskFull) {
        // This write can fail for want of room too; _lastError already holds the message by then.
        try {
            auto noting = _deps.database->mailDao().recordFailure(diskFullMessage(), _profile.id,
                                                                  EmailRepository::aggregateScope(0));
            co_await noting;
        } catch (...) {
            DebugLog::write(QStringLiteral("SyncEngine: 磁盘已满，同步错误只记在内存里（%1）").arg(_profile.id));
        }
    }
    // Cleared after the awaited note, so isDue() stays false until the pass is over. Scheduling
    // comes last because the interval depends on the failures counted above.
    _busy = false;
    _cancelToken.reset();
    _scheduleNext();
    co_return fresh;
}

// Returns the stored list while it is non-empty and was fetched less than ten minutes ago: at nine
// minutes it is reused, at exactly ten the server is asked. A failed refresh leaves
// _mailboxesFetchedAt unchanged. Exceptions other than AppException pass through and fail the
// pass.
QCoro::Task<QList<MailboxAccount>> SyncEngine::_mailboxes()
{
    auto stored = _deps.accounts->of(_profile.id);
    QList<MailboxAccount> list = co_await stored;
    if (!list.isEmpty() && _mailboxesFetchedAt
        && _mailboxesFetchedAt->msecsTo(now()) < mailboxListMaxAgeMs)
        co_return list;
    try {
        auto refresh = _deps.accounts->refresh(_profile);
        QList<MailboxAccount> fetched = co_await refresh;
        _mailboxesFetchedAt = now();
        co_return fetched;
    } catch (const AppException &) {
        // The stored list stands in; the next pass asks the server again.
    }
    co_return list;
}

QCoro::Task<SyncEngine::ScopeResult> SyncEngine::_syncScope(qint64 accountId, CancelToken token, int type)
{
    auto database = _deps.database;
    const QString profileId = _profile.id;
    // The newest id must be read before the sync, since it is the line between old and new. With
    // 120 stored before and a page of 125, 123 and 120 afterwards, 125 and 123 are returned. The
    // page is read even when the sync reports a failure, so mail stored up to that point still
    // counts.
    auto newest = database->mailDao().newestEmailIdOf(profileId, accountId, type);
    const qint64 before = co_await newest;
    auto sync = _deps.emails->syncMailbox(accountId, token, _profile, type);
    const EmailRepository::SyncResult synced = co_await sync;
    auto page = database->mailDao().pageOfMailbox(profileId, accountId, type);
    const QList<MailRow> rows = co_await page;
    ScopeResult result;
    result.firstFill = before == 0;
    if (synced.failure)
        result.failure = synced.failure->error;
    for (const MailRow &row : rows) {
        if (row.emailId > before)
            result.rows.append(row);
    }
    co_return result;
}

void SyncEngine::_mergeInFlight(const QList<MailRef> &refs)
{
    // An empty list means that nothing is being fetched any more and clears the set; other lists
    // are added to it, so it grows over the batches.
    if (refs.isEmpty()) {
        _setInFlight({});
        return;
    }
    QSet<MailRef> merged = _inFlight;
    for (const MailRef &ref : refs)
        merged.insert(ref);
    _setInFlight(std::move(merged));
}

void SyncEngine::_setInFlight(QSet<MailRef> refs)
{
    _inFlight = std::move(refs);
    _inFlightChanges.add(_inFlight);
}

Subscription SyncEngine::listenInFlight(std::function<void(const QSet<MailRef> &)> onData) const
{
    auto sub = _inFlightChanges.stream().listen(onData);
    // The current set is captured by value, so the posted call needs neither this engine nor
    // _inFlight to exist still.
    postToMain([onData, current = _inFlight] { onData(current); });
    return sub;
}

void SyncEngine::start()
{
    // A running engine keeps its planned time and thereby any back-off in force.
    if (!_stopped)
        return;
    _stopped = false;
    _nextRunAt = now();
}

void SyncEngine::requestNow()
{
    _nextRunAt = now();
    _failures = 0;
    _lastError.reset();
    _mailboxesFetchedAt.reset();
}

void SyncEngine::stop(const QString &reason)
{
    // _busy is left alone: the cancelled pass clears it when it unwinds, and its _scheduleNext()
    // then sees _stopped and drops the next run time.
    _stopped = true;
    if (_cancelToken) {
        _cancelToken->cancel(reason);
        _cancelToken.reset();
    }
    if (!_inFlight.isEmpty())
        _setInFlight({});
}

void SyncEngine::setActive(bool active)
{
    if (_active == active)
        return;
    _active = active;
    if (active)
        _nextRunAt = now();
    else
        _nextRunAt = now().addSecs(currentInterval().count());
}

bool SyncEngine::isDue() const
{
    if (_stopped || _busy)
        return false;
    if (_deps.registry->needsLoginMessage(_profile.id))
        return false;
    // An engine without a planned time is due at once.
    if (!_nextRunAt)
        return true;
    return now() >= *_nextRunAt;
}

std::chrono::seconds SyncEngine::currentInterval() const
{
    const std::chrono::seconds poll = _deps.prefs->pollInterval();
    if (_failures == 0)
        return poll;
    const std::chrono::seconds backoff = syncBackoff(_failures);
    // The longer of the two wins, so failures never make polling faster. After five failures (48
    // s), a 30 s poll becomes 48 s while a 300 s poll stays at 300 s.
    return backoff > poll ? backoff : poll;
}

void SyncEngine::_scheduleNext()
{
    // The interval counts from the end of a pass, not from its start.
    if (_stopped)
        _nextRunAt.reset();
    else
        _nextRunAt = now().addSecs(currentInterval().count());
}

void SyncEngine::_handleFailure(const AppException &error)
{
    // An expired login stops the engine instead of counting as a failure, as retrying on a timer
    // would not bring the session back; start() is needed to resume.
    if (dynamic_cast<const AuthExpiredException *>(&error))
        _stopped = true;
    else
        ++_failures;
    _lastError = error.message();
}

QString SyncEngine::describe() const
{
    QStringList parts;
    // Stopped is tested first, so a cancelled pass that is still unwinding reads as stopped, not
    // as syncing.
    parts << (_stopped ? QStringLiteral("已停止") : _busy ? QStringLiteral("同步中") : QStringLiteral("等待中"));
    parts << QStringLiteral("间隔 %1s").arg(currentInterval().count());
    if (_failures > 0)
        parts << QStringLiteral("连续失败 %1 次").arg(_failures);
    if (_lastError)
        parts << QStringLiteral("上次错误：%1").arg(*_lastError);
    if (_lastSuccessAt)
        parts << QStringLiteral("上次成功：%1").arg(_lastSuccessAt->toLocalTime().toString(QStringLiteral("HH:mm:ss")));
    return parts.join(QStringLiteral(" · "));
}
