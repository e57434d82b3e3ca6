/*
 * Keeps one sync engine for the signed-in account and forwards the user's roaming actions to it.
 * Actions such as enabling, recovering and rotating first await ensureEngine, which stops another
 * account's engine, then joins a start in flight or launches doStart. The engine's status is
 * copied into _status and announced, so pages watch this object whichever engine is behind it.
 * stop raises _startGeneration, and doStart compares its own number before installing an engine,
 * so an abandoned start installs none. The roaming switch and the recorded account live in the
 * settings object and outlast any engine.
 */
#include "roam/roam_service.h"

#include "platform/async/post.h"

#include "account/account_copy.h"
#include "account/account_store.h"
#include "account/sso_texts.h"
#include "error_type.h"
#include "roam/roam_settings.h"
#include "roam/roam_store.h"

#include "extension/app_extension_registry.h"
#include "platform/async/clock.h"
#include "platform/async/post.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"

#include <QPointer>

#include <stdexcept>

namespace tavrin {

namespace {

// A function-local static is built on first use, so configure may run during start-up in any
// order. An empty value means configure has not been called.
std::optional<RoamService::Options> &configuredOptions()
{
    static std::optional<RoamService::Options> options;
    return options;
}

const QString kUnavailable = QStringLiteral("配置漫游暂时不可用，请稍后重试");
const QString kSignInFirst = QStringLiteral("请先登录 Pro 账号");

RoamEnableResult unavailableEnable()
{
    return RoamEnableResult{false, std::nullopt, RoamFailure::unavailable, kUnavailable};
}

RoamRecoveryResult unavailableRecovery()
{
    return RoamRecoveryResult{RoamRecoveryOutcome::failed, RoamFailure::unavailable, kUnavailable};
}

RoamRotateResult unavailableRotate()
{
    RoamRotateResult result;
    result.failure = RoamFailure::unavailable;
    result.message = kUnavailable;
    return result;
}

} // namespace

RoamService &RoamService::instance()
{
    // The options are read on the first call only; a later configure doesn't reach the existing
    // service. The object is never deleted, so it isn't torn down among other statics at exit.
    static RoamService *service = new RoamService(configuredOptions() ? *configuredOptions() : Options());
    return *service;
}

void RoamService::configure(Options options)
{
    configuredOptions() = std::move(options);
}

bool RoamService::isConfigured()
{
    return configuredOptions().has_value();
}

RoamService::RoamService(Options options, QObject *parent) : QObject(parent), _options(std::move(options))
{
    // Fills the gaps so that the rest of the class can use random, settings and registry without
    // testing them.
    if (!_options.random)
        _options.random = &secureRandomBytes;
    if (!_options.settings)
        _options.settings = std::make_shared<RoamSettings>(nullptr);
    if (!_options.registry)
        _options.registry = &AppExtensionRegistry::instance();
    // No engine is started here, even if a session already exists. That takes ensureStarted, a
    // user action or the next account change.
    connect(&accounts(), &AccountStore::changed, this, &RoamService::onAccountChanged);
}

RoamService::~RoamService()
{
    // Deletion goes through the event loop, so an engine call that is still on the stack can
    // return first. dispose is a coroutine and can't be awaited in a destructor.
    if (_engine)
        _engine.release()->deleteLater();
}

AccountStore &RoamService::accounts() const
{
    return _options.accounts ? *_options.accounts : AccountStore::instance();
}

QString RoamService::deviceName()
{
    const QString name = ssoOsDisplayName(ssoPlatformText());  // the system this device runs
    return name.isEmpty() ? QStringLiteral("Device") : name;
}

std::optional<QString> RoamService::accountId() const
{
    const auto &session = accounts().session();
    // An id of blanks counts as signed out. Trimming serves only this test; the id is returned
    // unchanged, because it is compared with _engineAccount and stored in the settings as it is.
    if (!session || session->profile.id.trimmed().isEmpty())
        return std::nullopt;
    return session->profile.id;
}

bool RoamService::hasLocalKeysNow() const
{
    return _engine && _engine->keyState().unlocked();
}

void RoamService::publish(RoamSyncStatus status)
{
    _status = std::move(status);
    emit statusChanged();
}

void RoamService::fail(RoamPhase phase, const QString &message)
{
    // Starts from an empty status, so details of an earlier one don't linger beside the error. It
    // stops nothing; the caller decides how to go on.
    RoamSyncStatus status;
    status.phase = phase;
    status.errorMessage = message;
    publish(std::move(status));
}

void RoamService::republish()
{
    // Without an engine the last status is sent again, which keeps a failure published by
    // ensureEngine or doStart visible. The signal fires even if nothing changed, so a page learns
    // that its action is over.
    publish(_engine ? _engine->currentStatus() : _status);
}

RoamTransport RoamService::newTransport() const
{
    RoamTransport::Options options;
    options.config = _options.config;
    options.identities = _options.identities;
    options.clock = _options.clock;
    options.random = _options.random;
    AccountStore *store = &accounts();
    // The transport can outlive the account store, for instance inside a pairing controller. A
    // store that is gone reads as signed out.
    QPointer<AccountStore> guard(store);
    options.signedIn = [guard] { return guard && guard->isSignedIn(); };
    return RoamTransport(std::move(options));
}

// Signing out or another account stops the engine; the switch stays as it is, and a new
// session with roaming on starts an engine for it.
void RoamService::onAccountChanged()
{
    const std::optional<QString> current = accountId();
    // Stops whatever runs or starts for another account or for none, but spares a start already
    // under way for the current one. Example: with an engine for A and a session for B, the engine
    // is stopped here and B's start follows below. During A's own first start _engineAccount is
    // still empty, and the last condition keeps that start alive.
    if ((_engine || _startInFlight) && (_engineAccount != current || !current)
        && !(_startInFlight && _startingAccount == current && current)) {
        DebugLog::write(QStringLiteral("配置漫游：账号已变，停止当前引擎"));
        // The coroutine runs at once up to its first suspension, so _engineAccount and
        // _startingAccount are already empty when the next condition reads them.
        startDetached(stop());
    }
    if (current && _options.settings->enabled() && _engineAccount != current && _startingAccount != current)
        startDetached(ensureStarted());
}

// Does nothing while the switch is off. Actions that must work before roaming is on, such as
// recovery, call ensureEngine directly.
QCoro::Task<void> RoamService::ensureStarted()
{
    if (!_options.settings->enabled())
        co_return;
    auto ensuring = ensureEngine();
    co_await std::move(ensuring);
}

// Returns the engine for the current account, or null once the start has failed or been abandoned.
// The pointer is borrowed from _engine, and stop gives that engine up, so callers use it right
// away and test self after each suspension.
QCoro::Task<RoamEngine *> RoamService::ensureEngine()
{
    QPointer<RoamService> self(this);
    const std::optional<QString> account = accountId();
    if (!account) {
        fail(RoamPhase::authFailed, kSignInFirst);
        co_return nullptr;
    }
    if (_engine && _engineAccount == account)
        co_return _engine.get();
    if (_engine) {
        // Awaited, so the old account's engine has finished disposing before the new one is built.
        auto stopping = stop();
        co_await std::move(stopping);
        if (!self)
            co_return nullptr;
    }
    // Concurrent callers for the same account share one flight. A flight for a different account
    // is replaced; its completer is still completed by its own coroutine, so those waiting on it
    // wake up.
    if (!(_startInFlight && _startingAccount == account)) {
        auto flight = std::make_shared<Completer<bool>>();
        _startInFlight = flight;
        _startingAccount = account;
        // Everything is passed as a parameter and not captured: the lambda object dies at the end
        // of this statement, while parameters live in the coroutine frame.
        startDetached([](QPointer<RoamService> service, std::shared_ptr<Completer<bool>> flight, QString id,
                         bool autoSync) -> QCoro::Task<void> {
            try {
                auto starting = service->doStart(id, autoSync);
                co_await std::move(starting);
            } catch (const std::exception &error) {
                // A start that stop() abandoned finishes on its own; its failure is only noted.
                const bool abandoned = !service || service->_startInFlight != flight;
                DebugLog::write(abandoned ? QStringLiteral("配置漫游被作废的启动失败（忽略）：") + typeOf(error)
                                          : QStringLiteral("配置漫游启动失败（%1）").arg(typeOf(error)));
            }
            // Compares the flight itself and not just the account, since stop or a later start may
            // have put another one in its place, which must not be cleared.
            if (service && service->_startInFlight == flight) {
                service->_startInFlight.reset();
                service->_startingAccount.reset();
            }
            // Completed after a failure too, or the waiters would hang. The value carries no
            // verdict; they look at _engine instead.
            flight->complete(true);
        }(self, flight, *account, _options.settings->enabled()));
    }
    // The local pointer keeps the completer alive, because the member is reset before the flight
    // completes.
    if (auto flight = _startInFlight) {
        auto waiting = flight->future();
        co_await std::move(waiting);
    }
    if (!self)
        co_return nullptr;
    // The account may have changed during the wait. A caller who asked for A gets null, not B's
    // engine.
    co_return (_engine && _engineAccount == account) ? _engine.get() : nullptr;
}

// Checks the key store, reads the device identity, finds the config host and only then builds the
// engine. When one of these is missing, it publishes a status of its own and returns normally
// without an engine, which ensureEngine turns into null.
QCoro::Task<void> RoamService::doStart(QString account, bool autoSync)
{
    QPointer<RoamService> self(this);
    // Taken before the first suspension. If this start holds 5 and stop raises the counter to 6,
    // the comparisons below differ and the start gives up.
    const quint64 generation = ++_startGeneration;
    auto keys = std::make_shared<RoamKeys>(_options.secrets, _options.random);
    auto probing = keys->probe();
    _keychainOk = co_await std::move(probing);
    if (!self)
        co_return;
    if (!_keychainOk) {
        fail(RoamPhase::keychainUnavailable, QStringLiteral("本机密钥库不可用，配置漫游无法安全存储密钥"));
        co_return;
    }
    if (generation != _startGeneration)
        co_return;
    // Only replaces an account that was recorded before. A first record is left to a successful
    // enable, recovery or adoption.
    if (const auto recorded = _options.settings->account(); recorded && *recorded != account)
        _options.settings->setAccount(account);
    std::optional<DeviceIdentity> identity;
    // An unreadable identity is handled like a missing one. Other exceptions pass on to the
    // flight's handler in ensureEngine, which logs them.
    try {
        auto reading = _options.identities.read();
        identity = co_await std::move(reading);
    } catch (const DeviceIdentityUnavailable &) {
    }
    if (!self)
        co_return;
    if (!identity) {
        fail(RoamPhase::authFailed, QStringLiteral("设备凭证缺失，请重新登录账号"));
        co_return;
    }
    auto resolving = resolveHost();
    std::shared_ptr<RoamConfigHost> host = co_await std::move(resolving);
    // The last test of the generation. Nothing suspends between here and the assignment of
    // _engine, so the result still holds there.
    if (!self || generation != _startGeneration)
        co_return;
    if (!host) {
        fail(RoamPhase::error, QStringLiteral("当前核心没有提供配置接缝，请升级 App"));
        co_return;
    }
    RoamEngine::Options options;
    options.accountId = account;
    options.deviceId = identity->deviceId;
    options.transport = newTransport();
    options.keys = keys;
    options.store = std::make_shared<RoamStore>(account, _options.dataRoot, _options.random);
    // These callbacks hold shared pointers to the host and settings rather than this, so they
    // don't depend on the service's lifetime.
    options.host = [host] { return host; };
    options.random = _options.random;
    options.clock = _options.clock;
    std::shared_ptr<RoamSettings> settings = _options.settings;
    options.groupEnabled = [settings](const QString &group) { return settings->groupEnabled(group); };
    options.markPendingPull = [settings] { settings->markPendingPull(); };
    options.consumePendingPull = [settings] { return settings->consumePendingPull(); };
    _engine = std::make_unique<RoamEngine>(std::move(options));
    _engineAccount = account;
    RoamEngine *engine = _engine.get();
    // Bound before start, so status changes and a refusal during the start already reach the
    // service.
    bind(engine);
    attachLifecycle();
    auto starting = engine->start(autoSync);
    co_await std::move(starting);
    if (!self)
        co_return;
    // Reached only if start returned without throwing; after a failed start this line leaves the
    // mark in place for the next one.
    _options.settings->clearPendingPull();
}

// Takes the host found earlier, then the one registered now, and otherwise waits at most
// kHostWaitMs for a registration. A null result isn't kept, so the next start looks again.
QCoro::Task<std::shared_ptr<RoamConfigHost>> RoamService::resolveHost()
{
    if (_host) {
        std::shared_ptr<RoamConfigHost> host = _host; // a copy: returning the member would reset it
        co_return host;
    }
    if (auto host = _options.registry->roamConfigHost()) {
        _host = host;
        co_return host;
    }
    QPointer<RoamService> self(this);
    auto found = std::make_shared<Completer<std::shared_ptr<RoamConfigHost>>>();
    // Runs detached so that the time limit below can end the wait first. The completer is shared,
    // so a registration that comes after the limit still finds it alive.
    startDetached([](AppExtensionRegistry *registry, std::shared_ptr<Completer<std::shared_ptr<RoamConfigHost>>> found)
                      -> QCoro::Task<void> {
        auto waiting = registry->roamConfigHostReady();
        found->complete(co_await std::move(waiting));
    }(_options.registry, found));
    Clock &clock = _options.clock ? *_options.clock : Clock::system();
    Subscription limit = clock.schedule(kHostWaitMs, [found] { found->complete(nullptr); });
    auto waiting = found->future();
    co_await std::move(waiting);
    limit.cancel();
    std::shared_ptr<RoamConfigHost> host = *found->value();
    if (self && host)
        _host = host;
    co_return host;
}

void RoamService::bind(RoamEngine *engine)
{
    disconnect(_binding);
    disconnect(_refusalBinding);
    publish(engine->currentStatus());
    // A stopped engine lives on until its dispose is through. The pointer comparison keeps its
    // status from overwriting that of a successor.
    _binding = connect(engine, &RoamEngine::statusChanged, this, [this, engine] {
        if (_engine.get() != engine)
            return;
        publish(engine->currentStatus());
    });
    _refusalBinding = connect(engine, &RoamEngine::deviceRefused, this, [this, engine] {
        if (_engine.get() == engine)
            endRefusedSession();
    });
}

// The service refused this device: the account is over on this device, for every page at
// once (the account page and draft sync follow the store), not only for roaming. A device
// identity that cannot be read here (a locked keyring, a missing secret) is no refusal: the
// engine halts in authFailed and the account stays. After the engine's pass has told its
// failure, never inside it.
void RoamService::endRefusedSession()
{
    if (_endingSession)
        return;
    // Several refusals in a row lead to one sign-out. The flag is lowered on each way out: already
    // signed out, session cleared, or clearing failed.
    _endingSession = true;
    QPointer<RoamService> self(this);
    postToMain([self] {
        if (!self)
            return;
        // The user may have signed out between the posting and this call.
        if (!self->accounts().isSignedIn()) {
            self->_endingSession = false;
            return;
        }
        DebugLog::write(QStringLiteral("配置漫游：服务拒绝了这台设备，账号在本机退出登录"));
        // The engine is not stopped here; that is left to onAccountChanged, which the store's
        // changed signal calls.
        startDetached([](QPointer<RoamService> self, AccountStore *accounts) -> QCoro::Task<void> {
            try {
                auto clearing = accounts->clearSession();
                co_await std::move(clearing);
            } catch (const std::exception &error) {
                DebugLog::write(QStringLiteral("配置漫游：退出登录失败（%1）").arg(typeOf(error)));
            }
            if (self)
                self->_endingSession = false;
        }(self, &self->accounts()));
    });
}

void RoamService::attachLifecycle()
{
    if (_lifecycleAttached || !_options.resumed)
        return;
    // One listener per engine run: stop cancels it and lowers the flag, so the next start attaches
    // anew. If listen throws, the flag stays set and the engine runs without resume events.
    _lifecycleAttached = true;
    QPointer<RoamService> self(this);
    try {
        _lifecycle = _options.resumed->listen([self](const int &) {
            if (self)
                startDetached(self->onAppResumed());
        });
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("配置漫游：生命周期监听挂载失败（%1）：%2").arg(typeOf(error), QString::fromUtf8(error.what())));
    }
}

