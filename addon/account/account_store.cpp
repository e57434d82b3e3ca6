/*
 * Holds the account session in memory, mirrors it to storage and renews its tokens. Tokens go to
 * the secret store; the profile, the expired flag and the time of the last renewal go to the
 * preferences. Token requests wait for a running restore, then renew through ensureFresh, where
 * concurrent callers share one run. State can change at every co_await, so the coroutines compare
 * _generation or _changes with an earlier value and watch a QPointer for the store's destruction.
 * Memory is updated before storage, and a failed write is logged while the session stays usable.
 */
#include "account/account_store.h"

#include "platform/async/clock.h"
#include "platform/async/completer.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"
#include "platform/stores/preference_backend.h"
#include "platform/stores/secure_store.h"

#include <QPointer>

#include <typeinfo>

namespace tavrin {
namespace {

// Leaves out the what() text, so a stored value quoted in an error does not get into the log. For
// other types the name is the one the compiler supplies, which may be mangled.
QString typeName(const std::exception &error)
{
    if (dynamic_cast<const SecureStoreError *>(&error))
        return QStringLiteral("SecureStoreError");
    if (dynamic_cast<const PreferenceWriteError *>(&error))
        return QStringLiteral("PreferenceWriteError");
    return QString::fromLatin1(typeid(error).name());
}

// A failure as a log text: our exceptions' codes, else the type (never a value).
QString describe(const std::exception &error)
{
    if (const auto *sso = dynamic_cast<const SsoException *>(&error))
        return sso->toString();
    return typeName(error);
}

// Holds what configure was given until instance builds the store. It returns a reference so that
// configure can assign through it.
std::optional<AccountStore::Options> &pendingOptions()
{
    static std::optional<AccountStore::Options> options;
    return options;
}

} // namespace

QString AccountProfile::initial() const
{
    // A name of only spaces counts as missing and the email takes its place.
    const QString source = (name.trimmed().isEmpty() ? email : name).trimmed();
    if (source.isEmpty())
        return QStringLiteral("?");
    // Taken as a whole code point: a first character outside the basic plane is two QChars, and
    // the first of them alone would be half a character.
    const char32_t first = source.toUcs4().value(0);
    return QString::fromUcs4(&first, 1).toUpper();
}

QString AccountProfile::toString() const
{
    return QStringLiteral("AccountProfile(id: %1, email: %2, name: %3, verified: %4)")
        .arg(id, email, name, verified ? QStringLiteral("true") : QStringLiteral("false"));
}

// One running restore or refresh that several callers wait for. It is held by shared_ptr, so the
// run can still complete it after the store is gone. An empty result means there is no session.
struct AccountStore::Flight {
    Completer<std::optional<AccountSession>> done;
};

// Built on the first call and never deleted, so it is not torn down with the other statics at
// exit.
AccountStore &AccountStore::instance()
{
    static AccountStore *store = new AccountStore(pendingOptions().value_or(Options{}));
    return *store;
}

// Has to run before the first instance() call; the options are read once there, and a later call
// does not reach the existing store.
void AccountStore::configure(Options options)
{
    pendingOptions() = std::move(options);
}

// The client is built from _options, since the parameter has been moved from by then. That
// requires _options to be declared before _client in the class.
AccountStore::AccountStore(Options options, QObject *parent)
    : QObject(parent), _options(std::move(options)),
      _client(_options.client ? *_options.client : SsoClient(SsoConfig{}, nullptr, _options.clock))
{
}

AccountStore::~AccountStore() = default;

Clock &AccountStore::clock() const
{
    return _options.clock ? *_options.clock : Clock::system();
}

// Callers that arrive during a run wait for its result. Once it has ended, the next call reads the
// storage again.
QCoro::Task<std::optional<AccountSession>> AccountStore::restore()
{
    if (auto running = _restoreFlight) {
        auto joined = running->done.future();
        co_return co_await std::move(joined);
    }
    auto flight = std::make_shared<Flight>();
    // Set before the run starts: the run may end without suspending, and its finish must find this
    // flight here to clear it.
    _restoreFlight = flight;
    startDetached(runRestore(flight), [](std::exception_ptr) {});
    auto waiting = flight->done.future();
    co_return co_await std::move(waiting);
}

// Reads the access token first, as its absence already means signed out, then the other values.
// After each group of reads it checks whether the store still exists and whether the session
// changed, and only then replaces the session.
QCoro::Task<void> AccountStore::runRestore(std::shared_ptr<Flight> flight)
{
    QPointer<AccountStore> self(this);
    // If this is 4 and a sign-in completes during a read, _changes becomes 5, and the values read
    // are dropped in favour of the session from that sign-in.
    const quint64 changesAtStart = _changes;
    std::optional<AccountSession> result;
    // Every way out has to call this, or those waiting on the flight would wait forever. It
    // touches members only while the store lives, and clears the slot only if it still holds this
    // flight.
    const auto finish = [&] {
        if (self && _restoreFlight == flight)
            _restoreFlight.reset();
        flight->done.complete(result);
    };
    // The session changed while the stored one was read (a sign-in, a refresh, a clearing):
    // that newer state stands.
    const auto overtaken = [&] { return _changes != changesAtStart; };
    // A copy on the coroutine's own frame, so the reads below can go on even if the store is
    // destroyed between them.
    const PlatformSecretStore secrets = _options.secrets;
    try {
        auto readingAccess = secrets.read(kAccessKey);
        const auto access = cleanText(co_await std::move(readingAccess));
        if (!self) {
            finish();
            co_return;
        }
        if (overtaken()) {
            _restored = true;
            result = _session;
            finish();
            co_return;
        }
        // No token means signed out. The stored flag then tells whether the last session expired
        // or was ended by the user; without preferences or a stored value it counts as not
        // expired.
        if (!access) {
            _session.reset();
            _restored = true;
            try {
                _expired = _options.preferences && _options.preferences->getBool(kExpiredKey).value_or(false);
            } catch (const std::exception &error) {
                DebugLog::write(QStringLiteral("读取会话过期标记失败：") + typeName(error));
            }
            emit changed();
            finish();
            co_return;
        }
        auto readingRefresh = secrets.read(kRefreshKey);
        const auto refresh = cleanText(co_await std::move(readingRefresh));
        auto readingId = secrets.read(kIdTokenKey);
        const auto idToken = cleanText(co_await std::move(readingId));
        auto readingIssuer = secrets.read(kIssuerKey);
        const auto issuer = cleanText(co_await std::move(readingIssuer));
        auto readingExpiry = secrets.read(kExpiresKey);
        const auto expiry = co_await std::move(readingExpiry);
        if (!self) {
            finish();
            co_return;
        }
        if (overtaken()) {
            _restored = true;
            result = _session;
            finish();
            co_return;
        }
        // A missing or unreadable expiry becomes 0, a moment in 1970, so the token is treated as
        // long past its time and not as valid.
        bool ok = false;
        const qint64 expiresMs = expiry ? expiry->trimmed().toLongLong(&ok) : 0;

        AccountProfile profile;
        if (const auto &prefs = _options.preferences) {
            profile.id = prefs->getString(kProfileIdKey).value_or(QString());
            profile.email = prefs->getString(kEmailKey).value_or(QString());
            profile.name = prefs->getString(kNameKey).value_or(QString());
            profile.verified = prefs->getBool(kVerifiedKey).value_or(false);
        }
        SsoTokens tokens;
        tokens.accessToken = *access;
        tokens.refreshToken = refresh;
        tokens.idToken = idToken;
        tokens.expiresAt = QDateTime::fromMSecsSinceEpoch(ok ? expiresMs : 0, Qt::UTC);
        tokens.issuer = issuer;
        _session = AccountSession{profile, tokens};
        ++_changes;
        _restored = true;
        // Sent before any renewal, so listeners can show the stored account without waiting for
        // the network.
        emit changed();
        // Starts the period that tick measures when no renewal time was stored.
        if (!readRefreshedAt())
            writeRefreshedAt();
        // The restore flight stays open during this renewal, so accessToken callers at start-up
        // get its outcome. ensureFresh does not wait for the restore, so the two cannot block each
        // other.
        if (tokens.expiresWithin(clock().nowUtc())) {
            auto refreshing = ensureFresh(false);
            result = co_await std::move(refreshing);
            finish();
            co_return;
        }
        result = _session;
        finish();
        co_return;
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("账号会话读取失败（本次沿用缓存）：") + describe(error));
    }
    // A failed read says nothing about being signed out: whatever session is in memory stays, and
    // the stored values are not deleted.
    if (self) {
        _restored = true;
        result = _session;
    }
    finish();
}

