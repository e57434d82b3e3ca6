/*
 * Drives mail syncing from profile, connectivity and window events, and offers manual sync and
 * outbox flushing as observable operations. SyncController turns the candidate profiles into calls
 * on the shared scheduler, using a signature to skip unchanged sets and flags to track the outbox
 * across rebuilds. Scheduled fetching and the outbox are switched separately, so pausing the first
 * leaves queued mail moving. ManualSyncController runs mails one at a time through syncOneMail and
 * publishes the one in progress. The providers at the end supply the online and lifecycle events
 * that the controller listens to.
 */
#include "providers/sync_controller.h"

#include "extension/app_extension_registry.h"

#include "core/db/app_database.h"
#include "core/db/daos/mail_dao.h"
#include "core/model/mail_attachment.h"
#include "core/storage/prefs_store.h"
#include "data/api/my_api.h"
#include "data/repositories/attachment_repository.h"
#include "data/repositories/capability_repository.h"
#include "data/repositories/email_repository.h"
#include "data/repositories/profile_repository.h"
#include "instance/app_lifecycle.h"
#include "instance/connectivity.h"
#include "instance/profile_runtime.h"
#include "instance/runtime_registry.h"
#include "platform/async/post.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"
#include "providers/core_providers.h"
#include "providers/profile_providers.h"
#include "providers/sync_scheduler_provider.h"

#include <QStringList>

namespace {

// Both texts go into one arg() call, which substitutes them in a single pass, so a "%1" inside an
// error message is left as it is.
void logFailure(const QString &what, std::exception_ptr error)
{
    DebugLog::write(QStringLiteral("SyncController: %1：%2").arg(what, describeError(error)));
}

// Starts work that nobody awaits. An error cannot reach a caller, so it ends in the log under the
// given label.
template<typename T>
void runDetached(QCoro::Task<T> &&task, const QString &what)
{
    startDetached(std::move(task), [what](std::exception_ptr e) { logFailure(what, e); });
}

bool anySignedIn(const QList<Profile> &profiles)
{
    for (const Profile &p : profiles) {
        if (p.isLoggedIn())
            return true;
    }
    return false;
}

} // namespace

// ---- SyncController --------------------------------------------------------------------------

SyncController::SyncController() = default;

SyncController::~SyncController()
{
    // Both callbacks capture the raw this pointer and must not fire once the controller is gone.
    _invalidations.cancel();
    _lifecycle.cancel();
}

std::shared_ptr<SyncScheduler> SyncController::scheduler() const
{
    return ref().read(syncSchedulerProvider);
}

// Condenses the fields that matter for scheduling into one comparable text, for example
// "p1:7:false:host|p2:9:true:host". A change of login state, user, server or list order gives a
// new signature. A non-empty list never gives the empty text, so a cleared signature differs from
// any real one.
QString SyncController::signatureOf(const QList<Profile> &profiles)
{
    QStringList entries;
    for (const Profile &p : profiles) {
        entries << QStringLiteral("%1:%2:%3:%4")
                       .arg(p.id)
                       .arg(p.userId)
                       .arg(p.needsLogin ? QStringLiteral("true") : QStringLiteral("false"), p.baseUrl);
    }
    return entries.join(QLatin1Char('|'));
}