QCoro::Task<void> RoamService::stop()
{
    // Raised even without an engine, because a start may still be waiting for the key store or the
    // host.
    ++_startGeneration;
    _startInFlight.reset();
    _startingAccount.reset();
    // Ownership moves to a local before the first suspension, so other calls made while dispose
    // runs see no engine.
    std::unique_ptr<RoamEngine> engine = std::move(_engine);
    _engineAccount.reset();
    disconnect(_binding);
    disconnect(_refusalBinding);
    try {
        _lifecycle.cancel();
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("配置漫游生命周期监听卸载失败（%1）：%2").arg(typeOf(error), QString::fromUtf8(error.what())));
    }
    _lifecycleAttached = false;
    QPointer<RoamService> self(this);
    if (engine) {
        try {
            auto disposing = engine->dispose();
            co_await std::move(disposing);
        } catch (const std::exception &error) {
            DebugLog::write(QStringLiteral("配置漫游引擎停止失败（%1）：%2").arg(typeOf(error), QString::fromUtf8(error.what())));
        }
        // Reached whether or not dispose threw, so a failed shutdown doesn't leak the engine.
        engine.release()->deleteLater();
    }
    if (self)
        publish(RoamSyncStatus{});
}

// With the switch off no engine is started, but one that already exists, such as after a recovery
// attempt, still syncs.
QCoro::Task<void> RoamService::syncNow()
{
    QPointer<RoamService> self(this);
    auto ensuring = ensureStarted();
    co_await std::move(ensuring);
    if (!self)
        co_return;
    if (RoamEngine *engine = _engine.get()) {
        auto syncing = engine->syncNow();
        co_await std::move(syncing);
    }
    if (self)
        republish();
}