// Memory is set before the first co_await, so the new session is usable at once, but changed is
// emitted only after the writes have ended, whether or not they succeeded.
QCoro::Task<void> AccountStore::saveSession(AccountProfile profile, SsoTokens tokens)
{
    QPointer<AccountStore> self(this);
    _session = AccountSession{profile, tokens};
    _restored = true;
    setExpired(false);
    // _generation moves only when the session is replaced or cleared, and makes a running refresh
    // discard its tokens. _changes also moves on renewals and profile edits, which must stop a
    // restore but not a refresh.
    ++_generation;
    ++_changes;
    const PlatformSecretStore secrets = _options.secrets;
    // A missing or blank value removes the key, so a token of the previous session is not left
    // beside the new ones.
    const auto writeOrDelete = [&secrets](const QString &key, const std::optional<QString> &value) {
        return value && !value->trimmed().isEmpty() ? secrets.write(key, *value) : secrets.remove(key);
    };
    try {
        auto access = secrets.write(kAccessKey, tokens.accessToken);
        co_await std::move(access);
        auto refresh = writeOrDelete(kRefreshKey, tokens.refreshToken);
        co_await std::move(refresh);
        auto id = writeOrDelete(kIdTokenKey, tokens.idToken);
        co_await std::move(id);
        // Milliseconds since the epoch as decimal text, the form runRestore parses back.
        auto expiry = secrets.write(kExpiresKey, QString::number(tokens.expiresAt.toMSecsSinceEpoch()));
        co_await std::move(expiry);
        auto issuer = writeOrDelete(kIssuerKey, tokens.issuer);
        co_await std::move(issuer);
        if (!self)
            co_return;
        if (_options.preferences) {
            _options.preferences->setString(kProfileIdKey, profile.id);
            _options.preferences->setString(kEmailKey, profile.email);
            _options.preferences->setString(kNameKey, profile.name);
            _options.preferences->setBool(kVerifiedKey, profile.verified);
            _options.preferences->setInt(kRefreshedAtKey, clock().nowMs());
        }
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("账号会话写盘失败（本次运行仍可用）：") + describe(error));
    }
    if (self)
        emit changed();
}

