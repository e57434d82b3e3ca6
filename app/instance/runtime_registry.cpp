/*
 * Keeps the runtimes by profile id together with the marks and times that describe the profiles'
 * sessions. A runtime enters through ensure() and leaves through discard(), an address change or
 * dispose(). An expiry event goes to onAuthExpired(), which sets the mark and starts
 * revalidateSession(); that asks probeSession() and then keeps the stored token, removes it or
 * hands over to recoverSession(). A coroutine here can outlive the registry, so after a wait it
 * goes back to the members through a weak pointer that it locks first.
 */
#include "instance/runtime_registry.h"

#include "core/error/app_exception.h"
#include "core/storage/token_store.h"
#include "core/util/email_address.h"
#include "data/api/auth_events.h"
#include "data/api/my_api.h"
#include "instance/profile_runtime.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"

namespace {

// Diagnostic traces of developer builds; a release build writes nothing.
void trace(const QString &line)
{
#ifndef NDEBUG
    DebugLog::write(line);
#else
    Q_UNUSED(line);
#endif
}

// Whether the answer of "/my/loginUserInfo" describes a user at all.
bool isSignedInUser(const UserInfo &user)
{
    // An id of 0 or below counts as no user.
    return user.userId > 0;
}

} // namespace

RuntimeRegistry::RuntimeRegistry(std::shared_ptr<AuthEvents> authEvents, NeedsLoginCallback onNeedsLogin,
                                 SessionValidCallback onSessionValid, std::shared_ptr<PrefsStore> prefs,
                                 std::shared_ptr<TokenStore> tokens, Clock *clock)
    : _authEvents(std::move(authEvents)), _onNeedsLogin(std::move(onNeedsLogin)),
      _onSessionValid(std::move(onSessionValid)), _prefs(std::move(prefs)), _tokens(std::move(tokens)),
      _clock(clock ? clock : &Clock::system())
{
    // The subscription is a member: it ends before this object does, so `this` stays valid
    // for every delivery.
    if (_authEvents)
        _authSubscription = _authEvents->stream().listen([this](const AuthExpiredEvent &event) { onAuthExpired(event); });
}

// Covers a registry on which dispose() was not called; after dispose() the map is empty and the
// loop does nothing.
RuntimeRegistry::~RuntimeRegistry()
{
    _authSubscription.cancel();
    for (const auto &runtime : std::as_const(_runtimes))
        runtime->dispose();
}

std::shared_ptr<ProfileRuntime> RuntimeRegistry::peekRuntime(const QString &profileId) const
{
    return _runtimes.value(profileId);
}

std::shared_ptr<ProfileApis> RuntimeRegistry::peek(const QString &profileId) const
{
    const auto runtime = peekRuntime(profileId);
    return runtime ? runtime->apis() : nullptr;
}

std::shared_ptr<ProfileRuntime> RuntimeRegistry::liveRuntimeOf(const QString &profileId) const
{
    auto runtime = peekRuntime(profileId);
    return runtime && !runtime->isDisposed() ? runtime : nullptr;
}

std::shared_ptr<ProfileRuntime> RuntimeRegistry::ensure(const Profile &profile)
{
    const auto existing = _runtimes.value(profile.id);
    if (existing) {
        // Only the address decides: a profile that changed in other ways gets the existing
        // runtime, which still carries the old profile value.
        if (existing->profile().baseUrl == profile.baseUrl) {
            trace(QStringLiteral("复用 runtime %1 (%2)").arg(profile.id, profile.baseUrl));
            return existing;
        }
        trace(QStringLiteral("地址变了，丢弃旧 runtime %1：%2 → %3")
                  .arg(profile.id, existing->profile().baseUrl, profile.baseUrl));
        // Taken out of the map first, so a lookup made while dispose() runs does not find the old
        // runtime; `existing` keeps it alive until then.
        forgetRuntime(profile.id);
        existing->dispose();
    }
    auto runtime = ProfileRuntime::create(_authEvents, _prefs, profile, _tokens, _clock);
    _runtimes.insert(profile.id, runtime);
    // A replaced runtime moves to the end of the order, since forgetRuntime() removed its earlier
    // entry.
    _order.append(profile.id);
    trace(QStringLiteral("新建 runtime %1 (%2) 当前共 %3 条").arg(profile.id, profile.baseUrl).arg(_runtimes.size()));
    return runtime;
}