// Runs again whenever the candidate or active profiles change. Member flags carry over between
// runs, so each step below has to tolerate being reached repeatedly.
SyncStatus SyncController::build(Ref &ref)
{
    const QList<Profile> candidates = ref.watch(syncCandidatesProvider);
    const bool signedIn = !ref.watch(activeProfilesProvider).isEmpty();
    auto registry = ref.read(runtimeRegistryProvider);
    auto sync = ref.read(syncSchedulerProvider);
    // The notification preference only seeds _enabled on the first build. After that pause() and
    // resume() own the flag, and a rebuild must not overwrite their choice.
    if (!_initialised) {
        _initialised = true;
        _enabled = ref.read(prefsStoreProvider)->notifyEnabled();
    }

    // Listening again while a subscription is active would replace it for no gain, so a rebuild
    // keeps the one it has; onDispose below cancels it.
    if (!_invalidations.isActive()) {
        _invalidations = registry->invalidated().listen([this](const QString &profileId) { onInvalidated(profileId); });
    }
    ref.listen(onlineProvider, [this](const AsyncValue<bool> &value) {
        // Loading or failed values carry the data from before; none at all counts as online.
        onOnline(value.valueOr(true));
    });
    if (!_lifecycle.isActive()) {
        _lifecycle = ref.read(appLifecycleProvider)->events().listen([this](const LifecycleEvent &event) {
            // Syncing goes on while the window is hidden.
            if (event == LifecycleEvent::resumed)
                onResume();
        });
    }

    if (_enabled && !candidates.isEmpty()) {
        const QString signature = signatureOf(candidates);
        // A rebuild with an unchanged set stops here and does not make the scheduler recompute.
        // resume() and onResume() store the signature too, so a build following them skips the
        // duplicate call.
        if (signature != _signature) {
            _signature = signature;
            runDetached(sync->syncProfiles(candidates), QStringLiteral("调度集合重算失败"));
            auto capabilities = ref.read(capabilityRepositoryProvider);
            for (const Profile &p : candidates) {
                // Permissions are probed once per profile id in this controller's lifetime, even
                // when a later change to the set brings the same profile through here again.
                if (_seenProfiles.contains(p.id))
                    continue;
                _seenProfiles.insert(p.id);
                auto runtime = ref.read(runtimeProvider(p.id));
                if (runtime && !runtime->isDisposed())
                    probePermsInBackground(capabilities, runtime);
            }
        }
        if (!_outboxStarted) {
            _outboxStarted = true;
            sync->startOutbox();
        }
        // Recovery is requested at most once per controller: this flag is shared with
        // keepOutboxFor() and is not reset when the outbox stops.
        if (!_outboxRecovered) {
            _outboxRecovered = true;
            runDetached(sync->recoverOutbox(), QStringLiteral("复位发件箱失败"));
        }
    } else {
        // Forgetting the signature makes the next enabled build schedule again, even for the very
        // same profiles, because the scheduler has been stopped.
        _signature.clear();
        sync->stop();
        // Without candidates there is no one to send for, so the outbox stops too. Clearing the
        // flag lets it start again when a profile appears.
        if (candidates.isEmpty()) {
            _outboxStarted = false;
            sync->stopOutbox();
        } else {
            keepOutboxFor(candidates);
        }
    }

    ref.onDispose([this] {
        _invalidations.cancel();
        _lifecycle.cancel();
    });
    // Reported as running only when syncing is enabled, there are candidates and at least one
    // profile is active. The count covers the candidates, signed in or not.
    return SyncStatus{_enabled && !candidates.isEmpty() && signedIn, int(candidates.size())};
}

// Used by build() and pause() when fetching is off but profiles remain. The scheduler still gets
// the current profiles, and the flags keep repeated calls from starting or recovering the outbox
// twice.
void SyncController::keepOutboxFor(const QList<Profile> &candidates)
{
    // Scheduled fetching is off, but queued mail still goes out.
    auto sync = scheduler();
    sync->setProfiles(candidates);
    if (!_outboxStarted) {
        _outboxStarted = true;
        sync->startOutbox();
    }
    if (!_outboxRecovered) {
        _outboxRecovered = true;
        runDetached(sync->recoverOutbox(), QStringLiteral("复位发件箱失败"));
    }
}

void SyncController::onInvalidated(const QString &profileId)
{
    if (isDisposed())
        return;
    const QList<Profile> candidates = ref().read(syncCandidatesProvider);
    auto sync = scheduler();
    if (_enabled) {
        // Skips the signature check on purpose of the event: a profile's runtime can become
        // invalid while the fields in the signature stay the same.
        runDetached(sync->syncProfiles(candidates), QStringLiteral("调度集合重算失败"));
    } else if (!candidates.isEmpty()) {
        sync->setProfiles(candidates);
    }
    DebugLog::write(QStringLiteral("SyncController: %1 状态变化，调度集合已重算").arg(profileId));
}

void SyncController::onOnline(bool online)
{
    // Only the step from offline to online triggers work. Values false, true refresh on the
    // second; true, true do nothing. The new value is stored before the early return, so that
    // going offline is remembered.
    const bool wasOffline = !_online;
    _online = online;
    if (isDisposed() || !online || !wasOffline)
        return;
    auto sync = scheduler();
    if (_enabled)
        runDetached(sync->refreshNow(), QStringLiteral("刷新失败"));
    // The outbox goes whenever profiles exist, also while fetching is switched off.
    if (_enabled || _outboxStarted)
        runDetached(sync->flushOutbox(), QStringLiteral("发件箱刷新失败"));
}

