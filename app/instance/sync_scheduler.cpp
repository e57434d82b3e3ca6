/*
 * Drives the engines and the outbox from two independent timers. start() makes an engine for each
 * usable profile through _ensureEngineFor() and sets off the tick; _tick() then lets _runOne()
 * pick one due engine and await its pass. refreshNow() goes through the same _tick(), so _tickBusy
 * keeps timer and manual requests from overlapping, while _outboxBusy does the same for
 * flushOutbox(). Coroutines hold a shared pointer to the scheduler while suspended and test
 * _disposed again where they go on to new work, because dispose() can run in between. Timer
 * callbacks hold it weakly and so do not keep it alive.
 */
#include "instance/sync_scheduler.h"

#include "core/notify/new_mail_bus.h"
#include "data/repositories/send_repository.h"
#include "instance/profile_runtime.h"
#include "instance/reminder_ticker.h"
#include "instance/runtime_registry.h"
#include "instance/session_probe.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"

#include <QStringList>

SyncScheduler::SyncScheduler(SyncEngine::Deps deps, std::shared_ptr<NewMailBus> bus, IdentityBackfill identityBackfill,
                             ClearNeedsLogin clearNeedsLogin, std::shared_ptr<SendRepository> send)
    : _deps(std::move(deps)), _bus(std::move(bus)), _identityBackfill(std::move(identityBackfill)),
      _clearNeedsLogin(std::move(clearNeedsLogin)), _send(std::move(send))
{
}

SyncScheduler::~SyncScheduler()
{
    _ticker.cancel();
    _outboxTimer.cancel();
    _pulses.close();
}

Clock &SyncScheduler::clock() const
{
    return _deps.clock ? *_deps.clock : Clock::system();
}

std::shared_ptr<SyncEngine> SyncScheduler::engineFor(const QString &profileId) const
{
    // A linear search, as _engines is a vector that preserves creation order, on which the choice
    // in _runOne() relies for ties.
    for (const auto &entry : _engines) {
        if (entry.first == profileId)
            return entry.second;
    }
    return nullptr;
}

QList<std::shared_ptr<SyncEngine>> SyncScheduler::engines() const
{
    QList<std::shared_ptr<SyncEngine>> list;
    for (const auto &entry : _engines)
        list.append(entry.second);
    return list;
}

QCoro::Task<void> SyncScheduler::start(QList<Profile> profiles, std::optional<QString> activeProfileId)
{
    if (_disposed)
        co_return;
    auto self = shared_from_this();
    _profiles = profiles;
    _activeProfileId = activeProfileId;
    _includeSent = false;
    for (const Profile &profile : profiles) {
        auto ensure = _ensureEngineFor(profile);
        std::shared_ptr<SyncEngine> engine = co_await ensure;
        // dispose() may have emptied _engines during the await; going on would start an engine and
        // a timer on a disposed scheduler.
        if (_disposed)
            co_return;
        if (!engine)
            continue;
        // Has no effect on an engine that is already running, so a repeated start() does not
        // disturb its schedule.
        engine->start();
        // The active profile may have changed while the engine was being made.
        engine->setActive(_activeProfileId && *_activeProfileId == profile.id);
    }
    // The first tick runs now instead of one period later. The timer below is made just once,
    // however often start() is called.
    _tickDetached();
    if (!_ticker.isActive()) {
        std::weak_ptr<SyncScheduler> weak = weak_from_this();
        _ticker = clock().every(tickMs, [weak] {
            if (auto scheduler = weak.lock())
                scheduler->_tickDetached();
        });
    }
}