QCoro::Task<std::shared_ptr<ProfileRuntime>> RuntimeRegistry::ensureReady(Profile profile)
{
    auto runtime = ensure(profile);
    const std::weak_ptr<RuntimeRegistry> weak = weak_from_this();
    auto warming = runtime->warmUp();
    co_await warming;
    // A signed-in profile whose token cannot be read has no session in this run: it needs a
    // new sign-in like an ended one. Checked after the warm-up, so a sign-in that stored a
    // token in the meantime wins.
    const auto self = weak.lock();
    if (self && profile.isLoggedIn() && !runtime->isDisposed() && !runtime->hasToken() &&
        self->_tokens->readFailed(profile.id))
        self->markUnreadableToken(profile.id);
    co_return runtime;
}

void RuntimeRegistry::markUnreadableToken(const QString &profileId)
{
    // An earlier mark keeps its message, such as the one from the server, and the profile is not
    // announced twice.
    if (_needsLogin.contains(profileId))
        return;
    DebugLog::write(QStringLiteral("读不到 %1 的登录凭据，需要重新登录").arg(profileId));
    // No re-check here: without a token it could only end in removing the stored one, which
    // a locked or missing secure store may still hold.
    _needsLogin.insert(profileId, unreadableTokenMessage());
    publish(profileId);
    try {
        if (_onNeedsLogin)
            _onNeedsLogin(profileId);
    } catch (...) {
        DebugLog::write(QStringLiteral("标记 needsLogin 失败（%1）：%2").arg(profileId, describeCurrentError()));
    }
}

QString RuntimeRegistry::unreadableTokenMessage()
{
    return QStringLiteral("读不到系统安全存储里的登录凭据");
}

// Changes both containers together, so runtimeIds() matches the map. Disposing is left to the
// caller.
void RuntimeRegistry::forgetRuntime(const QString &profileId)
{
    _runtimes.remove(profileId);
    _order.removeAll(profileId);
}

void RuntimeRegistry::discard(const QString &profileId)
{
    const auto runtime = _runtimes.value(profileId);
    forgetRuntime(profileId);
    trace(QStringLiteral("丢弃 runtime %1（%2），剩余 %3 条")
              .arg(profileId, runtime ? runtime->profile().baseUrl : QStringLiteral("本来就没有"))
              .arg(_runtimes.size()));
    if (runtime)
        runtime->dispose();
    // With these records gone, a runtime made later for the same id starts unmarked and
    // unthrottled.
    _needsLogin.remove(profileId);
    _probedAt.remove(profileId);
    _adoptTriedAt.remove(profileId);
    _mismatch.remove(profileId);
    _revalidating.remove(profileId);
    publish(profileId);
}

std::optional<QString> RuntimeRegistry::needsLoginMessage(const QString &profileId) const
{
    const auto it = _needsLogin.constFind(profileId);
    if (it == _needsLogin.constEnd())
        return std::nullopt;
    return *it;
}

void RuntimeRegistry::clearNeedsLogin(const QString &profileId)
{
    if (_needsLogin.remove(profileId) > 0)
        publish(profileId);
    // Dropping the times lets the next probe or adoption ask the server at once, and dropping the
    // mismatch lets adoptRestoredSession() judge the new token afresh.
    _probedAt.remove(profileId);
    _adoptTriedAt.remove(profileId);
    _mismatch.remove(profileId);
    // onAuthExpired() cancelled the token of the old period, so later work of the profile needs a
    // fresh one.
    if (const auto runtime = liveRuntimeOf(profileId))
        runtime->beginSignInPeriod();
}

void RuntimeRegistry::publish(const QString &profileId)
{
    _invalidated.add(profileId); // ignored once closed
}

// The mark must be set before the re-check starts: revalidateSession() takes a missing mark to
// mean that a new sign-in has happened and then keeps the stored token. A further event replaces
// the message even while a re-check is running.
void RuntimeRegistry::onAuthExpired(const AuthExpiredEvent &event)
{
    const QString id = event.profileId;
    if (const auto runtime = peekRuntime(id))
        runtime->cancelAll();
    _tokens->invalidateMemory(id);
    _needsLogin.insert(id, event.message);
    publish(id);
    try {
        if (_onNeedsLogin)
            _onNeedsLogin(id);
    } catch (...) {
        DebugLog::write(QStringLiteral("标记 needsLogin 失败（%1）：%2").arg(id, describeCurrentError()));
    }
    startDetached(revalidateSession(id));
}