// Empty when there is no session or the renewal was refused. When the service is only unreachable
// the session is kept, so the token returned may already be past its expiry.
QCoro::Task<std::optional<QString>> AccountStore::accessToken()
{
    // A caller at start-up (a service, the account page) waits for the stored session instead
    // of taking "no session yet" for signed out.
    if (_restoreFlight) {
        QPointer<AccountStore> self(this);
        auto restoring = restore();
        co_await std::move(restoring);
        if (!self)
            co_return std::nullopt;
    }
    if (!_session)
        co_return std::nullopt;
    if (!_session->tokens.expiresWithin(clock().nowUtc())) {
        // A copy: `co_return` of the member itself would move the session's token out.
        QString token = _session->tokens.accessToken;
        co_return token;
    }
    auto refreshing = ensureFresh(false);
    const auto session = co_await std::move(refreshing);
    if (!session)
        co_return std::nullopt;
    co_return session->tokens.accessToken;
}

// Two refreshes at once would send the same refresh token twice, so a second caller joins the
// running one. Its own force value is then not looked at.
QCoro::Task<std::optional<AccountSession>> AccountStore::ensureFresh(bool force)
{
    if (auto flight = _flight) {
        auto joined = flight->done.future();
        co_return co_await std::move(joined);
    }
    auto flight = std::make_shared<Flight>();
    _flight = flight;
    startDetached(runRefresh(force, flight), [](std::exception_ptr) {});
    auto waiting = flight->done.future();
    co_return co_await std::move(waiting);
}