// Returns the profile's engine, making it if needed, or null when the profile cannot sync now: no
// live runtime, no usable session or no token. Callers treat null as "skip this profile". The
// profile is taken by value because it has to outlive several suspensions.
QCoro::Task<std::shared_ptr<SyncEngine>> SyncScheduler::_ensureEngineFor(Profile profile)
{
    auto self = shared_from_this();
    auto registry = _deps.registry;
    auto ready = registry->ensureReady(profile);
    std::shared_ptr<ProfileRuntime> runtime = co_await ready;
    if (!runtime || runtime->isDisposed())
        co_return std::shared_ptr<SyncEngine>();

    if (profile.needsLogin) {
        auto adopt = registry->adoptRestoredSession(profile);
        const RestoredAdoption adoption = co_await adopt;
        // An adopted session and no restored session both go on to the checks below; the other
        // outcomes give no engine.
        switch (adoption.status) {
        case RestoredSession::adopted:
            if (adoption.user && _identityBackfill)
                startDetached(_identityBackfill(profile, *adoption.user), [id = profile.id](std::exception_ptr e) {
                    DebugLog::write(QStringLiteral("SyncScheduler: 回填身份失败（%1）：%2").arg(id, describeError(e)));
                });
            break;
        case RestoredSession::none:
            break;
        case RestoredSession::mismatch:
        case RestoredSession::expired:
        case RestoredSession::unknown:
            co_return std::shared_ptr<SyncEngine>();
        }
    }

    // A marked profile has to prove its session by a probe. The registry's mark is removed before
    // the engine is made, since isDue() returns false as long as needsLoginMessage() gives a
    // message. The detached callback does not hold this up, and its failure is just logged.
    if (registry->needsLoginMessage(profile.id)) {
        auto probe = registry->probeSession(profile, false);
        const SessionProbe verdict = co_await probe;
        if (verdict != SessionProbe::valid)
            co_return std::shared_ptr<SyncEngine>();
        registry->clearNeedsLogin(profile.id);
        if (_clearNeedsLogin)
            startDetached(_clearNeedsLogin(profile.id), [id = profile.id](std::exception_ptr e) {
                DebugLog::write(QStringLiteral("SyncScheduler: 撤销需重登失败（%1）：%2").arg(id, describeError(e)));
            });
    }

    // The runtime was checked before the awaits above and may have been disposed or lost its token
    // since.
    if (_disposed || runtime->isDisposed() || !runtime->hasToken())
        co_return std::shared_ptr<SyncEngine>();
    // Another call may have made the engine while this one was suspended. The lookup stands after
    // the last co_await and nothing suspends before _makeEngine() adds the new one, which keeps it
    // at one engine per profile.
    if (auto existing = engineFor(profile.id))
        co_return existing;
    co_return _makeEngine(profile);
}

std::shared_ptr<SyncEngine> SyncScheduler::_makeEngine(const Profile &profile)
{
    // The engines hold the bus weakly: once it is gone, new rows are dropped instead of published.
    std::weak_ptr<NewMailBus> bus = _bus;
    auto engine = std::make_shared<SyncEngine>(
        _deps,
        [bus](const QString &profileId, const QList<MailRow> &rows, bool firstPass) {
            if (auto b = bus.lock())
                b->publish(profileId, rows, firstPass);
        },
        profile);
    _engines.emplace_back(profile.id, engine);
    return engine;
}

void SyncScheduler::_tickDetached()
{
    startDetached(_tick(), [](std::exception_ptr e) {
        DebugLog::write(QStringLiteral("SyncScheduler: tick 异常：%1").arg(describeError(e)));
    });
}