QCoro::Task<void> RoamService::onConfigChanged()
{
    if (!_engine || !_engine->isStarted() || _engine->isDisposed()) {
        // No running engine can take the change, so it is kept in the settings as a pending pull,
        // which an engine can consume through its options.
        _options.settings->markPendingPull();
        co_return;
    }
    auto forwarding = _engine->onConfigChanged();
    co_await std::move(forwarding);
}

QCoro::Task<void> RoamService::onAppResumed()
{
    QPointer<RoamService> self(this);
    if (RoamEngine *engine = _engine.get()) {
        auto resuming = engine->onAppResumed();
        co_await std::move(resuming);
        if (self)
            republish();
    }
}

QCoro::Task<RoamEnableResult> RoamService::enableRoaming()
{
    QPointer<RoamService> self(this);
    // Set before ensureEngine, which passes the switch on as autoSync; set later, a newly started
    // engine would be told not to sync by itself.
    _options.settings->setEnabled(true);
    auto ensuring = ensureEngine();
    RoamEngine *engine = co_await std::move(ensuring);
    if (!self)
        co_return unavailableEnable();
    if (!engine) {
        _options.settings->setEnabled(false);
        republish();
        co_return unavailableEnable();
    }
    // Copied before the suspension, since stop clears _engineAccount.
    const QString account = *_engineAccount;
    auto enabling = engine->enableRoaming();
    const RoamEnableResult result = co_await std::move(enabling);
    if (!self)
        co_return result;
    // A failure doesn't always turn the switch off again. It stays on if this device still holds
    // unlocked keys and the failure isn't recoveryExists; with recoveryExists, or without keys, it
    // goes off.
    if (result.ok)
        _options.settings->setAccount(account);
    else if (result.failure == RoamFailure::recoveryExists || !hasLocalKeysNow())
        _options.settings->setEnabled(false);
    republish();
    co_return result;
}