// Completes the flight with the session that holds afterwards: renewed, kept after a temporary
// failure, replaced by another sign-in, or empty. Callers get it through the flight, as the run
// itself is detached.
QCoro::Task<std::optional<AccountSession>> AccountStore::runRefresh(bool force, std::shared_ptr<Flight> flight)
{
    QPointer<AccountStore> self(this);
    std::optional<AccountSession> result;
    const auto finish = [&] {
        if (self && _flight == flight)
            _flight.reset();
        flight->done.complete(result);
    };
    try {
        if (!_session) {
            finish();
            co_return result;
        }
        if (!force && !_session->tokens.expiresWithin(clock().nowUtc())) {
            result = _session;
            finish();
            co_return result;
        }
        // A renewal is due but cannot be made without a refresh token, so the session ends as
        // expired and the result stays empty.
        if (!_session->tokens.hasRefreshToken()) {
            auto clearing = expireSession();
            co_await std::move(clearing);
            finish();
            co_return result;
        }
        const quint64 generation = _generation;
        const SsoTokens started = _session->tokens;
        QString tryToken = *started.refreshToken;
        const SsoClient client = _client;
        const PlatformSecretStore secrets = _options.secrets;
        // The second round happens only if the secret store holds another refresh token than the
        // one refused: "A" is refused, "B" is stored, so "B" is tried. If that is refused too, the
        // session ends.
        for (int attempt = 0; attempt < 2; ++attempt) {
            SsoTokens previous = (_session && _generation == generation) ? _session->tokens : started;
            previous.refreshToken = tryToken;
            std::optional<SsoTokens> fresh;
            std::optional<SsoException> failure;
            // The failure is carried out of the handler because C++ does not allow co_await inside
            // a catch block, and the steps below have to await. Other exception types go to the
            // outer handler, which keeps the session.
            try {
                auto refreshing = client.refresh(tryToken, previous);
                fresh = co_await std::move(refreshing);
            } catch (const SsoException &error) {
                failure = error;
            }
            if (!self) {
                finish();
                co_return result;
            }
            if (fresh) {
                if (!_session || _generation != generation) {
                    // Signed out, or a sign-in saved another session meanwhile: not ours.
                    DebugLog::write(QStringLiteral("账号会话刷新完成时已被清掉，丢弃这次结果"));
                    result = _session;
                    break;
                }
                // Built on the current session and not on the one from the start, so a profile
                // edit made during the request is kept.
                _session = _session->copyWith(std::nullopt, *fresh);
                ++_changes;
                // Has its own handler so that a failed write still leads to changed and to the
                // renewed session as result.
                try {
                    auto persisting = persistRefreshed(*fresh);
                    co_await std::move(persisting);
                } catch (const std::exception &error) {
                    DebugLog::write(QStringLiteral("刷新后的 token 写盘失败（本次运行仍可用）：") + describe(error));
                }
                if (!self) {
                    finish();
                    co_return result;
                }
                emit changed();
                result = _session;
                break;
            }
            // The one code that keeps the session at once. Any other goes on to the stored-token
            // check and may end in a sign-out.
            if (failure->code() == QLatin1String("sso_unavailable")) {
                DebugLog::write(QStringLiteral("账号会话刷新暂时失败（保留会话）：") + failure->toString());
                result = _session;
                break;
            }
            std::optional<QString> stored;
            if (attempt == 0) {
                try {
                    auto reading = secrets.read(kRefreshKey);
                    stored = cleanText(co_await std::move(reading));
                } catch (const std::exception &readError) {
                    DebugLog::write(QStringLiteral("读取钥匙串 refresh token 失败：") + typeName(readError));
                }
                if (!self) {
                    finish();
                    co_return result;
                }
            }
            // The session may have been replaced while the request or the read was running.
            // Without this check, the refusal of the old token would wipe the new sign-in.
            if (!_session || _generation != generation) {
                result = _session;
                break;
            }
            if (stored && *stored != tryToken) {
                DebugLog::write(QStringLiteral("账号会话刷新被拒，改用钥匙串里的新 refresh token 重试"));
                tryToken = *stored;
                continue;
            }
            DebugLog::write(QStringLiteral("账号会话刷新被拒（清会话）：") + failure->toString());
            auto clearing = expireSession();
            co_await std::move(clearing);
            result.reset();
            break;
        }
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("账号会话刷新异常（保留会话）：") + typeName(error));
        if (self)
            result = _session;
    }
    finish();
    co_return result;
}

