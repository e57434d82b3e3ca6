/*
 * Keeps the push relay configuration current and publishes each outcome as an immutable state. A
 * refresh first restores the sealed copy from the secure store if no configuration is in memory,
 * then stops if that is fresh enough, or else fetches, opens and saves a new one. Passing failures
 * keep a configuration that still works, while a refused or unusable device credential drops it.
 * The work is a chain of coroutines on one object that may be deleted during a wait, so they hold
 * a QPointer to it and test that before touching members again.
 */
#include "push/managed_push_service.h"

#include "ai/io_ai_http_client.h"
#include "ai/signed_request.h"
#include "error_type.h"
#include "push/push_config_crypto.h"

#include "platform/async/clock.h"
#include "platform/async/completer.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"
#include "platform/http/tolvo_byte_stream.h"
#include "platform/http/tolvo_exception.h"
#include "platform/json/json.h"
#include "platform/stores/preference_backend.h"
#include "platform/stores/secure_store.h"

#include <QJsonObject>
#include <QPointer>

#include <typeinfo>

namespace tavrin {
namespace {
const QString kPath = QStringLiteral("/v1/push/config");
const QString kRetryLater = QStringLiteral("推送配置暂时取不到，稍后会自动重试");

QString statusName(ManagedPushStatus status)
{
    switch (status) {
    case ManagedPushStatus::idle:
        return QStringLiteral("idle");
    case ManagedPushStatus::refreshing:
        return QStringLiteral("refreshing");
    case ManagedPushStatus::active:
        return QStringLiteral("active");
    case ManagedPushStatus::unavailable:
        return QStringLiteral("unavailable");
    }
    return {};
}

QString isoOrNull(const std::optional<QDateTime> &time)
{
    return time ? time->toString(Qt::ISODateWithMs) : QStringLiteral("null");
}

} // namespace

QString ManagedPushState::toString() const
{
    return QStringLiteral("ManagedPushState(status: %1, fetchedAt: %2, message: %3)")
        .arg(statusName(status), isoOrNull(fetchedAt), message.value_or(QStringLiteral("null")));
}

QString StoredPushConfig::toString() const
{
    return QStringLiteral("StoredPushConfig(blob: <已隐藏>, fetchedAt: %1)").arg(isoOrNull(fetchedAt));
}

// A missing or blank blob gives none, and so does a failure of either store, since both reads
// share one try block.
QCoro::Task<std::optional<StoredPushConfig>> PushConfigStore::read() const
{
    try {
        auto reading = _secrets.read(kBlobKey);
        const auto blob = co_await std::move(reading);
        if (!blob || blob->trimmed().isEmpty())
            co_return std::nullopt;
        // The time stays empty when there is none on record; runRefresh then cannot count the
        // configuration as fresh and fetches again.
        StoredPushConfig stored{blob->trimmed(), std::nullopt};
        if (_preferences)
            if (const auto ms = _preferences->getInt(kFetchedAtKey))
                stored.fetchedAt = QDateTime::fromMSecsSinceEpoch(*ms);
        co_return stored;
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("推送配置密文读取失败：") + typeOf(error));
        co_return std::nullopt;
    }
}

// The blob goes first and a failure there ends the call, so a new time is never recorded for a
// blob that was not stored. If only the time fails, the new blob stays beside the older time or
// none, which merely brings the next fetch forward.
QCoro::Task<void> PushConfigStore::save(QString blob, QDateTime fetchedAt) const
{
    try {
        auto writing = _secrets.write(kBlobKey, blob);
        co_await std::move(writing);
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("推送配置密文写入失败：") + typeOf(error));
        co_return;
    }
    try {
        if (_preferences)
            _preferences->setInt(kFetchedAtKey, fetchedAt.toMSecsSinceEpoch());
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("推送配置取回时间写入失败：") + typeOf(error));
    }
}

// Two separate try blocks, so that a failure to remove the blob does not keep the time from being
// removed.
QCoro::Task<void> PushConfigStore::clear() const
{
    try {
        auto removing = _secrets.remove(kBlobKey);
        co_await std::move(removing);
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("推送配置密文删除失败：") + typeOf(error));
    }
    try {
        if (_preferences)
            _preferences->remove(kFetchedAtKey);
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("推送配置取回时间清理失败：") + typeOf(error));
    }
}