QCoro::Task<void> RoamService::disableRoaming()
{
    // Turned off before stopping, so an account change during the shutdown doesn't start a new
    // engine.
    _options.settings->setEnabled(false);
    auto stopping = stop();
    co_await std::move(stopping);
}

// Works with the switch off, as on a device that has no keys yet. The switch and the account are
// written only on success; other outcomes leave both as they were.
QCoro::Task<RoamRecoveryResult> RoamService::recoverWithCode(QString code, bool force)
{
    QPointer<RoamService> self(this);
    auto ensuring = ensureEngine();
    RoamEngine *engine = co_await std::move(ensuring);
    if (!self)
        co_return unavailableRecovery();
    if (!engine) {
        republish();
        co_return unavailableRecovery();
    }
    const QString account = *_engineAccount;
    auto recovering = engine->recoverWithCode(code, force);
    const RoamRecoveryResult result = co_await std::move(recovering);
    if (!self)
        co_return result;
    if (result.outcome == RoamRecoveryOutcome::success) {
        _options.settings->setEnabled(true);
        _options.settings->setAccount(account);
    }
    republish();
    co_return result;
}

QCoro::Task<RoamRotateResult> RoamService::rotate()
{
    QPointer<RoamService> self(this);
    auto ensuring = ensureEngine();
    RoamEngine *engine = co_await std::move(ensuring);
    if (!self)
        co_return unavailableRotate();
    if (!engine) {
        republish();
        co_return unavailableRotate();
    }
    auto rotating = engine->rotate();
    const RoamRotateResult result = co_await std::move(rotating);
    if (self)
        republish();
    co_return result;
}