// Values missing from the answer are handled differently: the stored refresh token and issuer are
// left as they are, the id token is removed. A failing write throws to runRefresh before the
// renewal time is recorded.
QCoro::Task<void> AccountStore::persistRefreshed(SsoTokens tokens)
{
    QPointer<AccountStore> self(this);
    const PlatformSecretStore secrets = _options.secrets;
    auto access = secrets.write(kAccessKey, tokens.accessToken);
    co_await std::move(access);
    if (tokens.hasRefreshToken()) {
        auto refresh = secrets.write(kRefreshKey, *tokens.refreshToken);
        co_await std::move(refresh);
    }
    if (tokens.idToken && !tokens.idToken->trimmed().isEmpty()) {
        auto id = secrets.write(kIdTokenKey, *tokens.idToken);
        co_await std::move(id);
    } else {
        auto id = secrets.remove(kIdTokenKey);
        co_await std::move(id);
    }
    auto expiry = secrets.write(kExpiresKey, QString::number(tokens.expiresAt.toMSecsSinceEpoch()));
    co_await std::move(expiry);
    if (tokens.issuer && !tokens.issuer->trimmed().isEmpty()) {
        auto issuer = secrets.write(kIssuerKey, *tokens.issuer);
        co_await std::move(issuer);
    }
    if (self)
        writeRefreshedAt();
}

void AccountStore::writeRefreshedAt()
{
    try {
        if (_options.preferences)
            _options.preferences->setInt(kRefreshedAtKey, clock().nowMs());
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("写入续期时间戳失败：") + typeName(error));
    }
}

// No preferences, no stored value and a failed read all give an empty result, and the callers
// treat them alike.
std::optional<qint64> AccountStore::readRefreshedAt() const
{
    try {
        return _options.preferences ? _options.preferences->getInt(kRefreshedAtKey) : std::nullopt;
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("读取续期时间戳失败：") + typeName(error));
        return std::nullopt;
    }
}

// Does not touch the expired flag, so callers set it first. Memory is cleared before the first
// co_await, and the new _generation makes a refresh still under way drop its tokens.
QCoro::Task<void> AccountStore::clearSession()
{
    QPointer<AccountStore> self(this);
    _session.reset();
    _restored = true;
    ++_generation;
    ++_changes;
    const PlatformSecretStore secrets = _options.secrets;
    for (const QString &key : {kAccessKey, kRefreshKey, kIdTokenKey, kExpiresKey, kIssuerKey}) {
        // Caught for each key, so one failed removal does not leave the remaining tokens in the
        // store.
        try {
            auto removing = secrets.remove(key);
            co_await std::move(removing);
        } catch (const std::exception &error) {
            DebugLog::write(QStringLiteral("账号会话删除失败：") + typeName(error));
        }
    }
    if (!self)
        co_return;
    try {
        if (_options.preferences) {
            // The expired flag is not in this list: it has to outlive the session so that the next
            // restore can read it.
            for (const QString &key : {kProfileIdKey, kEmailKey, kNameKey, kVerifiedKey, kRefreshedAtKey})
                _options.preferences->remove(key);
        }
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("账号资料删除失败：") + typeName(error));
    }
    emit changed();
}