// The completion shared by the callers of one refresh. It is held by shared_ptr, so waiters can
// still use it after the service has let go of it.
struct ManagedPushService::Flight {
    Completer<bool> done;
};

// _options is declared first because the members after it are built from it. _state starts as an
// idle state and is never null, so the code here reads through it without a check.
ManagedPushService::ManagedPushService(Options options, QObject *parent)
    : QObject(parent), _options(std::move(options)), _store(_options.secrets, _options.preferences),
      _identities(_options.secrets),
      _client(std::make_unique<IoAiHttpClient>(_options.clock, _options.config.trustedCertificates)),
      _state(std::make_shared<const ManagedPushState>())
{
}

// Defined here, where IoAiHttpClient is a complete type, as the unique_ptr needs for deleting it.
ManagedPushService::~ManagedPushService() = default;

Clock &ManagedPushService::clock() const
{
    return _options.clock ? *_options.clock : Clock::system();
}

// Expiry is tested at each call because the published state can stay active past it. A
// configuration expiring at 5000 ms is returned at 4999 and withheld at 5000.
std::optional<ManagedPushConfig> ManagedPushService::currentConfig() const
{
    const auto &config = _state->config;
    if (!config || !config->usable())
        return std::nullopt;
    if (config->expiresAt && config->expiresAt->toMSecsSinceEpoch() <= clock().nowMs())
        return std::nullopt;
    return config;
}

// Swaps in a new object instead of editing the old one, so whoever holds a pointer from value()
// keeps an unchanged snapshot. The signal comes after the swap, so its handlers read the new
// state.
void ManagedPushService::publish(ManagedPushState state)
{
    _state = std::make_shared<const ManagedPushState>(std::move(state));
    emit changed();
}

// A caller that joins a running refresh gets that one's result; its own `force` has no effect.
QCoro::Task<void> ManagedPushService::refresh(bool force)
{
    if (auto flight = _flight) {
        auto joined = flight->done.future();
        co_await std::move(joined);
        co_return;
    }
    auto flight = std::make_shared<Flight>();
    // Must be set before runRefresh is called: that task starts running at once and reads _flight
    // in its first lines. It may also have reset _flight by the time the call returns, which is
    // why the local pointer is used below.
    _flight = flight;
    startDetached(runRefresh(force), [](std::exception_ptr) {});
    // runRefresh never throws; the flight completes at its end (see below).
    auto waiting = flight->done.future();
    co_await std::move(waiting);
}

QCoro::Task<void> ManagedPushService::runRefresh(bool force)
{
    QPointer<ManagedPushService> self(this);
    const auto flight = _flight;
    try {
        // Only an empty memory is filled from disk, so a configuration already held is not
        // replaced by the stored copy.
        if (!_state->config) {
            auto restoring = restoreFromDisk();
            co_await std::move(restoring);
        }
        if (!self)
            co_return;
        const auto &held = _state;
        // Fetched at 1,000,000 ms, a configuration is fresh up to 1,599,999 and stale from
        // 1,600,000. Without a fetch time it is not fresh.
        const bool fresh = held->fetchedAt && clock().nowMs() - held->fetchedAt->toMSecsSinceEpoch() < kFreshMs;
        if (!force && fresh) {
            if (held->config && held->config->usable())
                publish(ManagedPushState{ManagedPushStatus::active, held->config, held->fetchedAt, held->message});
        } else {
            // The old configuration and time go along, so currentConfig() keeps answering while
            // the request is under way.
            publish(ManagedPushState{ManagedPushStatus::refreshing, held->config, held->fetchedAt, std::nullopt});
            auto fetching = fetch();
            co_await std::move(fetching);
        }
    } catch (const std::exception &error) {
        if (self)
            failSoft(typeOf(error));
    } catch (...) {
        if (self)
            failSoft(QStringLiteral("unknown"));
    }
    // Cleared before the completion below, so a waiter that wakes and calls refresh again starts a
    // new run instead of joining the finished one.
    if (self && _flight == flight)
        _flight.reset();
    if (flight)
        flight->done.complete(true);
}

// Takes errors that fetch and restoreFromDisk did not handle themselves, such as a body read that
// throws. The reason reaches the log only; the state carries the general retry text.
void ManagedPushService::failSoft(const QString &reason)
{
    DebugLog::write(QStringLiteral("托管推送配置刷新失败：") + reason);
    const bool usable = _state->config && _state->config->usable();
    publish(ManagedPushState{usable ? ManagedPushStatus::active : ManagedPushStatus::unavailable, _state->config,
                             _state->fetchedAt, kRetryLater});
}

