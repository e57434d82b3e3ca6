#pragma once

#include "account/device_identity_store.h"
#include "addon_service_config.h"
#include "ai/tavrin_signing.h"
#include "platform_secret_store.h"

#include "extension/push.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>

#include <memory>
#include <optional>

class Clock;
class PreferenceBackend;

namespace tavrin {

class IoAiHttpClient;

enum class ManagedPushStatus { idle, refreshing, active, unavailable };

struct ManagedPushState {
    ManagedPushStatus status = ManagedPushStatus::idle;
    std::optional<ManagedPushConfig> config;
    std::optional<QDateTime> fetchedAt;
    // A short Chinese note on the last outcome, for diagnostics.
    std::optional<QString> message;

    QString toString() const;
};

struct StoredPushConfig {
    QString blob;
    std::optional<QDateTime> fetchedAt;

    // Never prints the blob.
    QString toString() const;
};

// The sealed configuration in the secure store, its fetch time in the preferences. Failures
// are logged, never raised.
class PushConfigStore {
public:
    static inline const QString kBlobKey = QStringLiteral("tavrin_mail_pro.push.config.blob");
    static inline const QString kFetchedAtKey = QStringLiteral("tavrin_mail_pro.push.config.fetched_at_ms");

    PushConfigStore(PlatformSecretStore secrets, std::shared_ptr<PreferenceBackend> preferences)
        : _secrets(std::move(secrets)), _preferences(std::move(preferences))
    {
    }
    QCoro::Task<std::optional<StoredPushConfig>> read() const;
    QCoro::Task<void> save(QString blob, QDateTime fetchedAt) const;
    QCoro::Task<void> clear() const;

private:
    PlatformSecretStore _secrets;
    std::shared_ptr<PreferenceBackend> _preferences;
};

// The push relay configuration supplied by the add-on's service: fetched with a signed
// request at most every 600 s (unless forced), kept sealed in the secure store, published as
// a state. One refresh runs at a time; callers during it share it.
class ManagedPushService : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kFreshMs = 600'000;
    static constexpr int kRequestLimitMs = 12'000;
    static constexpr qint64 kBodyLimit = 65'536;

    struct Options {
        AddonServiceConfig config;
        PlatformSecretStore secrets;
        std::shared_ptr<PreferenceBackend> preferences;
        Clock *clock = nullptr;
        RandomSource random;
    };
    explicit ManagedPushService(Options options, QObject *parent = nullptr);
    ~ManagedPushService() override;

    // Never fails: every outcome becomes a state.
    QCoro::Task<void> refresh(bool force = false);
    std::shared_ptr<const ManagedPushState> value() const { return _state; }
    // The held configuration while usable and not expired.
    std::optional<ManagedPushConfig> currentConfig() const;

signals:
    void changed();

private:
    struct Flight;
    QCoro::Task<void> runRefresh(bool force);
    QCoro::Task<void> restoreFromDisk();
    QCoro::Task<void> fetch();
    QCoro::Task<void> accept(const QByteArray &body, const QString &secret);
    void publish(ManagedPushState state);
    void keepOldOrUnavailable(const QString &message);
    void failSoft(const QString &reason);
    Clock &clock() const;

    Options _options;
    PushConfigStore _store;
    DeviceIdentityStore _identities;
    std::unique_ptr<IoAiHttpClient> _client;
    std::shared_ptr<const ManagedPushState> _state;
    std::shared_ptr<Flight> _flight;
};

} // namespace tavrin
