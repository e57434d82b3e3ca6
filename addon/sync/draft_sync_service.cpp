/*
 * Holds at most one current draft sync engine and ties its life to the draft store, the signed-in
 * account and the application's resumes and pauses. ensureStarted() leads through start() to
 * doStart(), which builds store, remote and engine and mirrors the engine's status; stop() takes
 * them out again and disposes them. These are coroutines, so the service may have changed by the
 * time a wait ends: _generation tells an abandoned start from the current one, _starting lets a
 * second caller share a start, and *_alive tells a resumed coroutine whether the service still
 * exists. Check these after a wait, before touching members.
 */
#include "draft_sync_service.h"

#include "sync/draft_sync_remote.h"
#include "sync/draft_sync_settings.h"
#include "sync/draft_sync_store.h"

#include "account/account_store.h"
#include "copy_for.h"
#include "error_type.h"

#include "extension/app_extension_registry.h"
#include "platform/async/post.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"

#include <QObject>
#include <QPointer>

namespace tavrin {

namespace {

// Read once, when instance() constructs its static service; options set after that do not reach
// it.
std::optional<DraftSyncService::Options> &configured()
{
    static std::optional<DraftSyncService::Options> options;
    return options;
}

// `error` must hold an exception: rethrowing a null exception_ptr is undefined behaviour. The
// callers pass one they have just caught.
QString syncServiceErrorText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

void syncServiceLog(const QString &line)
{
    DebugLog::write(line);
}

} // namespace

DraftSyncService &DraftSyncService::instance()
{
    static DraftSyncService service(configured().value_or(Options{}));
    return service;
}

void DraftSyncService::configureInstance(Options options)
{
    configured() = std::move(options);
}

// Fills each empty option with the product's default. The order matters: the account store is
// chosen while defaulting accountId, and the endSession default and followAccount() then depend on
// it. With a custom accountId and no account store, no account changes are followed and endSession
// stays empty.
DraftSyncService::DraftSyncService(Options options)
    : _options(std::move(options)), _status(std::make_unique<DraftSyncStatusValue>()),
      _context(std::make_unique<QObject>())
{
    if (!_options.makeStore)
        _options.makeStore = [] { return std::make_shared<DraftSyncStore>(); };
    // The closure copies the config and clock, so it needs neither `this` nor a reference into
    // _options.
    if (!_options.makeRemote)
        _options.makeRemote = [config = _options.config, clock = _options.clock](std::shared_ptr<DraftSyncStore> store) {
            return defaultDraftSyncRemote(config, std::move(store), clock);
        };
    if (!_options.locale)
        _options.locale = [] { return QLocale::system(); };
    if (!_options.accountId) {
        if (!_options.accounts)
            _options.accounts = &AccountStore::instance();
        AccountStore *accounts = _options.accounts;
        _options.accountId = [accounts]() -> std::optional<QString> {
            if (!accounts->session())
                return std::nullopt;
            return accounts->session()->profile.id;
        };
    }
    if (!_options.endSession && _options.accounts) {
        // A QPointer turns null when the account store is deleted, so a late call ends quietly
        // instead of reaching a dead object.
        QPointer<AccountStore> accounts(_options.accounts);
        _options.endSession = [accounts]() -> QCoro::Task<void> {
            if (!accounts || !accounts->isSignedIn())
                co_return;
            auto clearing = accounts->clearSession();
            co_await clearing;
        };
    }
    followAccount();
}

DraftSyncService::~DraftSyncService()
{
    *_alive = false;
    // Cut by hand because the slot captures `this`; coroutines still suspended hold their own copy
    // of the _alive pointer and read false from it.
    QObject::disconnect(_statusBinding);
}

AppExtensionRegistry &DraftSyncService::registry() const
{
    return _options.registry ? *_options.registry : AppExtensionRegistry::instance();
}

// An empty id counts as signed out, so the comparisons elsewhere need to tell only "none" from a
// real id. The constructor has made sure that accountId can be called.
std::optional<QString> DraftSyncService::currentAccount() const
{
    std::optional<QString> id = _options.accountId();
    if (id && id->isEmpty())
        id.reset();
    return id;
}

void DraftSyncService::followAccount()
{
    if (!_options.accounts)
        return;
    // _context is the receiver because this class is no QObject; the connection ends when _context
    // is destroyed with the service.
    QObject::connect(_options.accounts, &AccountStore::changed, _context.get(), [this] { accountChanged(); });
}

// Compares the account now signed in with the one the sync started under. Started as "a": still
// "a" does nothing, "b" stops sync, none stops it with a signed-out status. Started with none and
// now "a": sync goes on if the index is recorded for "a" or for nobody, and stops if it is
// recorded for "b".
void DraftSyncService::accountChanged()
{
    // Only a running (or starting) sync belongs to an account.
    if (!_engine && !_starting)
        return;
    const std::optional<QString> account = currentAccount();
    if (account == _startedAccount)
        return;
    // Started while signed out (the session was lost, at start-up too) and now signed in as the
    // account the index belongs to (or before any account filled it): the same account, not
    // another one. Sync goes on and pulls at once.
    const std::optional<QString> recorded = DraftSyncSettings::account();
    if (!_startedAccount && account && (!recorded || *recorded == *account)) {
        _startedAccount = account;
        // Recorded here because a start without an account leaves the record untouched, and the
        // next doStart() compares against it.
        DraftSyncSettings::setAccount(*account);
        syncServiceLog(QStringLiteral("云草稿：同一账号重新登录，继续同步"));
        if (_engine)
            startDetached(syncNow());
        return;
    }
    if (currentAccount()) {
        syncServiceLog(QStringLiteral("云草稿：登录的账号换了，先停下同步"));
        startDetached(stop());
        return;
    }
    syncServiceLog(QStringLiteral("云草稿：账号已退出，停下同步"));
    startDetached(stopSignedOut());
}

QCoro::Task<void> DraftSyncService::stopSignedOut()
{
    auto alive = _alive;
    // Copied before stop(), which sets the status back to idle and would lose the last error and
    // last success.
    const DraftSyncStatus last = _status->value();
    auto stopping = stop();
    co_await stopping;
    // A new start or a sign-in during the wait has its own status to tell, so the signed-out one
    // is then left unset.
    if (!*alive || _engine || _starting || currentAccount())
        co_return;
    DraftSyncStatus signedOut;
    signedOut.phase = DraftSyncPhase::authFailed;
    signedOut.lastError = last.lastError;
    signedOut.lastSuccess = last.lastSuccess;
    _status->set(signedOut);
}

// Does nothing while signed out or while an earlier sign-out is under way. With a followed account
// store, the cleared session comes back through accountChanged(), which stops the sync.
void DraftSyncService::endRefusedSession()
{
    if (!_options.endSession || !currentAccount() || _endingSession)
        return;
    syncServiceLog(QStringLiteral("云草稿：服务拒绝了这台设备，账号在本机退出登录"));
    _endingSession = true;
    // The coroutine takes its state as parameters, which are copied into its frame. Captures would
    // live in the lambda object, which is gone once this function returns while the coroutine may
    // still be suspended.
    auto ending = [](DraftSyncService *self, std::shared_ptr<bool> alive,
                     std::function<QCoro::Task<void>()> endSession) -> QCoro::Task<void> {
        try {
            auto clearing = endSession();
            co_await std::move(clearing);
        } catch (const std::exception &e) {
            syncServiceLog(QStringLiteral("云草稿：退出登录失败（") + typeOf(e) + QStringLiteral("）"));
        }
        // Released after a failure too, so that a later refusal can try again.
        if (*alive)
            self->_endingSession = false;
    };
    startDetached(ending(this, _alive, _options.endSession));
}

// ---- starting ----

QCoro::Task<void> DraftSyncService::ensureStarted()
{
    // Remembered for the waiter below: a stop() before the draft store arrives clears it, and the
    // waiter then starts nothing.
    _wanted = true;
    if (auto drafts = registry().draftStore()) {
        auto starting = start(drafts);
        co_await starting;
        co_return;
    }
    // One waiter serves all calls made before the draft store is attached. It runs detached, so
    // this call returns at once and the caller may find no engine yet.
    if (_waiting)
        co_return;
    _waiting = true;
    // Parameters instead of captures, since the lambda object does not outlive this call.
    auto waiter = [](DraftSyncService *self, std::shared_ptr<bool> alive) -> QCoro::Task<void> {
        std::shared_ptr<DraftStore> drafts;
        try {
            auto ready = self->registry().draftStoreReady();
            drafts = co_await ready;
        } catch (const std::exception &e) {
            if (*alive) {
                self->_waiting = false;
                syncServiceLog(QStringLiteral("云草稿等待草稿库失败（") + typeOf(e) + QStringLiteral("）：") + QString::fromUtf8(e.what()));
            }
            co_return;
        }
        if (!*alive)
            co_return;
        self->_waiting = false;
        if (self->_wanted) {
            auto starting = self->start(drafts);
            co_await starting;
        }
    };
    startDetached(waiter(this, _alive));
}

// Runs doStart() at most once at a time: a caller that finds a start under way waits for its
// completer. Once doStart() has published _engine, further callers return at once, even while
// engine->start() is still pending.
QCoro::Task<void> DraftSyncService::start(std::shared_ptr<DraftStore> drafts)
{
    if (_engine)
        co_return;
    if (_starting) {
        auto sharing = _starting->future();
        co_await sharing;
        co_return;
    }
    Completer<bool> done;
    _starting = done;
    // doStart() raises _generation as its first act, and a QCoro task runs at once up to its first
    // wait, so this is the number the new start will carry. From 4, both hold 5; a stop()
    // meanwhile makes the counter 6.
    const quint64 generation = _generation + 1;
    auto alive = _alive;
    // doStart() turns failures into status and log itself; whatever still escapes is swallowed so
    // that the completer below is reached and sharers wake up.
    try {
        auto running = doStart(std::move(drafts));
        co_await running;
    } catch (...) {
    }
    if (!*alive)
        co_return;
    // Forget it only while it is still this start (stop() or a newer start may have moved on).
    if (_starting && _generation == generation)
        _starting.reset();
    done.complete(true);
}

// Builds store, remote and engine, publishes them, then starts the engine. A stop() during a wait
// raises _generation; this coroutine then disposes what it built and leaves the status to others.
QCoro::Task<void> DraftSyncService::doStart(std::shared_ptr<DraftStore> drafts)
{
    const quint64 generation = ++_generation;
    auto alive = _alive;
    attachLifecycle();
    std::shared_ptr<DraftSyncStore> store;
    std::shared_ptr<DraftSyncEngine> engine;
    std::exception_ptr failure;
    try {
        store = _options.makeStore();
        DraftSyncEngine::Options options;
        options.drafts = drafts;
        options.remote = _options.makeRemote(store);
        options.index = store;
        options.clock = _options.clock;
        options.sleep = _options.sleep;
        options.random = _options.random;
        engine = std::make_shared<DraftSyncEngine>(std::move(options));
        if (_generation != generation) {
            auto discarding = discard(engine, store);
            co_await discarding;
            co_return;
        }
        // The index belongs to the account that filled it: another account starts afresh, with
        // a full pull and every local draft pushed as a creation.
        const std::optional<QString> account = currentAccount();
        const std::optional<QString> recorded = DraftSyncSettings::account();
        if (account && recorded && *recorded != *account) {
            // The reset works on an opened store. _engine and _store are not published yet, so a
            // stop() during this wait cannot see them and the cleanup falls to this coroutine.
            auto opening = store->open();
            co_await opening;
            if (!*alive || _generation != generation) {
                if (*alive) {
                    auto discarding = discard(engine, store);
                    co_await discarding;
                }
                co_return;
            }
            store->resetForAnotherAccount();
            syncServiceLog(QStringLiteral("云草稿：换了账号，同步索引重置（全量拉取，本机草稿按新建推送）"));
        }
        // Written only after the reset: if opening the store throws, the old account stays
        // recorded and the next start resets the index again. While signed out, record and index
        // both stay.
        if (account)
            DraftSyncSettings::setAccount(*account);
        _startedAccount = account;
        // Published before the engine starts, so that stop(), the hooks and the status panel reach
        // it during the wait.
        _engine = engine;
        _store = store;
        bindStatus(engine);
        auto starting = engine->start();
        co_await starting;
        if (!*alive)
            co_return;
        if (_generation != generation) {
            // Does nothing if stop() has already taken this engine out, and leaves a newer start's
            // engine alone.
            detach(engine);
            auto discarding = discard(engine, store);
            co_await discarding;
            co_return;
        }
        // Reached only when engine->start() has not thrown, so a failed start leaves an owed pull
        // recorded.
        auto clearing = DraftSyncSettings::clearPendingPull();
        co_await clearing;
    } catch (...) {
        // Kept for later because C++ allows no co_await inside a catch handler, and the cleanup
        // below has to wait.
        failure = std::current_exception();
    }
    if (!failure || !*alive)
        co_return;
    const QString type = typeOf(failure);
    if (_generation != generation) // stop() abandoned this start: its failure is only noted
        syncServiceLog(QStringLiteral("云草稿被作废的启动失败（忽略）：") + type);
    else
        syncServiceLog(QStringLiteral("云草稿启动失败（") + type + QStringLiteral("）：") + syncServiceErrorText(failure));
    // An abandoned start must not write its error over the status that stop() or a newer start has
    // set.
    if (_generation == generation) {
        DraftSyncStatus failed;
        failed.phase = DraftSyncPhase::error;
        failed.lastError = QStringLiteral("云草稿启动失败（") + type + QStringLiteral("）");
        _status->set(failed);
    }
    // Detached before disposal: this cuts the status binding, so changes during disposal cannot
    // replace the error just set.
    if (engine)
        detach(engine);
    auto discarding = discard(engine, store);
    co_await discarding;
}

void DraftSyncService::bindStatus(const std::shared_ptr<DraftSyncEngine> &engine)
{
    QObject::disconnect(_statusBinding);
    // The signal reports only later changes, so the present status is copied first.
    _status->set(engine->currentStatus());
    DraftSyncStatusValue *source = &engine->status();
    DraftSyncStatusValue *target = _status.get();
    // Held weakly so that the connection does not prolong the engine's life.
    std::weak_ptr<DraftSyncEngine> weak = engine;
    _statusBinding = QObject::connect(source, &DraftSyncStatusValue::changed, target, [this, source, target, weak] {
        // Only the service's own refusal ends the session; an authFailed of this device's
        // making (no account, a device identity the keyring cannot give) keeps the account,
        // and a later run goes on once the identity can be read again.
        const auto running = weak.lock();
        // Evaluated before target->set() below, because it needs the previous phase: syncing to
        // authFailed counts, authFailed to authFailed does not, so one refusal asks for one
        // sign-out.
        const bool refused = source->value().phase == DraftSyncPhase::authFailed
                             && target->value().phase != DraftSyncPhase::authFailed && running
                             && running->isRefusedByService();
        target->set(source->value());
        if (!refused)
            return;
        // After the engine's run has told its failure, not inside it.
        std::weak_ptr<bool> alive = _alive;
        postToMain([this, alive] {
            if (alive.lock())
                endRefusedSession();
        });
    });
}

void DraftSyncService::detach(const std::shared_ptr<DraftSyncEngine> &engine)
{
    if (!engine || engine != _engine)
        return;
    _engine.reset();
    _store.reset();
    QObject::disconnect(_statusBinding);
}

// The engine goes first because it uses the store as its index. Each step has its own catch, so a
// failed disposal still lets the store close. Both failure texts end in an open bracket, which the
// error's type name and the closing bracket complete. Taking the pointers by value keeps both
// objects alive across the waits.
QCoro::Task<void> DraftSyncService::discard(std::shared_ptr<DraftSyncEngine> engine, std::shared_ptr<DraftSyncStore> store,
                                             QString engineFailure, QString storeFailure)
{
    if (engine) {
        try {
            auto disposing = engine->dispose();
            co_await disposing;
        } catch (const std::exception &e) {
            syncServiceLog(engineFailure + typeOf(e) + QStringLiteral("）：") + QString::fromUtf8(e.what()));
        }
    }
    if (store) {
        try {
            auto closing = store->close();
            co_await closing;
        } catch (const std::exception &e) {
            syncServiceLog(storeFailure + typeOf(e) + QStringLiteral("）：") + QString::fromUtf8(e.what()));
        }
    }
}

void DraftSyncService::attachLifecycle()
{
    if (_lifecycleAttached)
        return;
    std::weak_ptr<bool> alive = _alive;
    try {
        if (_options.resumed)
            _resumes = _options.resumed->listen([this, alive](const int &) {
                if (alive.lock())
                    startDetached(onAppResumed());
            });
        if (_options.paused)
            _pauses = _options.paused->listen([this, alive](const int &) {
                if (alive.lock())
                    onAppPaused();
            });
        // Set only once both listeners are in place; stop() clears it, so each stretch of running
        // listens once.
        _lifecycleAttached = true;
    } catch (...) {
        // No listener: the next start tries again.
        _resumes.cancel();
        syncServiceLog(QStringLiteral("云草稿生命周期监听挂载失败（") + typeOf(std::current_exception()) + QStringLiteral("）：") +
                       syncServiceErrorText(std::current_exception()));
    }
}

// ---- stopping ----

QCoro::Task<void> DraftSyncService::stop()
{
    _wanted = false;
    // Makes a doStart() that is still waiting see itself as abandoned.
    ++_generation;
    if (_starting) {
        // Wakes callers sharing the start, which would otherwise wait on a start nobody wants any
        // more.
        _starting->complete(true);
        _starting.reset();
    }
    // Taken out before the first wait, so calls arriving during disposal find no engine and a new
    // start may begin.
    auto engine = std::exchange(_engine, nullptr);
    auto store = std::exchange(_store, nullptr);
    QObject::disconnect(_statusBinding);
    try {
        _resumes.cancel();
        _pauses.cancel();
    } catch (...) {
        syncServiceLog(QStringLiteral("云草稿生命周期监听卸载失败（") + typeOf(std::current_exception()) + QStringLiteral("）：") +
                       syncServiceErrorText(std::current_exception()));
    }
    _lifecycleAttached = false;
    auto alive = _alive;
    auto stopping = discard(std::move(engine), std::move(store), QStringLiteral("云草稿引擎停止失败（"),
                            QStringLiteral("云草稿索引关闭失败（"));
    co_await stopping;
    if (!*alive)
        co_return;
    // A start that began meanwhile publishes its own status.
    if (!_engine && !_starting)
        _status->set(DraftSyncStatus{});
}

// ---- hooks ----

QCoro::Task<void> DraftSyncService::syncNow()
{
    auto alive = _alive;
    auto starting = ensureStarted();
    co_await starting;
    if (!*alive)
        co_return;
    // Still empty when the draft store is not attached or the start failed; the request then ends
    // here.
    if (auto engine = _engine) {
        auto syncing = engine->syncNow();
        co_await syncing;
    }
}

// An engine that is still starting or already disposed counts as not running: the notice is then
// kept as an owed pull.
QCoro::Task<void> DraftSyncService::onDraftChanged()
{
    auto engine = _engine;
    if (engine && engine->isStarted() && !engine->isDisposed()) {
        engine->onDraftChangedPush();
        auto clearing = DraftSyncSettings::clearPendingPull();
        co_await clearing;
        co_return;
    }
    auto marking = DraftSyncSettings::markPendingPull();
    co_await marking;
}

void DraftSyncService::onComposeClosed(std::optional<QString> draftUid, std::optional<QString> profileId)
{
    if (_engine)
        _engine->onComposeClosed(std::move(draftUid), std::move(profileId));
}

QCoro::Task<std::optional<QString>> DraftSyncService::draftWarning(qint64 localDraftId, QString profileId)
{
    // Local copies keep engine and store alive while the draft is read, even if stop() runs
    // meanwhile; isOpen() is asked after that wait because stop() may have closed the store.
    auto engine = _engine;
    auto store = _store;
    auto drafts = registry().draftStore();
    if (!DraftSyncSettings::enabled() || !engine || !store || !drafts)
        co_return std::nullopt;
    try {
        auto reading = drafts->byLocalId(profileId, localDraftId);
        const std::optional<DraftSnapshot> draft = co_await reading;
        if (!draft || !engine->hasGapFor(draft->profileKey, draft->uid) || !store->isOpen())
            co_return std::nullopt;
        const qsizetype count = store->gapsFor(draft->profileKey, draft->uid).size();
        if (count == 0)
            co_return std::nullopt;
        // The count fills the text: with two gaps the English one begins "2 attachment(s) on this
        // draft".
        std::optional<QString> warning = copyFor(
            _options.locale(),
            QStringLiteral("%1 attachment(s) on this draft haven't been downloaded yet. Sync from Settings → Cloud drafts "
                           "before sending.")
                .arg(count),
            QStringLiteral("该草稿有 %1 个附件未下载完整，发送前请先在「设置 → 云草稿」同步").arg(count));
        co_return warning;
    } catch (const std::exception &e) {
        syncServiceLog(QStringLiteral("云草稿：写信页附件警示读取失败（") + typeOf(e) + QStringLiteral("）：") + QString::fromUtf8(e.what()));
    }
    co_return std::nullopt;
}

QCoro::Task<void> DraftSyncService::onAppResumed()
{
    auto engine = _engine;
    if (!engine)
        co_return;
    auto alive = _alive;
    auto consuming = DraftSyncSettings::consumePendingPull();
    // The flag decides only whether a line is logged; the pull below runs on each resume with an
    // engine.
    if (co_await consuming)
        syncServiceLog(QStringLiteral("云草稿：消费后台待拉标志，前台补拉一次"));
    // A stop() or restart during the wait has replaced the engine, and the old one must not be
    // asked to pull.
    if (!*alive || _engine != engine)
        co_return;
    auto pulling = engine->pull(true);
    co_await pulling;
}

void DraftSyncService::onAppPaused()
{
    if (_engine)
        _engine->onAppPaused();
}

QCoro::Task<void> DraftSyncService::onQuitting()
{
    // The local copy keeps the engine alive until its flush has ended.
    auto engine = _engine;
    if (!engine)
        co_return;
    auto flushing = engine->flushBeforeQuit();
    co_await flushing;
}

} // namespace tavrin