// Publishes the stored fetch time along with the configuration, so the 600 s window also holds
// across restarts of the application.
QCoro::Task<void> ManagedPushService::restoreFromDisk()
{
    QPointer<ManagedPushService> self(this);
    auto reading = _store.read();
    const auto stored = co_await std::move(reading);
    if (!self || !stored)
        co_return;
    std::optional<DeviceIdentity> identity;
    try {
        auto identifying = _identities.read();
        identity = co_await std::move(identifying);
    } catch (const DeviceIdentityUnavailable &) {
    }
    // Without an identity the blob cannot be tried at all, so it is left in place for a later
    // refresh.
    if (!self || !identity)
        co_return;
    const auto config =
        PushConfigCrypto::decryptConfig(stored->blob, identity->deviceSecret, _options.config.pushKeyLabel, clock().nowMs());
    if (config && config->usable()) {
        publish(ManagedPushState{ManagedPushStatus::active, config, stored->fetchedAt, std::nullopt});
        co_return;
    }
    // Reached not only for a wrong key: decryptConfig also gives none for an expired or malformed
    // configuration, and the stored copy is removed in these cases too.
    DebugLog::write(QStringLiteral("推送配置密文解不开（设备凭证可能已更换），清掉重取"));
    auto clearing = _store.clear();
    co_await std::move(clearing);
}

// For failures that may pass by themselves. The fetch time is carried over, not renewed, so a
// failed attempt does not lengthen the fresh period.
void ManagedPushService::keepOldOrUnavailable(const QString &message)
{
    if (_state->config && _state->config->usable())
        publish(ManagedPushState{ManagedPushStatus::active, _state->config, _state->fetchedAt, message});
    else
        publish(ManagedPushState{ManagedPushStatus::unavailable, std::nullopt, _state->fetchedAt, message});
}

