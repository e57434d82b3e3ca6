#pragma once

#include "account/device_identity_store.h"
#include "addon_service_config.h"
#include "ai/io_ai_http_client.h"
#include "ai/tavrin_signing.h"
#include "sync/draft_wire.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class Clock;

namespace tavrin {

enum class DraftSyncFailure {
    network,       // unreachable, broken off, stalled, or 500 and above
    auth,          // no session or usable device identity, or 401
    quotaExceeded, // 413 with the code "quota_exceeded"
    tooLarge,      // 413 otherwise, or a download over the size cap
    rateLimited,   // 429, with an optional wait
    badRequest,    // any other 4xx
    server,        // an unexpected status below 400, or a 200 answer that is no JSON object
};

QString draftSyncFailureName(DraftSyncFailure failure);
// "DraftSyncFailure." + the name.
QString draftSyncFailureText(DraftSyncFailure failure);

// The failure of every transport operation, with a Chinese sentence for the status line.
class DraftSyncException : public std::runtime_error {
public:
    DraftSyncException(DraftSyncFailure failure, QString message, std::optional<qint64> retryAfter = std::nullopt);
    // An `auth` failure the service itself gave: a 401 that held when the request was signed
    // afresh, or a "device_revoked" verdict. Only this one ends the account's session on this
    // device; an `auth` failure found here (no account, a device identity the secure store
    // cannot give, an unusable secret) keeps it.
    static DraftSyncException serviceRefusal(QString message);

    DraftSyncFailure failure() const { return _failure; }
    const QString &message() const { return _message; }
    // Seconds to wait; only for rateLimited when the service sent a usable "retry-after".
    std::optional<qint64> retryAfter() const { return _retryAfter; }
    // The service refused this device (see serviceRefusal).
    bool refusedByService() const { return _refusedByService; }
    // "DraftSyncException(<name>: <message>[, retry-after: <n>s])".
    QString toString() const;

private:
    DraftSyncFailure _failure;
    QString _message;
    std::optional<qint64> _retryAfter;
    bool _refusedByService = false;
};

// The signed client of the service's draft endpoints ("/v1/drafts/…"): one signed POST per
// operation, the whole answer read, every status and network failure mapped to one
// DraftSyncException. It keeps no state between calls but its HTTP client; the device identity
// is read afresh for every request, and nothing is sent while no account is signed in.
//
// Limits of its own: 30 s without a byte going either way ends the request as `network`
// ("网络中断，请稍后重试"); a JSON answer over 128 MiB fails as `server`; a download larger than
// the cap it is given fails as `tooLarge` once that many bytes arrived, before the rest is read.
class DraftSyncTransport {
public:
    static constexpr qint64 kIdleLimitMs = 30'000;
    static constexpr qint64 kMaxJsonBytes = 128LL * 1024 * 1024;
    // What is kept of an error answer to find the service's code and message.
    static constexpr qint64 kMaxErrorBytes = 64 * 1024;
    static constexpr int kChangesLimit = 100;

    struct Options {
        AddonServiceConfig config;
        DeviceIdentityStore identities;
        // Whether an account session exists; AccountStore::instance() when empty.
        std::function<bool()> signedIn;
        Clock *clock = nullptr; // the system clock when null
        RandomSource random;    // the secure generator when empty
        // The HTTP client (one over the config's certificates and the clock when null).
        std::shared_ptr<IoAiHttpClient> client;
        // The largest JSON answer read.
        qint64 maxJsonBytes = kMaxJsonBytes;
    };

    explicit DraftSyncTransport(Options options);
    ~DraftSyncTransport();

    QCoro::Task<DraftStateInfo> state();
    // One page of the profile's change feed after (sinceSeq, sinceUid); always asks for 100.
    QCoro::Task<DraftChangesPage> changes(QString profileKey, qint64 sinceSeq, QString sinceUid);
    QCoro::Task<DraftPushResponse> push(QList<DraftPushItem> items, QString profileKey);
    // Stores `bytes` under their SHA-256 hex `sha256`.
    QCoro::Task<DraftAttachmentAck> uploadAttachment(QByteArray bytes, QString mime, QString sha256);
    // The content stored under `sha256`. `maxBytes` of 1 or more caps what is read.
    QCoro::Task<DraftAttachmentBlob> downloadAttachment(QString sha256, qint64 maxBytes = 0);

    // The request bodies, as sent (compact JSON, keys in order).
    static QByteArray changesBody(const QString &profileKey, qint64 sinceSeq, const QString &sinceUid);
    static QByteArray pushBody(const QList<DraftPushItem> &items, const QString &profileKey);

private:
    struct Exchange;
    QCoro::Task<std::shared_ptr<Exchange>> post(QString path, QByteArray body, QString contentType,
                                                TolvoHeaders extraHeaders);
    // Signs (a new time and nonce) and sends one request.
    static QCoro::Task<std::shared_ptr<Exchange>> sendSigned(Options options, std::shared_ptr<IoAiHttpClient> client,
                                                             QString path, QByteArray body, QString contentType,
                                                             TolvoHeaders extraHeaders);
    QCoro::Task<QJsonObject> postJson(QString path, QByteArray body);
    // A 200 answer's JSON object; any other status or body throws.
    static QCoro::Task<QJsonObject> jsonAnswer(std::shared_ptr<Exchange> exchange, qint64 maxBytes);

    Options _options;
    std::shared_ptr<IoAiHttpClient> _client;
};

} // namespace tavrin