QCoro::Task<void> RuntimeRegistry::revalidateSession(QString profileId)
{
    // Several requests can report the same expiry; the re-check already under way serves them all.
    if (_revalidating.contains(profileId))
        co_return;
    _revalidating.insert(profileId);
    const std::weak_ptr<RuntimeRegistry> weak = weak_from_this();
    const auto tokens = _tokens;
    try {
        const auto runtime = liveRuntimeOf(profileId);
        if (runtime) {
            // Forced, because an ordinary probe made less than 120 seconds earlier would turn the
            // answer into `unknown` and leave the session undecided.
            auto probing = probeSession(runtime->profile(), true);
            const SessionProbe result = co_await probing;
            // Holding `self` through the switch keeps the registry alive while the token is
            // removed or the session recovered.
            const auto self = weak.lock();
            if (!self)
                co_return;
            switch (result) {
            // A failure such as a lost connection says nothing about the session, so both the mark
            // and the stored token stay.
            case SessionProbe::unknown:
                trace(QStringLiteral("401 复验无结论，保留钥匙串 token（%1）").arg(profileId));
                break;
            case SessionProbe::expired: {
                // A sign-in that finished while the re-check was under way cleared the mark;
                // its new token must not go with the old session.
                if (!self->_needsLogin.contains(profileId)) {
                    trace(QStringLiteral("复验期间已重新登录，保留新 token（%1）").arg(profileId));
                    break;
                }
                auto removing = tokens->remove(profileId);
                co_await removing;
                break;
            }
            case SessionProbe::valid: {
                auto recovering = recoverSession(profileId);
                co_await recovering;
                break;
            }
            }
        }
    } catch (...) {
        DebugLog::write(QStringLiteral("401 复验异常（%1）：%2").arg(profileId, describeCurrentError()));
    }
    // Reached after an exception too, because the catch above ends it; a leftover entry would
    // block later re-checks of this profile.
    if (const auto self = weak.lock())
        self->_revalidating.remove(profileId);
}

QCoro::Task<void> RuntimeRegistry::recoverSession(QString profileId)
{
    // Remembered for the end of the method. It is false when a sign-in cleared the mark during the
    // probe; clearNeedsLogin() has then already announced the change.
    const bool wasMarked = _needsLogin.remove(profileId) > 0;
    _probedAt.remove(profileId);
    if (const auto runtime = liveRuntimeOf(profileId))
        runtime->beginSignInPeriod();
    const std::weak_ptr<RuntimeRegistry> weak = weak_from_this();
    try {
        if (_onSessionValid) {
            auto telling = _onSessionValid(profileId);
            co_await telling;
        }
    } catch (...) {
        DebugLog::write(QStringLiteral("撤销 needsLogin 失败（%1）：%2").arg(profileId, describeCurrentError()));
    }
    const auto self = weak.lock();
    // The announcement waits for the callback, which is where the stored flag gets changed, and
    // follows even when the callback failed.
    if (self && wasMarked)
        self->publish(profileId);
}