// Sorts the outcomes into two kinds. Timeouts, network errors, unexpected statuses and a response
// without a blob go to keepOldOrUnavailable. A missing or malformed credential, a 401 and a 503
// drop the held configuration together with its fetch time, so the next refresh is not held back
// by the 600 s window.
QCoro::Task<void> ManagedPushService::fetch()
{
    QPointer<ManagedPushService> self(this);
    std::optional<DeviceIdentity> identity;
    try {
        auto identifying = _identities.read();
        identity = co_await std::move(identifying);
    } catch (const DeviceIdentityUnavailable &) {
    }
    if (!self)
        co_return;
    if (!identity) {
        publish(ManagedPushState{ManagedPushStatus::unavailable, std::nullopt, std::nullopt,
                                 QStringLiteral("这台设备还没有可用的凭证，请先登录账号")});
        co_return;
    }
    // The 12 s limit covers everything up to the status and headers.
    CancelToken limit;
    bool timedOut = false;
    Subscription timer = clock().schedule(kRequestLimitMs, [limit, &timedOut]() mutable {
        // Set before the cancel, so the handler below can tell the time limit from a network
        // error; both arrive there as exceptions.
        timedOut = true;
        limit.cancel(QStringLiteral("time limit"));
    });
    // Each send is signed afresh; the second one goes out only when the first was refused.
    auto send = [self, identity = *identity, requestId = TavrinSigning::newRequestId(_options.random), limit] {
        // The service may be deleted between the two sends. The throw ends in the handler below,
        // which sees the empty pointer and returns without publishing.
        if (!self)
            throw std::runtime_error("the push configuration service is gone");
        SignedRequestOptions options;
        // Drawn once when the lambda was created, so a repeated send carries the same request ID
        // under a new signature.
        options.requestId = requestId;
        AiHttpRequest request = signedRequest(identity, self->_options.config.baseAddress, kPath, QByteArrayLiteral("{\"v\":1}"),
                                              self->clock(), self->_options.random, options);
        request.cancelToken = limit;
        return self->_client->send(std::move(request));
    };
    AiHttpResponse response;
    try {
        auto sending = sendConfirmingRefusal(std::move(send), kPath);
        response = co_await std::move(sending);
    } catch (const SigningFormatError &) {
        if (!self)
            co_return;
        // A retry with the same secret would fail the same way, so the state asks for a new
        // sign-in instead of promising another attempt.
        DebugLog::write(QStringLiteral("推送配置请求签名失败（设备 secret 形状不对）"));
        publish(ManagedPushState{ManagedPushStatus::unavailable, std::nullopt, std::nullopt,
                                 QStringLiteral("设备凭证不可用，请重新登录账号")});
        co_return;
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        if (timedOut) {
            DebugLog::write(QStringLiteral("推送配置请求超时"));
            keepOldOrUnavailable(QStringLiteral("连接推送配置服务超时，稍后会自动重试"));
        } else {
            DebugLog::write(QStringLiteral("推送配置请求失败（网络层）：") + typeOf(error));
            keepOldOrUnavailable(QStringLiteral("连不上推送配置服务，稍后会自动重试"));
        }
        co_return;
    }
    // Without this the limit could still fire and cancel during the body read.
    timer.cancel();
    if (!self)
        co_return;

    // At most 64 KiB of body.
    auto reading = readBodyUpTo(response, kBodyLimit);
    const QByteArray body = co_await std::move(reading);
    // Done before the test of self, so the response is closed even when the service has gone.
    if (response.close)
        response.close();
    if (!self)
        co_return;

    switch (response.status) {
    case 200: {
        // accept takes both arguments by reference; they live in this coroutine's frame, so the
        // task has to be awaited here and not started detached.
        auto accepting = accept(body, identity->deviceSecret);
        co_await std::move(accepting);
        co_return;
    }
    case 401: {
        DebugLog::write(QStringLiteral("推送配置请求被拒：HTTP 401"));
        // The refusal has held through the second send, so the sealed copy goes as well and is not
        // restored at the next refresh.
        auto clearing = _store.clear();
        co_await std::move(clearing);
        if (self)
            publish(ManagedPushState{ManagedPushStatus::unavailable, std::nullopt, std::nullopt,
                                     QStringLiteral("推送配置服务不认这台设备的凭证，请重新登录账号")});
        co_return;
    }
    // Read as a service without this feature, not as a passing fault: the held configuration is
    // dropped, whereas a 500 takes the default branch and keeps it.
    case 503:
        DebugLog::write(QStringLiteral("推送配置服务端未配置（503）"));
        publish(ManagedPushState{ManagedPushStatus::unavailable, std::nullopt, std::nullopt,
                                 QStringLiteral("推送服务端还没有开通托管配置")});
        co_return;
    default:
        DebugLog::write(QStringLiteral("推送配置请求失败：HTTP ") + QString::number(response.status));
        keepOldOrUnavailable(kRetryLater);
    }
}

QCoro::Task<void> ManagedPushService::accept(const QByteArray &body, const QString &secret)
{
    QPointer<ManagedPushService> self(this);
    // The round trip through QString replaces malformed UTF-8 with U+FFFD before the parser sees
    // it.
    const QJsonValue root = tryParseJson(QString::fromUtf8(body).toUtf8());
    const QJsonValue blobValue = root.isObject() ? root.toObject().value(QStringLiteral("blob")) : QJsonValue();
    const QString blob = blobValue.isString() ? blobValue.toString().trimmed() : QString();
    if (blob.isEmpty()) {
        DebugLog::write(QStringLiteral("推送配置响应形状不认识（缺 blob）"));
        keepOldOrUnavailable(QStringLiteral("推送配置服务返回的格式不对"));
        co_return;
    }
    // One reading of the clock serves both the expiry test and the recorded fetch time.
    const qint64 now = clock().nowMs();
    const auto config = PushConfigCrypto::decryptConfig(blob, secret, _options.config.pushKeyLabel, now);
    if (config && config->usable()) {
        const QDateTime fetchedAt = QDateTime::fromMSecsSinceEpoch(now);
        // The blob is stored still sealed, as received. save logs its failures and does not raise
        // them, so the configuration becomes active even when it could not be stored.
        auto saving = _store.save(blob, fetchedAt);
        co_await std::move(saving);
        if (self)
            publish(ManagedPushState{ManagedPushStatus::active, config, fetchedAt, std::nullopt});
        co_return;
    }
    DebugLog::write(QStringLiteral("推送配置解不开，清掉本地密文"));
    auto clearing = _store.clear();
    co_await std::move(clearing);
    if (self)
        publish(ManagedPushState{ManagedPushStatus::unavailable, std::nullopt, std::nullopt,
                                 QStringLiteral("推送配置读不出来（设备凭证可能已更换），请重新登录")});
}

} // namespace tavrin