// Works on the present engine only. Unlike rotate it starts none, and without one it reports
// unavailable.
QCoro::Task<RoamRotateResult> RoamService::retryRotationCommit()
{
    QPointer<RoamService> self(this);
    RoamEngine *engine = _engine.get();
    if (!engine) {
        republish();
        co_return unavailableRotate();
    }
    auto retrying = engine->retryRotationCommit();
    const RoamRotateResult result = co_await std::move(retrying);
    if (self)
        republish();
    co_return result;
}

QCoro::Task<RoamResetResult> RoamService::resetCloud()
{
    QPointer<RoamService> self(this);
    auto ensuring = ensureEngine();
    RoamEngine *engine = co_await std::move(ensuring);
    if (!self)
        co_return RoamResetResult{false, RoamFailure::unavailable, kUnavailable};
    if (!engine) {
        republish();
        co_return RoamResetResult{false, RoamFailure::unavailable, kUnavailable};
    }
    auto resetting = engine->resetCloud();
    const RoamResetResult result = co_await std::move(resetting);
    if (!self)
        co_return result;
    // Only a successful reset turns the switch off and stops the engine; after a failure both
    // stay, and the engine's status is announced again.
    if (result.ok) {
        _options.settings->setEnabled(false);
        auto stopping = stop();
        co_await std::move(stopping);
        if (!self)
            co_return result;
    }
    republish();
    co_return result;
}

