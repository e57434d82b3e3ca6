#pragma once

#include "instance/runtime_lookup.h"
#include "instance/session_probe.h"
#include "core/model/profile.h"
#include "platform/async/stream.h"
#include "platform/async/subscription.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class AuthEvents;
class Clock;
class PrefsStore;
class ProfileRuntime;
class TokenStore;
struct AuthExpiredEvent;

// Owns one ProfileRuntime per profile id and keeps track of the profiles' sessions.
//
// - ensure() reuses a profile's runtime while its server address is unchanged and replaces
//   (disposes) it when the address changed; discard() removes and disposes it.
// - An ended sign-in reported by a runtime's JSON client marks the profile as needing a new
//   sign-in (with the server's latest message), drops its cached token, announces it on
//   invalidated() and re-checks the session once: a valid session is unmarked again, an
//   expired one loses its stored token. Requests in flight are not aborted by this.
// - probeSession() and adoptRestoredSession() ask the server at most every 120 seconds per
//   profile (a forced probe ignores that, but still counts).
// The marks live in memory only; the stored needs-login flag of a profile is changed through
// the two callbacks. Create it with std::make_shared; everything runs on the UI thread.
class RuntimeRegistry final : public RuntimeLookup, public std::enable_shared_from_this<RuntimeRegistry> {
public:
    // Told that a profile needs a new sign-in; started without waiting.
    using NeedsLoginCallback = std::function<void(const QString &profileId)>;
    // Told that a marked profile's session turned out valid; awaited.
    using SessionValidCallback = std::function<QCoro::Task<void>(QString profileId)>;

    static constexpr qint64 probeIntervalMs = 120 * 1000;

    // `clock` gives the probe times and runs the runtimes' client time-outs; it must outlive
    // the registry.
    RuntimeRegistry(std::shared_ptr<AuthEvents> authEvents, NeedsLoginCallback onNeedsLogin,
                    SessionValidCallback onSessionValid, std::shared_ptr<PrefsStore> prefs,
                    std::shared_ptr<TokenStore> tokens, Clock *clock = nullptr);
    ~RuntimeRegistry() override;
    RuntimeRegistry(const RuntimeRegistry &) = delete;
    RuntimeRegistry &operator=(const RuntimeRegistry &) = delete;

    // The profile's runtime, or null; never creates one.
    std::shared_ptr<ProfileRuntime> peekRuntime(const QString &profileId) const;
    // The same runtime's endpoints, as the repositories use them.
    std::shared_ptr<ProfileApis> peek(const QString &profileId) const override;
    std::shared_ptr<ProfileRuntime> ensure(const Profile &profile);
    // ensure(), then the runtime's token warm-up. A signed-in profile whose token the secure
    // store failed to give marks the profile as needing sign-in (unreadableTokenMessage());
    // the stored token and the cached mail stay.
    QCoro::Task<std::shared_ptr<ProfileRuntime>> ensureReady(Profile profile);
    static QString unreadableTokenMessage();
    // Removes and disposes the profile's runtime, forgets everything about the profile and
    // announces it on invalidated() (also when it had no runtime).
    void discard(const QString &profileId) override;

    // The server's message of the profile's ended sign-in; nullopt when it is not marked.
    std::optional<QString> needsLoginMessage(const QString &profileId) const;
    // Unmarks the profile (announcing it when it was marked) and forgets its probe, adoption
    // and mismatch records. The stored needs-login flag is left to the caller.
    void clearNeedsLogin(const QString &profileId) override;

    // Whether the re-check after an ended sign-in is under way for the profile.
    bool isRechecking(const QString &profileId) const { return _revalidating.contains(profileId); }

    // Asks the server whether the profile's session is valid. Never throws.
    QCoro::Task<SessionProbe> probeSession(Profile profile, bool force = false);
    // For a profile stored as needing sign-in: may the token present for it be used? It may
    // when it belongs to the profile's own account address. Never throws.
    QCoro::Task<RestoredAdoption> adoptRestoredSession(Profile profile);

    // Profile ids whose sign-in state or runtime changed.
    Stream<QString> invalidated() const { return _invalidated.stream(); }
    // Stops listening for ended sign-ins, disposes every runtime and closes invalidated().
    QCoro::Task<void> dispose();

    // Profile ids with a runtime, in the order the runtimes were made.
    QStringList runtimeIds() const { return _order; }

private:
    std::shared_ptr<ProfileRuntime> liveRuntimeOf(const QString &profileId) const;
    void onAuthExpired(const AuthExpiredEvent &event);
    void markUnreadableToken(const QString &profileId);
    QCoro::Task<void> revalidateSession(QString profileId);
    QCoro::Task<void> recoverSession(QString profileId);
    void publish(const QString &profileId);
    void forgetRuntime(const QString &profileId);

    std::shared_ptr<AuthEvents> _authEvents;
    NeedsLoginCallback _onNeedsLogin;
    SessionValidCallback _onSessionValid;
    std::shared_ptr<PrefsStore> _prefs;
    std::shared_ptr<TokenStore> _tokens;
    Clock *_clock;

    QHash<QString, std::shared_ptr<ProfileRuntime>> _runtimes;
    QStringList _order;
    QHash<QString, QString> _needsLogin;
    QHash<QString, qint64> _probedAt;
    QHash<QString, qint64> _adoptTriedAt;
    QHash<QString, QString> _mismatch;
    QSet<QString> _revalidating;
    StreamController<QString> _invalidated;
    Subscription _authSubscription;
};