QCoro::Task<SessionProbe> RuntimeRegistry::probeSession(Profile profile, bool force)
{
    const QString id = profile.id;
    const auto runtime = liveRuntimeOf(id);
    if (!runtime)
        co_return SessionProbe::unknown;
    const qint64 now = _clock->nowMs();
    if (!force) {
        const auto last = _probedAt.constFind(id);
        // With a last probe at 1,000,000 ms, a call at 1,119,999 is turned away (119,999 <
        // 120,000) and one at 1,120,000 goes through.
        if (last != _probedAt.constEnd() && now - *last < probeIntervalMs)
            co_return SessionProbe::unknown;
    }
    // Recorded before the request, so a second unforced probe during the wait is throttled too,
    // and a failed probe counts like a successful one.
    _probedAt.insert(id, now);
    // From here on only the runtime is used: it stays alive through the shared pointer.
    try {
        // An expiry event drops the token from memory, so a re-check loads it again here; when
        // nothing comes back there is no session to ask about.
        if (!runtime->hasToken()) {
            auto warming = runtime->warmUp();
            co_await warming;
            if (!runtime->hasToken())
                co_return SessionProbe::expired;
        }
        const auto myApi = runtime->myApi();
        auto asking = myApi->loginUserInfo();
        const UserInfo user = co_await asking;
        // The client passes a body that is not an envelope (a proxy's error page) on as data;
        // only an answer that names the user proves the session.
        if (isSignedInUser(user))
            co_return SessionProbe::valid;
        trace(QStringLiteral("会话探测无结论（%1）：%2").arg(id, QStringLiteral("应答里没有用户")));
        co_return SessionProbe::unknown;
    } catch (const AuthExpiredException &) {
        co_return SessionProbe::expired;
    } catch (...) {
        trace(QStringLiteral("会话探测无结论（%1）：%2").arg(id, describeCurrentError()));
    }
    co_return SessionProbe::unknown;
}

QCoro::Task<RestoredAdoption> RuntimeRegistry::adoptRestoredSession(Profile profile)
{
    const QString id = profile.id;
    // A known mismatch is answered without a request, even when the profile has no live runtime.
    // It holds until clearNeedsLogin() or discard() drops the record.
    if (const auto it = _mismatch.constFind(id); it != _mismatch.constEnd())
        co_return RestoredAdoption::mismatch(*it);
    const auto runtime = liveRuntimeOf(id);
    if (!runtime)
        co_return RestoredAdoption::none();
    const qint64 now = _clock->nowMs();
    const auto last = _adoptTriedAt.constFind(id);
    if (last != _adoptTriedAt.constEnd() && now - *last < probeIntervalMs)
        co_return RestoredAdoption::unknown();
    // Kept apart from `_probedAt`, so a recent probe does not hold back an adoption, nor the other
    // way round.
    _adoptTriedAt.insert(id, now);

    const std::weak_ptr<RuntimeRegistry> weak = weak_from_this();
    UserInfo user;
    try {
        auto warming = runtime->warmUp();
        co_await warming;
        if (!runtime->hasToken())
            co_return RestoredAdoption::none();
        const auto myApi = runtime->myApi();
        auto asking = myApi->loginUserInfo();
        user = co_await asking;
    } catch (const AuthExpiredException &) {
        // An expiry is a definite answer, so the time is dropped and the next call may ask again
        // at once; inconclusive answers below keep it and stay throttled.
        if (const auto self = weak.lock())
            self->_adoptTriedAt.remove(id);
        co_return RestoredAdoption::expired();
    } catch (...) {
        trace(QStringLiteral("恢复登录态核对无结论（%1）：%2").arg(id, describeCurrentError()));
        co_return RestoredAdoption::unknown();
    }
    if (!isSignedInUser(user)) {
        trace(QStringLiteral("恢复登录态核对无结论（%1）：%2").arg(id, QStringLiteral("应答里没有用户")));
        co_return RestoredAdoption::unknown();
    }
    const auto self = weak.lock();
    if (!self)
        co_return RestoredAdoption::unknown();
    const QString own = normalizeEmail(profile.email);
    // The empty check matters: a profile without an address would otherwise match an account that
    // has none either, and its session would be adopted.
    if (!own.isEmpty() && own == normalizeEmail(user.email)) {
        self->_mismatch.remove(id);
        self->clearNeedsLogin(id);
        co_return RestoredAdoption::adopted(user);
    }
    // Stored as the server gave it, not normalized, since this text is handed back as the actual
    // address.
    self->_mismatch.insert(id, user.email);
    trace(QStringLiteral("恢复的登录态与实例邮箱不一致（%1），不采用").arg(id));
    co_return RestoredAdoption::mismatch(user.email);
}

QCoro::Task<void> RuntimeRegistry::dispose()
{
    _authSubscription.cancel();
    // The copy keeps the runtimes alive while the members are emptied first, so lookups during the
    // disposal find none. A second call has nothing left to dispose.
    const auto runtimes = _runtimes;
    _runtimes.clear();
    _order.clear();
    for (const auto &runtime : runtimes)
        runtime->dispose();
    _invalidated.close();
    co_return;
}