// Reschedules without comparing signatures, so coming back to the window recomputes the schedule
// even for an unchanged set.
void SyncController::onResume()
{
    if (isDisposed() || !_enabled)
        return;
    const QList<Profile> candidates = ref().read(syncCandidatesProvider);
    if (candidates.isEmpty())
        return;
    auto sync = scheduler();
    _signature = signatureOf(candidates);
    runDetached(sync->syncProfiles(candidates), QStringLiteral("调度集合重算失败"));
    _outboxStarted = true;
    sync->startOutbox();
    setState(state().copyWith(anySignedIn(candidates)));
}

void SyncController::pause()
{
    if (isDisposed())
        return;
    // Cleared first, so a rebuild that happens later takes the disabled branch and does not
    // restart fetching.
    _enabled = false;
    auto sync = scheduler();
    sync->stop();
    _signature.clear();
    const QList<Profile> candidates = ref().read(syncCandidatesProvider);
    if (candidates.isEmpty()) {
        _outboxStarted = false;
        sync->stopOutbox();
    } else {
        keepOutboxFor(candidates);
    }
    setState(state().copyWith(false));
}

void SyncController::resume()
{
    if (isDisposed())
        return;
    // Set before the check for candidates: with none yet, nothing starts now, but the build that
    // sees the first candidate will find syncing enabled.
    _enabled = true;
    const QList<Profile> candidates = ref().read(syncCandidatesProvider);
    if (candidates.isEmpty())
        return;
    auto sync = scheduler();
    _signature = signatureOf(candidates);
    runDetached(sync->syncProfiles(candidates), QStringLiteral("调度集合重算失败"));
    _outboxStarted = true;
    sync->startOutbox();
    // Besides setting up the schedule, an explicit resume asks for an immediate refresh, which
    // onResume() does not.
    runDetached(sync->refreshNow(), QStringLiteral("刷新失败"));
    setState(state().copyWith(anySignedIn(candidates)));
}

void SyncController::setActiveProfile(std::optional<QString> profileId)
{
    if (!isDisposed())
        scheduler()->setActiveProfile(std::move(profileId));
}

void SyncController::setIncludeSent(bool value)
{
    if (!isDisposed())
        scheduler()->setIncludeSent(value);
}

// ---- permissions ------------------------------------------------------------------------------

namespace {

// The shared pointers are taken by value, so the coroutine frame keeps both objects alive while it
// is suspended. The runtime may be disposed during any await, hence the repeated checks before
// going on.
QCoro::Task<void> probePerms(std::shared_ptr<CapabilityRepository> capabilities, std::shared_ptr<ProfileRuntime> runtime)
{
    try {
        if (!runtime->hasToken()) {
            auto warm = runtime->warmUp();
            co_await warm;
        }
        // Warming up may still leave the runtime without a token; in that case there is nothing to
        // ask the server with, and the probe ends quietly.
        if (runtime->isDisposed() || !runtime->hasToken())
            co_return;
        auto info = runtime->myApi()->loginUserInfo();
        const UserInfo user = co_await info;
        if (runtime->isDisposed())
            co_return;
        auto apply = capabilities->applyPerms(runtime->id(), user);
        co_await apply;
    } catch (...) {
        DebugLog::write(QStringLiteral("权限补探失败（可能 token 已失效，走既有 401 链路）：%1").arg(describeCurrentError()));
    }
}

} // namespace

void probePermsInBackground(std::shared_ptr<CapabilityRepository> capabilities, std::shared_ptr<ProfileRuntime> runtime)
{
    if (!capabilities || !runtime)
        return;
    // No error handler is passed, because probePerms() catches and logs failures itself.
    startDetached(probePerms(std::move(capabilities), std::move(runtime)));
}

// ---- manual sync ------------------------------------------------------------------------------

