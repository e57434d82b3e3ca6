#pragma once

#include "account/sso_client.h"
#include "platform_secret_store.h"

#include "platform/async/stream.h"
#include "platform/async/subscription.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class Clock;
class PreferenceBackend;

namespace tavrin {

// The signed-in account as the account service describes it.
struct AccountProfile {
    QString id;
    QString email;
    QString name;
    bool verified = false;

    bool operator==(const AccountProfile &) const = default;
    // The avatar letter: the first character of the name (else the e-mail), upper-cased; "?".
    QString initial() const;
    QString toString() const;
};

struct AccountSession {
    AccountProfile profile;
    SsoTokens tokens;

    AccountSession copyWith(std::optional<AccountProfile> profile, std::optional<SsoTokens> tokens = std::nullopt) const
    {
        return AccountSession{profile.value_or(this->profile), tokens.value_or(this->tokens)};
    }
    QString toString() const { return QStringLiteral("AccountSession(%1, %2)").arg(profile.toString(), tokens.toString()); }
};

// The add-on's one holder of the signed-in account: the profile (preferences) and the token set
// (secure store). It restores them at start, saves them after a sign-in, hands out access
// tokens fresh for another minute, refreshes once at a time, keeps the provider session alive
// and signs out. No operation throws: failures are logged and resolved (keep the session,
// keep the in-memory value, or clear the session). `changed` follows every change.
class AccountStore : public QObject {
    Q_OBJECT
public:
    static inline const QString kAccessKey = QStringLiteral("tavrin.account.access_token");
    static inline const QString kRefreshKey = QStringLiteral("tavrin.account.refresh_token");
    static inline const QString kIdTokenKey = QStringLiteral("tavrin.account.id_token");
    static inline const QString kExpiresKey = QStringLiteral("tavrin.account.expires_at_ms");
    static inline const QString kIssuerKey = QStringLiteral("tavrin.account.issuer");
    static inline const QString kProfileIdKey = QStringLiteral("tavrin.account.id");
    static inline const QString kEmailKey = QStringLiteral("tavrin.account.email");
    static inline const QString kNameKey = QStringLiteral("tavrin.account.name");
    static inline const QString kVerifiedKey = QStringLiteral("tavrin.account.email_verified");
    static inline const QString kRefreshedAtKey = QStringLiteral("tavrin.account.refreshed_at_ms");
    // Set while the last session ended because the provider turned it down.
    static inline const QString kExpiredKey = QStringLiteral("tavrin.account.session_expired");
    static constexpr qint64 kKeepAliveMs = 900'000;
    static constexpr qint64 kForceAfterMs = 21'600'000;

    struct Options {
        PlatformSecretStore secrets;
        std::shared_ptr<PreferenceBackend> preferences;
        Clock *clock = nullptr;
        // The provider client (one over the default configuration when absent).
        std::optional<SsoClient> client;
    };

    // The process-wide store, made on first use from the options given to `configure`.
    static AccountStore &instance();
    // Options of the process-wide store; only before its first use.
    static void configure(Options options);

    explicit AccountStore(Options options, QObject *parent = nullptr);
    ~AccountStore() override;

    const std::optional<AccountSession> &session() const { return _session; }
    bool isSignedIn() const { return _session.has_value(); }
    bool isRestored() const { return _restored; }
    // Signed out because the provider no longer took the session (its refresh was turned down,
    // at start-up or later), not by the user: the account page says the session expired. A
    // sign-in or a sign-out ends it; it is kept for the next start.
    bool sessionExpired() const { return _expired; }
    const SsoClient &client() const { return _client; }

    // Single-flight: a second caller (the account page while the add-on's start-up restores)
    // shares the running restore, so two reads never interleave with the refresh of an expired
    // token.
    QCoro::Task<std::optional<AccountSession>> restore();
    QCoro::Task<void> saveSession(AccountProfile profile, SsoTokens tokens);
    // A token valid for more than 60 s (refreshed first when due), or none. Waits for a
    // restore under way.
    QCoro::Task<std::optional<QString>> accessToken();
    // Single-flight: a second caller shares the running refresh.
    QCoro::Task<std::optional<AccountSession>> ensureFresh(bool force = false);
    QCoro::Task<void> signOut();
    QCoro::Task<void> clearSession();
    QCoro::Task<void> updateProfile(AccountProfile profile);
    bool needsOfflineRelogin() const;

    // The 900 s timer and, when given, a refresh at every application resume. Idempotent.
    void startKeepAlive(std::optional<Stream<int>> resumed = std::nullopt);
    // One keep-alive step: a forced refresh once the last one is six hours old.
    QCoro::Task<void> tick();

signals:
    void changed();

private:
    struct Flight;
    QCoro::Task<std::optional<AccountSession>> runRefresh(bool force, std::shared_ptr<Flight> flight);
    QCoro::Task<void> runRestore(std::shared_ptr<Flight> flight);
    QCoro::Task<void> persistRefreshed(SsoTokens tokens);
    // Clears the session the provider turned down and remembers why.
    QCoro::Task<void> expireSession();
    void setExpired(bool expired);
    void writeRefreshedAt();
    std::optional<qint64> readRefreshedAt() const;
    void writeProfile(const AccountProfile &profile);
    Clock &clock() const;

    Options _options;
    SsoClient _client;
    std::optional<AccountSession> _session;
    bool _restored = false;
    bool _expired = false;
    // Raised by every sign-in and clearing: a refresh started before belongs to another session.
    quint64 _generation = 0;
    std::shared_ptr<Flight> _flight;
    std::shared_ptr<Flight> _restoreFlight;
    // Raised by every change of the session: a restore whose reads overlapped one keeps it.
    quint64 _changes = 0;
    Subscription _keepAlive;
    Subscription _resume;
    bool _keepAliveStarted = false;
};

} // namespace tavrin