QCoro::Task<void> SyncScheduler::_tick()
{
    auto self = shared_from_this();
    if (++_heartbeats >= 20)
        _heartbeats = 0;
    // Reminders are looked at on every tick, also while a pass runs; the poller runs one
    // query at a time on its own.
    if (_reminders && !_disposed)
        _reminders->onHeartbeat();
    // A tick that finds a pass running ends here without queueing; engines that are due stay due
    // and are found by a later tick.
    if (_tickBusy)
        co_return;
    _tickBusy = true;
    std::exception_ptr failure;
    try {
        auto run = _runOne();
        co_await run;
    } catch (...) {
        // The exception is kept until _tickBusy is cleared; leaving earlier would block every
        // later pass.
        failure = std::current_exception();
    }
    _tickBusy = false;
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> SyncScheduler::_runOne()
{
    if (_engines.empty() || _disposed)
        co_return;
    const QDateTime now = clock().nowUtc();
    std::shared_ptr<SyncEngine> best;
    bool bestActive = false;
    // The loop has no co_await, so _engines cannot change under the iteration.
    for (const auto &entry : _engines) {
        const auto &engine = entry.second;
        if (!engine->isDue())
            continue;
        const bool isActive = _activeProfileId && *_activeProfileId == entry.first;
        if (!best) {
            best = engine;
            bestActive = isActive;
            continue;
        }
        // The active profile beats the others whatever their times: due at 10:00:05, it goes
        // before one due at 10:00:00 once both are due. A candidate that is not active cannot
        // displace it.
        if (isActive != bestActive) {
            if (isActive) {
                best = engine;
                bestActive = true;
            }
            continue;
        }
        const QDateTime due = engine->nextRunAt().value_or(now);
        const QDateTime bestDue = best->nextRunAt().value_or(now);
        // The strict comparison keeps the earlier created engine on equal times. A missing time
        // counts as now, so it loses to one that is overdue.
        if (due < bestDue)
            best = engine;
    }
    if (!best)
        co_return;
    _pulse();
    try {
        auto pass = best->syncOnce(_includeSent);
        co_await pass;
    } catch (...) {
        // Logged and not passed on, so the closing pulse is still sent after a pass that threw.
        DebugLog::write(QStringLiteral("SyncScheduler: %1 同步异常：%2").arg(best->profileId(), describeCurrentError()));
    }
    _pulse();
}

void SyncScheduler::_pulse()
{
    // dispose() can close the stream while a pass runs, and the pass still ends with a pulse.
    if (_pulses.isClosed())
        return;
    _pulses.add(++_pulseCount);
}

QCoro::Task<void> SyncScheduler::syncProfiles(QList<Profile> profiles)
{
    if (_disposed)
        co_return;
    auto self = shared_from_this();
    QSet<QString> keep;
    for (const Profile &profile : profiles)
        keep.insert(profile.id);
    for (auto it = _engines.begin(); it != _engines.end();) {
        if (keep.contains(it->first)) {
            ++it;
            continue;
        }
        // A copy keeps the engine alive past the erase, so that its running pass can still be
        // cancelled.
        auto engine = it->second;
        it = _engines.erase(it);
        engine->stop();
    }
    _activeProfileId.reset();
    auto starting = start(profiles, std::nullopt);
    co_await starting;
    // start() was given no active profile, so a value here was set by setActiveProfile() while it
    // was suspended; that profile gets its immediate sync now that its engine may exist.
    if (_activeProfileId) {
        if (auto engine = engineFor(*_activeProfileId))
            engine->requestNow();
    }
}

QCoro::Task<bool> SyncScheduler::refreshNow(std::optional<QString> profileId)
{
    if (_disposed)
        co_return false;
    auto self = shared_from_this();
    if (profileId) {
        auto engine = engineFor(*profileId);
        if (!engine) {
            // A profile can be known without having an engine, for example when its session was
            // not usable at the last start(); asking for it tries again.
            std::optional<Profile> known;
            for (const Profile &p : _profiles) {
                if (p.id == *profileId) {
                    known = p;
                    break;
                }
            }
            if (known) {
                auto ensure = _ensureEngineFor(*known);
                engine = co_await ensure;
            }
        }
        if (!engine)
            co_return false;
        // start() is needed first because requestNow() leaves a stopped engine stopped.
        engine->start();
        engine->requestNow();
    } else {
        if (_engines.empty() && !_profiles.isEmpty()) {
            auto starting = start(_profiles, _activeProfileId);
            co_await starting;
        }
        // Engines that are stopped are not revived here, unlike in the branch for a single
        // profile.
        for (const auto &entry : _engines)
            entry.second->requestNow();
        if (_engines.empty())
            co_return false;
    }
    // Runs at most one engine; with several due, the rest follow on the timer's ticks. If a pass
    // is already running, this returns at once, so true means that a sync was requested, not that
    // it has finished.
    auto tick = _tick();
    co_await tick;
    co_return true;
}

void SyncScheduler::setActiveProfile(std::optional<QString> profileId)
{
    if (profileId == _activeProfileId)
        return;
    _activeProfileId = profileId;
    // The engine that becomes active is due now and the one that was active is moved a full
    // interval ahead. requestNow() below also clears the new one's failures and thereby its
    // back-off.
    for (const auto &entry : _engines)
        entry.second->setActive(profileId && *profileId == entry.first);
    if (profileId) {
        if (auto engine = engineFor(*profileId))
            engine->requestNow();
    }
}

void SyncScheduler::setIncludeSent(bool value)
{
    if (value == _includeSent)
        return;
    _includeSent = value;
    // Turning the flag off needs no sync, as the next pass simply leaves sent mail out.
    if (value)
        startDetached(refreshNow(), [](std::exception_ptr e) {
            DebugLog::write(QStringLiteral("SyncScheduler: 刷新异常：%1").arg(describeError(e)));
        });
}

void SyncScheduler::stop()
{
    _ticker.cancel();
    // The engines stay in the list, so a later start() resumes them with their state; the outbox
    // timer keeps running.
    for (const auto &entry : _engines)
        entry.second->stop();
}

void SyncScheduler::startOutbox()
{
    if (_disposed)
        return;
    // Cancelling first makes a second call restart the period instead of adding a second timer.
    _outboxTimer.cancel();
    startDetached(flushOutbox());
    std::weak_ptr<SyncScheduler> weak = weak_from_this();
    _outboxTimer = clock().every(outboxPeriodMs, [weak] {
        if (auto scheduler = weak.lock())
            startDetached(scheduler->flushOutbox());
    });
}

void SyncScheduler::stopOutbox()
{
    _outboxTimer.cancel();
}

QCoro::Task<int> SyncScheduler::flushOutbox(bool reportFailure)
{
    if (!_send || _outboxBusy || _disposed)
        co_return 0;
    auto self = shared_from_this();
    _outboxBusy = true;
    int sent = 0;
    std::exception_ptr failure;
    try {
        auto collect = _outboxProfileIds();
        const QStringList ids = co_await collect;
        // An empty list skips the send repository, and the scheduler may have been disposed while
        // the ids were collected.
        if (!ids.isEmpty() && !_disposed) {
            auto flush = _send->flush(ids);
            sent = co_await flush;
        }
    } catch (...) {
        DebugLog::write(QStringLiteral("SyncScheduler: 发件箱刷新异常：%1").arg(describeCurrentError()));
        failure = std::current_exception();
    }
    // Cleared before the rethrow, or one failure would block all later flushes.
    _outboxBusy = false;
    if (failure && reportFailure)
        std::rethrow_exception(failure);
    co_return sent;
}

QCoro::Task<QStringList> SyncScheduler::_outboxProfileIds()
{
    QStringList ids;
    for (const auto &entry : _engines)
        ids.append(entry.first);
    // While scheduled fetching is off no engines are made, but mail the user already sent
    // must still go: signed-in profiles get their runtime warmed up for the flush.
    const QList<Profile> profiles = _profiles;
    auto registry = _deps.registry;
    for (const Profile &profile : profiles) {
        // Profiles with an engine are already in the list; testing for them keeps an id from being
        // flushed twice.
        if (ids.contains(profile.id) || !profile.isLoggedIn() || registry->needsLoginMessage(profile.id))
            continue;
        auto ready = registry->ensureReady(profile);
        std::shared_ptr<ProfileRuntime> runtime = co_await ready;
        if (runtime && !runtime->isDisposed() && runtime->hasToken())
            ids.append(profile.id);
    }
    co_return ids;
}

QCoro::Task<void> SyncScheduler::recoverOutbox()
{
    if (!_send || _disposed)
        co_return;
    auto self = shared_from_this();
    // Recovery comes before the flush so that the recovered entries can go out with it. If it
    // fails, the flush still runs for the others.
    try {
        auto recover = _send->recoverStuck();
        co_await recover;
    } catch (...) {
        DebugLog::write(QStringLiteral("SyncScheduler: 复位发件箱异常：%1").arg(describeCurrentError()));
    }
    auto flush = flushOutbox();
    co_await flush;
}

QCoro::Task<void> SyncScheduler::dispose()
{
    // Set first, so that coroutines resumed by the cancellations below already see it. A pass
    // under way holds its own pointers to engine and scheduler and can finish after the list is
    // cleared.
    _disposed = true;
    stop();
    stopOutbox();
    _engines.clear();
    _pulses.close();
    co_return;
}

QList<SyncScheduler::Diagnostic> SyncScheduler::diagnostics() const
{
    QList<Diagnostic> list;
    for (const auto &entry : _engines)
        list.append({entry.first, entry.second->profile().displayName(), entry.second->describe()});
    return list;
}

QString toString(const SyncScheduler::Diagnostic &diagnostic)
{
    return QStringLiteral("(%1, %2, %3)").arg(diagnostic.profileId, diagnostic.profileName, diagnostic.status);
}