QCoro::Task<ManualSyncResult> syncOneMail(Ref ref, MailRef mail)
{
    // Everything needed from ref is read before the first await, so the rest of the coroutine does
    // not depend on the ref still being usable.
    auto database = ref.read(databaseProvider);
    auto registry = ref.read(runtimeRegistryProvider);
    auto emails = ref.read(emailRepositoryProvider);
    auto attachmentsRepo = ref.read(attachmentRepositoryProvider);
    auto profiles = ref.read(profileRepositoryProvider);

    auto listing = database->mailDao().attachmentsOf(mail.profileId, mail.emailId);
    const QList<MailAttachment> attachments = co_await listing;
    auto finding = database->mailDao().find(mail.profileId, mail.emailId);
    const std::optional<MailRow> before = co_await finding;
    // Noted before the fetch, since afterwards a body that was already stored looks the same as a
    // new one.
    const bool hadBody = before && before->hasFullBody;
    auto runtime = registry->peekRuntime(mail.profileId);
    // Without a usable runtime the mail reports no body and no attachments, and no fetch is tried.
    if (!runtime || runtime->isDisposed() || !runtime->hasToken())
        co_return ManualSyncResult{false, 0};

    bool bodyOk = false;
    try {
        auto full = emails->ensureFull(mail);
        bodyOk = co_await full;
    } catch (...) {
        // A failed body fetch is recorded in the result and does not throw, so the attachments
        // below still get their turn.
        bodyOk = false;
    }
    const bool bodyFetched = bodyOk && !hadBody;
    // If the profile no longer exists, the attachments are skipped but the body outcome is still
    // reported.
    auto find = profiles->find(mail.profileId);
    const std::optional<Profile> profile = co_await find;
    if (!profile)
        co_return ManualSyncResult{bodyOk, 0, bodyFetched, 0};

    // count is what is available locally, downloaded what this call fetched. With three
    // attachments, one already local, one fetched and one failing, count ends at 2 and downloaded
    // at 1.
    int count = 0;
    int downloaded = 0;
    for (const MailAttachment &attachment : attachments) {
        if (attachment.localPath && !attachment.localPath->isEmpty()) {
            ++count;
            continue;
        }
        try {
            auto fetch = attachmentsRepo->ensureLocal(attachment, mail.profileId);
            co_await fetch;
            ++count;
            ++downloaded;
        } catch (...) {
            // Not fetched: not counted.
        }
    }
    co_return ManualSyncResult{bodyOk, count, bodyFetched, downloaded};
}

// The state is the mail being synced now, so none means idle.
std::optional<MailRef> ManualSyncController::build(Ref &)
{
    return std::nullopt;
}

QCoro::Task<std::optional<ManualSyncResult>> ManualSyncController::sync(MailRef mail)
{
    // Returns none, as distinct from a failed result, when another sync holds the controller.
    // state() alone is not enough, as it is briefly empty between two mails of a batch.
    if (_batchBusy || state())
        co_return std::nullopt;
    auto work = run(mail);
    const ManualSyncResult result = co_await work;
    co_return result;
}

