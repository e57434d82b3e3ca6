#pragma once

#include "account/device_identity_store.h"
#include "addon_service_config.h"
#include "ai/ai_channel_copy.h"
#include "ai/ai_usage.h"
#include "ai/tavrin_signing.h"

#include "extension/ai_transport.h"

#include <QDateTime>
#include <QHash>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class PreferenceBackend;

namespace tavrin {

class IoAiHttpClient;
struct AiHttpResponse;

// The managed AI channel: tasks go to the add-on's service, signed with this device's
// identity, and the answer streams back as server-sent events ("delta", "done", "error").
// The first answer must come within 60 s and each next one within 30 s; a send that reaches
// no one is tried twice, a 429 waits its retry-after (1–3 s) and an "already_settled" retries
// at once with a new request id. It remembers the service's last verdict about this device
// (memory only) and the time of the last network failure (also in the preferences): either
// makes the channel not ready, so no managed task starts until a check succeeds, a run
// completes, or (for the network) ten minutes pass.
class TavrinAiTransport final : public AiTransport, public std::enable_shared_from_this<TavrinAiTransport> {
public:
    static constexpr qint64 kFirstAnswerMs = 60'000;
    static constexpr qint64 kIdleMs = 30'000;
    static constexpr qint64 kOfflineWindowMs = 600'000;
    static constexpr qint64 kQueryLimitMs = 12'000;
    static constexpr qint64 kBodyLimit = 65'536;
    static inline const QString kNetworkFailureKey = QStringLiteral("tavrin_mail_pro.network.failure_at_ms");
    static inline const QString kAiPath = QStringLiteral("/v1/ai");
    static inline const QString kUsagePath = QStringLiteral("/v1/usage");
    static inline const QString kDeviceCheckPath = QStringLiteral("/v1/device/check");

    struct Options {
        AddonServiceConfig config;
        std::shared_ptr<PreferenceBackend> preferences;
        DeviceIdentityStore identities;
        Clock *clock = nullptr; // the system clock when null
        RandomSource random;    // the secure generator when empty
        // The texts' language; the system's locale when empty.
        std::function<AiChannelCopy()> copy;
        // Counts completed runs (none: not counted).
        std::shared_ptr<AiUsageCounters> usage;
        // Opens the account sign-in over the screen `context` is on and completes when it
        // closes (the verdict states' action); the registry's navigation when empty.
        std::function<QCoro::Task<void>(QWidget *context)> signIn;
        // The HTTP client (built from the config when null).
        std::shared_ptr<IoAiHttpClient> client;
        // Ends the account session on this device when the service refused the device (a
        // "device_revoked" verdict, a 401 that held when signed afresh), so the account page
        // and draft sync show the same sign-out (none: nothing). Credentials that cannot be
        // read here end nothing.
        std::function<QCoro::Task<void>()> endSession;
    };

    explicit TavrinAiTransport(Options options);
    ~TavrinAiTransport() override;

    QCoro::AsyncGenerator<QString> run(AiCall call) override;
    QCoro::Task<AiChannelState> state() override;
    QString sourceLabel() const override { return copy().sourceLabel(); }
    QString channelLabel() const override { return copy().channelLabel(); }

    // The account's latest usage entries, or none (logged) when they cannot be had.
    QCoro::Task<std::optional<UsageInfo>> fetchUsage(int limit = 20);
    // Whether the service accepts this device again; on yes the verdict and the network
    // failure are forgotten.
    QCoro::Task<bool> refreshChannel();

    // {"v":1,"task":…,"input":…}
    static QByteArray encodeBody(const AiCall &call);
    // The status's code when an error answer names none.
    static QString codeForStatus(int status);
    // The wait before the retry of a 429: the header's seconds clamped to 1–3, else 1.
    static qint64 retryAfterMs(const QHash<QString, QString> &headers);

    std::optional<QString> serverVerdict() const { return _serverVerdict; }
    std::optional<QDateTime> lastNetworkFailureAt() const { return _lastNetworkFailureAt; }

    // The state's actions: check the channel again (a short text for the user), and sign in again.
    QCoro::Task<std::optional<QString>> retry();
    QCoro::Task<std::optional<QString>> signInAgain(QWidget *context);

private:
    // The steps of one run; `run` turns their unexpected failures into "internal_error".
    QCoro::AsyncGenerator<QString> runSteps(AiCall call);
    struct Query {
        int status = 0;
        QString body;
    };

    AiChannelCopy copy() const;
    Clock &clock() const;
    // Throws the error after noting a verdict code; ends the account's session when the
    // service refused this device (`refusedByService`: a confirmed 401; or "device_revoked").
    [[noreturn]] void fail(const QString &code, const QString &message, bool refusedByService = false);
    AiTransportException mapHttpError(int status, const QString &body, const AiChannelCopy &copy,
                                      const QList<std::optional<QString>> &secrets) const;
    void noteNetworkFailure();
    void clearNetworkFailure(const QString &failureLog);
    // A signed POST bounded by the query limit (status, then body); none after a logged failure.
    QCoro::Task<std::optional<Query>> signedQuery(QString path, QByteArray body, QString timeoutLog,
                                                  QString failureLog);

    Options _options;
    std::shared_ptr<IoAiHttpClient> _client;
    std::optional<QString> _serverVerdict;
    std::optional<QDateTime> _lastNetworkFailureAt;
};

// Reads an error answer's body: at most 64 KiB, malformed UTF-8 replaced. Closes nothing.
QCoro::Task<QString> readErrorBody(const AiHttpResponse &response, qint64 limit);

} // namespace tavrin