// The flag comes first because clearSession emits changed at its end, and listeners should already
// find the session marked as expired.
QCoro::Task<void> AccountStore::expireSession()
{
    setExpired(true);
    auto clearing = clearSession();
    co_await std::move(clearing);
}

// Memory is set even if the write fails. False is stored by removing the key, since a missing key
// is read as false.
void AccountStore::setExpired(bool expired)
{
    _expired = expired;
    try {
        if (!_options.preferences)
            return;
        if (expired)
            _options.preferences->setBool(kExpiredKey, true);
        else
            _options.preferences->remove(kExpiredKey);
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("写入会话过期标记失败：") + typeName(error));
    }
}

// The service is told first, as that needs the refresh token which clearSession deletes. Resetting
// the flag makes this count as a sign-out and not as an expired session.
QCoro::Task<void> AccountStore::signOut()
{
    QPointer<AccountStore> self(this);
    setExpired(false);
    if (_session && _session->tokens.hasRefreshToken()) {
        // endSession never fails; it logs its own failure.
        auto ending = _client.endSession(*_session->tokens.refreshToken);
        co_await std::move(ending);
    }
    if (!self)
        co_return;
    auto clearing = clearSession();
    co_await std::move(clearing);
}

// Lets a write error through to the caller, which logs it.
void AccountStore::writeProfile(const AccountProfile &profile)
{
    if (!_options.preferences)
        return;
    _options.preferences->setString(kProfileIdKey, profile.id);
    _options.preferences->setString(kEmailKey, profile.email);
    _options.preferences->setString(kNameKey, profile.name);
    _options.preferences->setBool(kVerifiedKey, profile.verified);
}

// Without a session the call does nothing. Raising _changes keeps a restore in progress from
// putting the stored profile back over this one.
QCoro::Task<void> AccountStore::updateProfile(AccountProfile profile)
{
    if (!_session)
        co_return;
    _session = _session->copyWith(profile);
    ++_changes;
    try {
        writeProfile(profile);
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("账号资料写盘失败：") + typeName(error));
    }
    emit changed();
}

bool AccountStore::needsOfflineRelogin() const
{
    return _session && !_session->tokens.refreshTokenIsOffline();
}

// Only the first call counts; a stream given to a later one is not listened to. The callbacks hold
// a QPointer, so one that fires after the store is gone does nothing.
void AccountStore::startKeepAlive(std::optional<Stream<int>> resumed)
{
    if (_keepAliveStarted)
        return;
    _keepAliveStarted = true;
    QPointer<AccountStore> self(this);
    _keepAlive = clock().every(kKeepAliveMs, [self] {
        if (self)
            startDetached(self->tick(), [](std::exception_ptr) {});
    });
    if (!resumed) {
        DebugLog::write(QStringLiteral("没有应用生命周期可听，账号续期只靠定时器"));
        return;
    }
    _resume = resumed->listen([self](const int &) {
        // Not forced: coming back to the app renews only a token that is about to expire.
        if (self && self->_session)
            startDetached(self->ensureFresh(false), [](std::exception_ptr) {});
    });
}

// Goes by the age of the last renewal and not by the token's expiry, so a token that is still
// valid is renewed too. An age of exactly kForceAfterMs is due. A failed renewal leaves the time
// unchanged, so the next tick tries again if the session was kept.
QCoro::Task<void> AccountStore::tick()
{
    if (!_session)
        co_return;
    const auto last = readRefreshedAt();
    // With no known time the period starts now and nothing is renewed yet. Without preferences the
    // time is never kept, so every tick ends here.
    if (!last) {
        writeRefreshedAt();
        co_return;
    }
    if (clock().nowMs() - *last >= kForceAfterMs) {
        auto refreshing = ensureFresh(true);
        co_await std::move(refreshing);
    }
}

} // namespace tavrin
