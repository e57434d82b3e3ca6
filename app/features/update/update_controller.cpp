/*
 * Runs the update check as a state machine: disabled or idle after build(), checking during the
 * fetch, then available, upToDate or failed. autoCheckIfDue() applies the switch and the interval
 * and leaves the work to check(). Coroutines compare _generation and isDisposed() after a
 * suspension, so one that outlived a rebuild does not overwrite the newer state. The preferences
 * keep the last check time and the display name of the last announced release.
 */
#include "features/update/update_controller.h"

#include "core/storage/prefs_store.h"
#include "core/version/app_version.h"
#include "core/version/app_version_provider.h"
#include "platform/async/clock.h"
#include "platform/diag/debug_log.h"
#include "providers/core_providers.h"
#include "providers/settings_providers.h"

QString updateCheckStatusName(UpdateCheckStatus status)
{
    switch (status) {
    case UpdateCheckStatus::disabled: return QStringLiteral("disabled");
    case UpdateCheckStatus::idle: return QStringLiteral("idle");
    case UpdateCheckStatus::checking: return QStringLiteral("checking");
    case UpdateCheckStatus::available: return QStringLiteral("available");
    case UpdateCheckStatus::upToDate: return QStringLiteral("upToDate");
    case UpdateCheckStatus::failed: return QStringLiteral("failed");
    }
    // Reached only by a value outside the enum; without a default case, compilers can warn about a
    // status that has no name here.
    return QString();
}

QString UpdateCheckState::toString() const
{
    return QStringLiteral("UpdateCheckState(") + updateCheckStatusName(status) + QLatin1Char(')');
}

const Provider<std::shared_ptr<UpdateService>> updateServiceProvider{
    "updateServiceProvider", [](Ref &ref) {
        UpdateService::Options options;
        options.manifestUrl = UpdateService::configuredManifestUrl();
        options.clock = ref.watch(syncClockProvider);
        return std::make_shared<UpdateService>(std::move(options));
    }};

const NotifierProvider<UpdateController> updateCheckProvider{"updateCheckProvider"};

UpdateCheckState UpdateController::build(Ref &ref)
{
    ++_generation; // a check still running when the controller is rebuilt is dropped
    const auto service = ref.watch(updateServiceProvider);
    const bool enabled = ref.watch(updateCheckEnabledProvider);
    UpdateCheckState initial;
    // The condition groups as (not configured or not enabled) ? disabled : idle. The new state
    // carries over no earlier release or error.
    initial.status = !service->isConfigured() || !enabled ? UpdateCheckStatus::disabled : UpdateCheckStatus::idle;
    return initial;
}

QCoro::Task<UpdateCheckState> UpdateController::check(std::optional<qint64> nowMs)
{
    const auto service = ref().read(updateServiceProvider);
    if (!service->isConfigured()) {
        setState(UpdateCheckState{UpdateCheckStatus::disabled, std::nullopt, nullptr});
        co_return state();
    }
    // A call during a running check gets the checking state back at once; it does not wait for
    // that check's result.
    if (state().status == UpdateCheckStatus::checking)
        co_return state();
    // Keeps the controller alive across the suspensions, since its members are used again
    // afterwards.
    auto self = shared_from_this();
    setState(UpdateCheckState{UpdateCheckStatus::checking, std::nullopt, nullptr});
    const quint64 generation = _generation;
    // Whatever the check needs from ref() is read before the first co_await, because the
    // controller may be rebuilt or disposed during it.
    const AppVersion running = ref().read(appVersionProvider);
    const auto prefs = ref().read(prefsStoreProvider);
    Clock *clock = ref().read(syncClockProvider);
    UpdateCheckState outcome;
    try {
        auto fetching = service->fetchLatest();
        const UpdateRelease release = co_await fetching;
        // Stored only after a successful fetch: a failed fetch leaves the old time, so the next
        // automatic check is not pushed back. A throw while storing ends in failed as well.
        auto storing = prefs->setUpdateLastCheckMs(nowMs.value_or(clock->nowMs()));
        co_await storing;
        outcome = UpdateCheckState{release.isNewerThan(running) ? UpdateCheckStatus::available : UpdateCheckStatus::upToDate,
                                   release, nullptr};
    } catch (const UpdateException &e) {
        outcome = UpdateCheckState{UpdateCheckStatus::failed, std::nullopt, std::make_shared<const UpdateException>(e)};
    } catch (...) {
        // Other exceptions are wrapped too, so a failed state carries an UpdateException whatever
        // was thrown.
        outcome = UpdateCheckState{UpdateCheckStatus::failed, std::nullopt,
                                   std::make_shared<const UpdateException>(UpdateFailureKind::network,
                                                                           describeCurrentError())};
    }
    // The caller still gets the outcome, but it is not published as the controller's state.
    if (isDisposed() || generation != _generation)
        co_return outcome;
    setState(outcome);
    co_return state();
}

QCoro::Task<UpdateCheckState> UpdateController::autoCheckIfDue()
{
    const auto service = ref().read(updateServiceProvider);
    const auto prefs = ref().read(prefsStoreProvider);
    if (!service->isConfigured() || !ref().read(updateCheckEnabledProvider)) {
        setState(UpdateCheckState{UpdateCheckStatus::disabled, std::nullopt, nullptr});
        co_return state();
    }
    if (state().status == UpdateCheckStatus::checking)
        co_return state();
    const qint64 last = prefs->updateLastCheckMs();
    const qint64 now = ref().read(syncClockProvider)->nowMs();
    // A last time of 0 or less counts as no check yet. Otherwise the interval is 86,400,000 ms:
    // with last = 1,000,000 a check is due from 87,400,000 on.
    if (last <= 0 || now - last >= autoCheckIntervalMs) {
        auto self = shared_from_this();
        // Passing now on makes the recorded time the same instant that was used to decide the
        // check was due.
        auto checking = check(now);
        co_return co_await checking;
    }
    co_return state();
}

bool UpdateController::shouldNotify() const
{
    const UpdateCheckState s = state();
    if (s.status != UpdateCheckStatus::available || !s.release)
        return false;
    // The comparison is by display name for inequality, not by version order, so any differently
    // named release counts as news.
    return s.release->display() != ref().read(prefsStoreProvider)->updateLastNotified();
}

QCoro::Task<void> UpdateController::markNotified()
{
    const UpdateCheckState s = state();
    if (!s.release)
        co_return;
    // The name is taken before suspending and no member is touched afterwards, so this coroutine
    // needs no self pointer.
    auto storing = ref().read(prefsStoreProvider)->setUpdateLastNotified(s.release->display());
    co_await storing;
}

QCoro::Task<void> UpdateController::dismiss()
{
    if (state().status != UpdateCheckStatus::available)
        co_return;
    auto self = shared_from_this();
    const quint64 generation = _generation;
    // Marking comes before the return to idle; if storing throws, the state stays available.
    auto marking = markNotified();
    co_await marking;
    if (isDisposed() || generation != _generation)
        co_return;
    setState(UpdateCheckState{UpdateCheckStatus::idle, std::nullopt, nullptr});
}