// Reports failure by throwing, since it has no result type to carry a message. The controller gets
// the key state as it is now; whether it is unlocked is tested later, in finish.
QCoro::Task<std::unique_ptr<RoamPairingController>> RoamService::startPairingAsOldDevice()
{
    QPointer<RoamService> self(this);
    const std::optional<QString> account = accountId();
    if (!account)
        throw std::runtime_error(kSignInFirst.toStdString());
    _pairingAccount = account;
    auto ensuring = ensureEngine();
    RoamEngine *engine = co_await std::move(ensuring);
    if (!self || !engine)
        throw std::runtime_error(kUnavailable.toStdString());
    co_return std::make_unique<RoamPairingController>(newTransport(), deviceName(), _options.random, engine->keyState(),
                                                      _options.clock);
}

// Needs no engine, as this device has no keys to give. The keys it receives go to adoptPairedKeys
// afterwards.
std::unique_ptr<RoamPairingController> RoamService::startPairingAsNewDevice()
{
    const std::optional<QString> account = accountId();
    if (!account)
        throw std::runtime_error(kSignInFirst.toStdString());
    _pairingAccount = account;
    return std::make_unique<RoamPairingController>(newTransport(), deviceName(), _options.random, std::nullopt, _options.clock);
}

QCoro::Task<RoamEnableResult> RoamService::adoptPairedKeys(QByteArray dek, QByteArray rk, std::optional<QByteArray> privateKey,
                                                           std::optional<QByteArray> publicKey)
{
    QPointer<RoamService> self(this);
    const std::optional<QString> account = accountId();
    // Keys received under one account must not enter another's engine. Pairing begun under A is
    // refused if B, or nobody, is signed in now; if no pairing was recorded, the test passes.
    if (_pairingAccount && (!account || *_pairingAccount != *account)) {
        republish();
        co_return RoamEnableResult{false, std::nullopt, RoamFailure::auth, QStringLiteral("账号已切换，请重新发起配对")};
    }
    auto ensuring = ensureEngine();
    RoamEngine *engine = co_await std::move(ensuring);
    if (!self)
        co_return unavailableEnable();
    if (!engine) {
        republish();
        co_return unavailableEnable();
    }
    const QString engineAccount = *_engineAccount;
    auto adopting = engine->adoptPairedKeys(dek, rk, privateKey, publicKey);
    const RoamEnableResult result = co_await std::move(adopting);
    if (!self)
        co_return result;
    // Roaming is switched on for the account whose engine took the keys, read before the
    // suspension. A failed adoption leaves the settings unchanged.
    if (result.ok) {
        _options.settings->setEnabled(true);
        _options.settings->setAccount(engineAccount);
    }
    republish();
    co_return result;
}

} // namespace tavrin