// Shared by single and batch syncs. The error is held back until the state has been cleared, so
// that a failure does not leave the controller looking busy, and is then passed on to the caller.
QCoro::Task<ManualSyncResult> ManualSyncController::run(MailRef mail)
{
    auto self = shared_from_this();
    setState(mail);
    std::exception_ptr failure;
    ManualSyncResult result;
    try {
        auto fetch = syncOneMail(ref(), mail);
        result = co_await fetch;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!isDisposed())
        setState(std::nullopt);
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

// Works through the candidates and their pending mails strictly in sequence. A failed body or
// attachment only lowers the counts, but an error thrown out of run() ends the batch, and the
// caller gets that error in place of the partial summary.
QCoro::Task<SyncBatchResult> ManualSyncController::syncAll()
{
    if (_batchBusy)
        co_return SyncBatchResult{};
    auto self = shared_from_this();
    _batchBusy = true;
    SyncBatchResult result;
    std::exception_ptr failure;
    try {
        const QList<Profile> candidates = ref().read(syncCandidatesProvider);
        auto registry = ref().read(runtimeRegistryProvider);
        auto database = ref().read(databaseProvider);
        for (const Profile &profile : candidates) {
            auto runtime = registry->peekRuntime(profile.id);
            // Profiles without a usable runtime are counted as skipped and do not stop the others.
            if (!runtime || runtime->isDisposed() || !runtime->hasToken()) {
                ++result.skipped;
                continue;
            }
            auto pending = database->mailDao().pendingSyncRefs(profile.id);
            const QList<MailRef> refs = co_await pending;
            for (const MailRef &mail : refs) {
                auto one = run(mail);
                const ManualSyncResult r = co_await one;
                ++result.mails;
                // The summary counts what this run fetched, not what was there already.
                if (r.bodyFetched)
                    ++result.bodies;
                result.attachments += r.downloaded;
            }
            // A full page is taken as a sign that more may be waiting, so exactly batchLimit mails
            // also mark the result as truncated. One such profile is enough for the whole batch.
            if (refs.size() >= batchLimit)
                result.truncated = true;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Reset before rethrowing, or one failed batch would block all later manual syncs.
    _batchBusy = false;
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}

// ---- outbox -----------------------------------------------------------------------------------

bool OutboxFlushController::build(Ref &)
{
    return false;
}

QCoro::Task<int> OutboxFlushController::flush()
{
    // The state doubles as the busy flag: a second call during a running flush returns 0 at once
    // and does not wait for the first.
    if (state())
        co_return 0;
    auto self = shared_from_this();
    setState(true);
    std::exception_ptr failure;
    int sent = 0;
    try {
        auto sync = ref().read(syncSchedulerProvider);
        auto pass = sync->flushOutbox(true);
        sent = co_await pass;
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared on success and on failure alike, then any stored error is rethrown.
    if (!isDisposed())
        setState(false);
    if (failure)
        std::rethrow_exception(failure);
    co_return sent;
}

// ---- providers --------------------------------------------------------------------------------

const Provider<std::shared_ptr<Connectivity>> connectivityProvider{
    "connectivityProvider", [](Ref &) -> std::shared_ptr<Connectivity> { return std::make_shared<SystemConnectivity>(); }};

const StreamProvider<bool> onlineProvider{"onlineProvider", [](Ref &ref) {
    auto connectivity = ref.watch(connectivityProvider);
    auto controller = std::make_shared<StreamController<bool>>();
    auto changes = std::make_shared<Subscription>(connectivity->changes().listen(
        [controller](const QList<ConnectivityResult> &results) { controller->add(Connectivity::isOnline(results)); }));
    // The current state goes out once the provider listens (right after this build).
    std::weak_ptr<StreamController<bool>> weak = controller;
    // The online value is computed here, during the build, and only its delivery is postponed. The
    // weak pointer turns the posted call into a no-op if the controller has gone by then.
    postToMain([weak, online = Connectivity::isOnline(connectivity->current())] {
        if (auto c = weak.lock())
            c->add(online);
    });
    // This closure also owns the controller and the subscription, keeping both until disposal. The
    // source is cancelled first, so no change arrives at a closed controller.
    ref.onDispose([controller, changes] {
        changes->cancel();
        controller->close();
    });
    return controller->stream();
}};

const Provider<std::shared_ptr<AppLifecycle>> appLifecycleProvider{"appLifecycleProvider", [](Ref &ref) {
    auto lifecycle = std::make_shared<AppLifecycle>();
    lifecycle->startWakeWatch(*ref.watch(syncClockProvider));
    // The add-on hears every resume and every hide through the extension package.
    auto forward = std::make_shared<Subscription>(lifecycle->events().listen([](const LifecycleEvent &event) {
        if (event == LifecycleEvent::resumed)
            AppExtensionRegistry::instance().notifyResumed();
        else if (event == LifecycleEvent::hidden)
            AppExtensionRegistry::instance().notifyPaused();
    }));
    // The captured pointer keeps the subscription handle until disposal, when forwarding to the
    // extensions stops.
    ref.onDispose([forward] { forward->cancel(); });
    return lifecycle;
}};

const NotifierProvider<SyncController> syncControllerProvider{"syncControllerProvider"};
const NotifierProvider<ManualSyncController> manualSyncProvider{"manualSyncProvider"};
const NotifierProvider<OutboxFlushController> outboxFlushingProvider{"outboxFlushingProvider"};

// A snapshot taken when this provider builds, not a live view of the scheduler.
const Provider<QList<SyncScheduler::Diagnostic>> schedulerDiagnosticsProvider{
    "schedulerDiagnosticsProvider", [](Ref &ref) { return ref.watch(syncSchedulerProvider)->diagnostics(); }};
