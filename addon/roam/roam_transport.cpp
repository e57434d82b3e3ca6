/*
 * Sends each roaming call as a signed POST and turns the JSON answer into a typed value. An
 * endpoint method builds its body with versioned() and passes it through post() to postJson(),
 * which checks the session, reads the device identity, sends, reads a bounded body and returns the
 * object. An answer other than 200 goes to failureFor, which looks at the service's code first and
 * the HTTP status second. The read helpers are lenient: a missing or wrongly typed field becomes
 * an empty value, not an error. Running calls hold the Shared block themselves, so they can
 * outlive the transport that started them.
 */
#include "roam/roam_transport.h"

#include "account/account_store.h"
#include "ai/io_ai_http_client.h"
#include "ai/signed_request.h"
#include "error_type.h"

#include "platform/async/clock.h"
#include "platform/diag/debug_log.h"
#include "platform/json/json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tavrin {

// Held in common by copies of a transport and by its running calls. The constructor fills it in
// once; the sending coroutines see it as const.
struct RoamTransport::Shared {
    Options options;
    std::shared_ptr<IoAiHttpClient> client;

    // Signing time, the idle timer and the body read all take this clock, so a clock given in the
    // options governs all three.
    Clock &clock() const { return options.clock ? *options.clock : Clock::system(); }
};

namespace {

using Map = QJsonObject;

// Turns whatever JSON value arrives into text: 12 gives "12", 1.5 gives "1.5", true gives "true",
// null or a missing field gives an empty string, and arrays and objects give their compact JSON.
QString readString(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isNull() || value.isUndefined())
        return {};
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.isDouble()) {
        const double d = value.toDouble();
        // Whole numbers are printed as integers because QString::number(double) keeps six
        // significant digits: 1234567 would come out as "1.23457e+06".
        if (d == double(qint64(d)))
            return QString::number(qint64(d));
        return QString::number(d);
    }
    return QString::fromUtf8(value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                                             : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
}

// Numbers are cut toward zero and text is parsed as a decimal integer; whatever cannot be read
// gives 0. So 7.9 gives 7, " 42 " gives 42 and "4.2" gives 0. A caller that must tell 0 from a
// missing field has to check the type first.
qint64 readInt(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double d = value.toDouble();
        // Casting NaN or a double beyond the qint64 range is undefined. Only NaN differs from
        // itself, and 9.2e18 lies just below the limit of about 9.223e18.
        if (d != d || d >= 9.2e18 || d <= -9.2e18)
            return 0;
        return qint64(d);
    }
    bool ok = false;
    const qint64 parsed = readString(value).trimmed().toLongLong(&ok);
    return ok ? parsed : 0;
}

// A value of another type becomes an empty map, so lookups in it give undefined values, which the
// other readers turn into empty text or 0.
Map readMap(const QJsonValue &value)
{
    return value.isObject() ? value.toObject() : Map();
}

QJsonArray readList(const QJsonValue &value)
{
    return value.isArray() ? value.toArray() : QJsonArray();
}

// A trimmed, non-empty text, or none.
std::optional<QString> trimmedText(const QJsonValue &value)
{
    // Stricter than readString: a number or a bool is not converted but counts as absent.
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString().trimmed();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// A malformed entry is not dropped; it becomes an item with an empty id, revision 0 and an empty
// blob.
RoamRemoteItem readRemote(const QJsonValue &value)
{
    const Map entry = readMap(value);
    return RoamRemoteItem{readString(entry.value(QStringLiteral("id"))), readInt(entry.value(QStringLiteral("rev"))),
                          readString(entry.value(QStringLiteral("blob")))};
}

// Keyed by item id. When an id is listed twice, the later entry replaces the earlier one.
QMap<QString, RoamRemoteItem> readConflicts(const QJsonValue &value)
{
    QMap<QString, RoamRemoteItem> conflicts;
    for (const QJsonValue &element : readList(value)) {
        const RoamRemoteItem item = readRemote(element);
        conflicts.insert(item.id, item);
    }
    return conflicts;
}

// Reads only the form in seconds: "120" gives 120, while a negative number or an HTTP date gives
// none. The lookup is case-sensitive, so the header names must already be in lower case.
std::optional<int> readRetryAfter(const QHash<QString, QString> &headers)
{
    bool ok = false;
    const int seconds = headers.value(QStringLiteral("retry-after")).trimmed().toInt(&ok);
    if (!ok || seconds < 0)
        return std::nullopt;
    return seconds;
}

// The base of each request body: {"v":1}, with the given members inserted after it.
OrderedJson versioned(std::initializer_list<OrderedJson::Member> members = {})
{
    OrderedJson body = OrderedJson::object({{QStringLiteral("v"), 1}});
    for (const auto &[key, value] : members)
        body.insert(key, value);
    return body;
}

// Signs (a new time and nonce) and sends one request, up to its status and headers.
QCoro::Task<AiHttpResponse> sendSigned(std::shared_ptr<const RoamTransport::Shared> shared, DeviceIdentity identity,
                                       QString path, QByteArray body)
{
    // The reference stays valid across the suspension below because the coroutine frame owns its
    // copy of the shared pointer.
    const RoamTransport::Options &options = shared->options;
    AiHttpRequest request;
    try {
        request = signedRequest(identity, options.config.baseAddress, path, body, shared->clock(), options.random);
    } catch (const SigningFormatError &) {
        // An identity that cannot be used for signing is reported as an auth failure, since
        // signing in again is what replaces it; nothing has been sent at this point.
        throw RoamException(RoamFailure::auth, QStringLiteral("设备凭证不可用，请重新登录账号"));
    }

    // The connection has its own 15 s limit; once connected, 30 s without an answer ends it.
    CancelToken silence;
    // The request and the timer callback each hold this token, which is how the timer can end a
    // send that is still waiting.
    request.cancelToken = silence;
    // A cancelled send arrives in the catch block as an ordinary exception. This flag tells it
    // apart from a connection failure; it lives on the heap because the callback and the coroutine
    // both use it.
    auto silent = std::make_shared<bool>(false);
    Subscription idle = shared->clock().schedule(RoamTransport::kIdleLimitMs, [silence, silent]() mutable {
        *silent = true;
        // The flag is set before this call, so the catch block sees it even if cancelling resumes
        // the send at once.
        silence.cancel(QStringLiteral("idle limit"));
    });
    try {
        auto sending = shared->client->send(std::move(request));
        AiHttpResponse response = co_await std::move(sending);
        // The timer covers only the wait for status and headers. Left running, it could cancel a
        // body that is still arriving; postJson gives the body an idle limit of its own.
        idle.cancel();
        co_return response;
    } catch (const std::exception &error) {
        // Both outcomes below are network failures; they differ in the log line and in the text
        // shown to the user.
        idle.cancel();
        if (*silent) {
            DebugLog::write(QStringLiteral("配置漫游请求超时（30 秒没有回应）：") + path);
            throw RoamException(RoamFailure::network, QStringLiteral("网络中断，请稍后重试"));
        }
        DebugLog::write(QStringLiteral("配置漫游请求失败（%1）：%2").arg(typeOf(error), path));
        throw RoamException(RoamFailure::network, QStringLiteral("连不上配置漫游服务，请检查网络后重试"));
    }
}

// The whole exchange: sign, send, read (bounded), check the status, decode the object.
QCoro::Task<Map> postJson(std::shared_ptr<const RoamTransport::Shared> shared, QString path, QByteArray body)
{
    const RoamTransport::Options &options = shared->options;
    // Checked before anything else, so a signed-out caller causes neither a read of the identity
    // store nor a request.
    const bool signedIn = options.signedIn ? options.signedIn() : AccountStore::instance().isSignedIn();
    if (!signedIn)
        throw RoamException(RoamFailure::auth, QStringLiteral("未登录或设备凭证缺失"));
    std::optional<DeviceIdentity> identity;
    // An unavailable identity leaves the optional empty, so it ends in the same auth failure as a
    // missing one.
    try {
        auto reading = options.identities.read();
        identity = co_await std::move(reading);
    } catch (const DeviceIdentityUnavailable &) {
    }
    if (!identity)
        throw RoamException(RoamFailure::auth, QStringLiteral("未登录或设备凭证缺失"));

    // A callable rather than a finished request, because sendConfirmingRefusal may have to send
    // again. Each call runs sendSigned anew and so gets a new time and nonce; a repeated signature
    // would not confirm a refusal.
    auto send = [shared, identity = *identity, path, body] { return sendSigned(shared, identity, path, body); };
    auto sending = sendConfirmingRefusal(std::move(send), path);
    AiHttpResponse response = co_await std::move(sending);

    QByteArray bytes;
    // The read failure is kept instead of thrown on the spot, so that the response is closed on
    // both paths before an exception leaves.
    std::exception_ptr readFailure;
    try {
        // One byte more than allowed is requested, to tell a full answer from an oversized one.
        // With the default limit, 16777216 bytes pass and 16777217 are refused.
        auto reading = readBodyUpTo(response, options.maxAnswerBytes + 1, shared->clock(), RoamTransport::kIdleLimitMs);
        bytes = co_await std::move(reading);
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("配置漫游响应读取失败（%1）").arg(typeOf(error)));
        readFailure = std::current_exception();
    }
    if (response.close)
        response.close();
    if (readFailure)
        throw RoamException(RoamFailure::network, QStringLiteral("网络中断，请稍后重试"));
    // This comes before the status check, so an oversized error answer is reported by its size and
    // its code is never read.
    if (bytes.size() > options.maxAnswerBytes) {
        DebugLog::write(QStringLiteral("配置漫游响应超过上限（%1 字节），已放弃：%2").arg(options.maxAnswerBytes).arg(path));
        throw RoamException(RoamFailure::server, QStringLiteral("配置漫游服务的响应过大"));
    }
    if (response.status != 200)
        throw RoamTransport::failureFor(response.status, bytes, response.headers);
    // Going through QString replaces invalid UTF-8 with U+FFFD. Without that, one bad byte in a
    // text would make the parser reject the whole answer.
    const QJsonDocument document = QJsonDocument::fromJson(QString::fromUtf8(bytes).toUtf8());
    // Also true for an empty body, a parse error or a top-level array, so even calls that ignore
    // their answer need an object back.
    if (!document.isObject())
        throw RoamException(RoamFailure::server, QStringLiteral("配置漫游服务的响应格式不认识"));
    co_return document.object();
}

} // namespace

OrderedJson RoamPushItem::toJson() const
{
    return OrderedJson::object({{QStringLiteral("id"), id}, {QStringLiteral("baseRev"), baseRev}, {QStringLiteral("blob"), blob}});
}

OrderedJson RoamDeleteItem::toJson() const
{
    return OrderedJson::object({{QStringLiteral("id"), id}, {QStringLiteral("baseRev"), baseRev}});
}

RoamTransport::RoamTransport(Options options) : _shared(std::make_shared<Shared>())
{
    _shared->options = std::move(options);
    // sendSigned passes the random source on unchecked, so an empty one is replaced here, once.
    if (!_shared->options.random)
        _shared->options.random = &secureRandomBytes;
    // A client that was passed in is used as it is; the clock and the trusted certificates from
    // the options reach only a client created here.
    _shared->client = _shared->options.client
                          ? _shared->options.client
                          : std::make_shared<IoAiHttpClient>(_shared->options.clock, _shared->options.config.trustedCertificates);
}

RoamTransport::~RoamTransport() = default;

// Tries the service's code, then 401, then 429, then the status range. A 403 with
// "roam_quota_exceeded" gives quotaExceeded, while a 403 with an unknown code gives badRequest. In
// every branch the service's own message, if not blank, replaces the built-in text.
RoamException RoamTransport::failureFor(int status, const QByteArray &body, const QHash<QString, QString> &headers)
{
    std::optional<QString> code;
    std::optional<QString> message;
    std::optional<qint64> epoch;
    if (!body.isEmpty()) {
        const QJsonDocument document = QJsonDocument::fromJson(QString::fromUtf8(body).toUtf8());
        if (document.isObject()) {
            const Map detail = document.object();
            code = trimmedText(detail.value(QStringLiteral("code")));
            message = trimmedText(detail.value(QStringLiteral("message")));
            // The type is checked first because readInt gives 0 for a missing field too, and a
            // real epoch 0 must stay distinct from none.
            if (detail.value(QStringLiteral("epoch")).isDouble())
                epoch = readInt(detail.value(QStringLiteral("epoch")));
        }
    }
    const auto fail = [&](RoamFailure failure, const QString &fallback) {
        return RoamException(failure, message.value_or(fallback));
    };
    struct Known {
        const char *code;
        RoamFailure failure;
        const char *text;
    };
    // A new code usually needs only a row here; epochConflict and auth are the two failures with
    // extra handling in the loop below. The texts are UTF-8 and must be read with fromUtf8.
    static const Known known[] = {
        {"roam_unsupported_version", RoamFailure::unsupportedVersion, "配置漫游协议版本不支持，请升级 App"},
        {"roam_quota_exceeded", RoamFailure::quotaExceeded, "配置空间已满"},
        {"roam_item_too_large", RoamFailure::itemTooLarge, "单条配置超过大小上限"},
        {"roam_too_many_items", RoamFailure::tooManyItems, "配置条数超过上限"},
        {"roam_epoch_conflict", RoamFailure::epochConflict, "密钥版本已被其他设备更新"},
        {"roam_recovery_exists", RoamFailure::recoveryExists, "云端已有配置漫游密钥，请先恢复或重置"},
        {"roam_pairing_not_found", RoamFailure::pairingNotFound, "这次配对接已不存在"},
        {"roam_pairing_expired", RoamFailure::pairingExpired, "配对已过期，请重新发起"},
        {"roam_pairing_conflict", RoamFailure::pairingConflict, "配对状态已变化"},
        {"roam_account_unbound", RoamFailure::auth, "本设备还没绑定到 Pro 账号，请重新登录"},
    };
    if (code) {
        // The account's device list no longer holds this device, whatever status says it.
        if (*code == QLatin1String("device_revoked"))
            return RoamException::serviceRefusal(message.value_or(QStringLiteral("设备授权失效，请重新登录账号")));
        for (const Known &entry : known) {
            if (*code == QLatin1String(entry.code)) {
                const QString text = message.value_or(QString::fromUtf8(entry.text));
                // The only failure that carries the epoch from the answer. The empty argument
                // before it is the place of the retry delay, which only 429 fills.
                if (entry.failure == RoamFailure::epochConflict)
                    return RoamException(entry.failure, text, std::nullopt, epoch);
                // Auth failures stated by the service go through serviceRefusal, as for
                // device_revoked and 401. Those found locally, before an answer, use the plain
                // constructor.
                if (entry.failure == RoamFailure::auth)
                    return RoamException::serviceRefusal(text);
                return RoamException(entry.failure, text);
            }
        }
    }
    // Only the answer to a request signed afresh gets here (sendConfirmingRefusal): the
    // refusal holds.
    if (status == 401)
        return RoamException::serviceRefusal(message.value_or(QStringLiteral("设备授权失效，请重新登录账号")));
    if (status == 429)
        return RoamException(RoamFailure::rateLimited, message.value_or(QStringLiteral("请求太频繁，请稍后再试")),
                             readRetryAfter(headers));
    // Takes in more than the 4xx range: the caller excludes only 200, so an unexpected 204 or 302
    // also ends here.
    if (status < 500)
        return fail(RoamFailure::badRequest, QStringLiteral("请求不被服务端接受（HTTP %1）").arg(status));
    // An outage of the service counts as a network failure, like a lost connection. The server
    // failure is kept for answers postJson cannot use.
    return fail(RoamFailure::network, QStringLiteral("配置服务暂时不可用（HTTP %1）").arg(status));
}

std::optional<QDateTime> RoamTransport::readTime(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double ms = value.toDouble();
        // The limit is 100 million days on either side of 1970, the range of a JavaScript date. It
        // also keeps the cast below within qint64; the first test catches NaN.
        if (ms != ms || ms > 8.64e15 || ms < -8.64e15)
            return std::nullopt;
        return QDateTime::fromMSecsSinceEpoch(qint64(ms));
    }
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString().trimmed();
    // Decimal text is tried before ISO-8601, so "1700000000000" is read as milliseconds. A bare
    // "2024" therefore means 2024 ms after the epoch, not a year.
    bool ok = false;
    const qint64 ms = text.toLongLong(&ok);
    if (ok)
        return QDateTime::fromMSecsSinceEpoch(ms);
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    // The millisecond forms already give local time, so a text with an offset or "Z" is converted
    // to match them.
    return parsed.toLocalTime();
}

namespace {

// Not a coroutine itself: it serialises the body and copies the shared pointer into postJson's
// frame at once, so neither reference has to outlive this call.
QCoro::Task<Map> post(const std::shared_ptr<RoamTransport::Shared> &shared, const char *path, const OrderedJson &body)
{
    return postJson(shared, QString::fromLatin1(path), body.toJson());
}

} // namespace

// As in the other endpoint methods, members are read only before the first suspension, so the
// transport may be destroyed while the answer is pending.
QCoro::Task<RoamStateInfo> RoamTransport::state() const
{
    auto posting = post(_shared, "/v1/roam/state", versioned());
    const Map answer = co_await std::move(posting);
    co_return RoamStateInfo{readInt(answer.value(QStringLiteral("items"))), readInt(answer.value(QStringLiteral("epoch")))};
}

QCoro::Task<RoamPullPage> RoamTransport::pull() const
{
    auto posting = post(_shared, "/v1/roam/pull", versioned());
    const Map answer = co_await std::move(posting);
    RoamPullPage page;
    for (const QJsonValue &element : readList(answer.value(QStringLiteral("items"))))
        page.items.append(readRemote(element));
    co_return page;
}

QCoro::Task<RoamPushResponse> RoamTransport::push(QList<RoamPushItem> items) const
{
    // Exactly 64 items pass. As this is a coroutine, the exception is stored in the task and
    // surfaces when it is awaited, not at the call.
    if (items.size() > kMaxPushItems)
        throw RoamException(RoamFailure::tooManyItems, QStringLiteral("单次推送条数超过上限"));
    OrderedJson list = OrderedJson::array();
    for (const RoamPushItem &item : items)
        list.append(item.toJson());
    auto posting = post(_shared, "/v1/roam/push", versioned({{QStringLiteral("items"), list}}));
    const Map answer = co_await std::move(posting);
    RoamPushResponse response;
    // A pushed id that the service names in neither list ends up in neither map.
    for (const QJsonValue &element : readList(answer.value(QStringLiteral("accepted")))) {
        const Map entry = readMap(element);
        response.accepted.insert(readString(entry.value(QStringLiteral("id"))), readInt(entry.value(QStringLiteral("rev"))));
    }
    response.conflicts = readConflicts(answer.value(QStringLiteral("conflicts")));
    co_return response;
}

QCoro::Task<RoamDeleteResponse> RoamTransport::remove(QList<RoamDeleteItem> items) const
{
    OrderedJson list = OrderedJson::array();
    for (const RoamDeleteItem &item : items)
        list.append(item.toJson());
    auto posting = post(_shared, "/v1/roam/delete", versioned({{QStringLiteral("items"), list}}));
    const Map answer = co_await std::move(posting);
    RoamDeleteResponse response;
    // Deleted entries are bare ids, unlike the id and revision objects in a push answer.
    for (const QJsonValue &element : readList(answer.value(QStringLiteral("deleted"))))
        response.deleted.insert(readString(element));
    response.conflicts = readConflicts(answer.value(QStringLiteral("conflicts")));
    co_return response;
}

QCoro::Task<qint64> RoamTransport::reset() const
{
    auto posting = post(_shared, "/v1/roam/reset", versioned({{QStringLiteral("confirm"), kResetConfirmation}}));
    const Map answer = co_await std::move(posting);
    // An answer without an epoch gives 0 here, as it does in putKeyring.
    co_return readInt(answer.value(QStringLiteral("epoch")));
}

QCoro::Task<RoamKeyring> RoamTransport::keyring() const
{
    auto posting = post(_shared, "/v1/roam/keyring", versioned());
    const Map answer = co_await std::move(posting);
    RoamKeyring ring;
    ring.epoch = readInt(answer.value(QStringLiteral("epoch")));
    // Only a JSON true counts; 1, "true" or a missing field give false.
    ring.recovery = answer.value(QStringLiteral("recovery")) == QJsonValue(true);
    for (const QJsonValue &element : readList(answer.value(QStringLiteral("devices")))) {
        const Map device = readMap(element);
        ring.devices.append(RoamDeviceKey{readString(device.value(QStringLiteral("deviceId"))),
                                          readString(device.value(QStringLiteral("pubkey")))});
    }
    ring.recoveryWrapped = trimmedText(answer.value(QStringLiteral("recoveryWrapped")));
    co_return ring;
}

QCoro::Task<qint64> RoamTransport::putKeyring(QList<RoamKeyEntry> entries, qint64 expectedEpoch, bool replace) const
{
    OrderedJson list = OrderedJson::array();
    for (const RoamKeyEntry &entry : entries) {
        OrderedJson item = OrderedJson::object({{QStringLiteral("kind"), entry.kind}, {QStringLiteral("ref"), entry.ref}});
        // Without a public key the member is left out altogether, not sent as null or empty text.
        if (entry.pubkey)
            item.insert(QStringLiteral("pubkey"), *entry.pubkey);
        item.insert(QStringLiteral("wrapped"), entry.wrapped);
        list.append(std::move(item));
    }
    // If the service answers roam_epoch_conflict, the caller gets an epochConflict failure with
    // the epoch from that answer.
    OrderedJson body = versioned({{QStringLiteral("expectedEpoch"), expectedEpoch}});
    if (replace)
        body.insert(QStringLiteral("replace"), true);
    body.insert(QStringLiteral("entries"), list);
    auto posting = post(_shared, "/v1/roam/keyring/put", body);
    const Map answer = co_await std::move(posting);
    co_return readInt(answer.value(QStringLiteral("epoch")));
}

// All three arguments are QString, so swapped ones still compile. The order here differs from that
// of the body, where the device name comes last.
QCoro::Task<RoamPairingStart> RoamTransport::pairStart(QString deviceName, QString newPubHex, QString newStaticPubHex) const
{
    auto posting = post(_shared, "/v1/roam/pair/start",
                        versioned({{QStringLiteral("newPub"), newPubHex},
                                   {QStringLiteral("newStaticPub"), newStaticPubHex},
                                   {QStringLiteral("deviceName"), deviceName}}));
    const Map answer = co_await std::move(posting);
    // A missing or unreadable expiry gives none; the pairing still counts as started.
    co_return RoamPairingStart{readString(answer.value(QStringLiteral("pairingId"))),
                               readTime(answer.value(QStringLiteral("expiresAt")))};
}

QCoro::Task<QList<RoamPendingPairing>> RoamTransport::pairPending() const
{
    auto posting = post(_shared, "/v1/roam/pair/pending", versioned());
    const Map answer = co_await std::move(posting);
    QList<RoamPendingPairing> pending;
    for (const QJsonValue &element : readList(answer.value(QStringLiteral("pairings")))) {
        const Map entry = readMap(element);
        pending.append(RoamPendingPairing{readString(entry.value(QStringLiteral("pairingId"))),
                                          readString(entry.value(QStringLiteral("newPub"))),
                                          readString(entry.value(QStringLiteral("deviceName"))),
                                          readTime(entry.value(QStringLiteral("expiresAt")))});
    }
    co_return pending;
}

// The key comes before the pairing id here, while pairFinish takes the id first; both are QString,
// so the compiler will not catch a mix-up.
QCoro::Task<void> RoamTransport::pairAccept(QString oldPubHex, QString pairingId) const
{
    auto posting = post(_shared, "/v1/roam/pair/accept",
                        versioned({{QStringLiteral("pairingId"), pairingId}, {QStringLiteral("oldPub"), oldPubHex}}));
    // The content is ignored, but an answer other than 200 or one that is not an object still
    // throws.
    co_await std::move(posting);
}

QCoro::Task<void> RoamTransport::pairFinish(QString pairingId, QString wrapped) const
{
    auto posting = post(_shared, "/v1/roam/pair/finish",
                        versioned({{QStringLiteral("pairingId"), pairingId}, {QStringLiteral("wrapped"), wrapped}}));
    co_await std::move(posting);
}

QCoro::Task<RoamPairResult> RoamTransport::pairResult(QString pairingId) const
{
    auto posting = post(_shared, "/v1/roam/pair/result", versioned({{QStringLiteral("pairingId"), pairingId}}));
    const Map answer = co_await std::move(posting);
    // The state stays raw text. A value that is neither "done" nor "cancelled", or a missing one,
    // makes both checks of the result false, and a blank key or wrapped text counts as absent.
    co_return RoamPairResult{readString(answer.value(QStringLiteral("state"))), trimmedText(answer.value(QStringLiteral("oldPub"))),
                             trimmedText(answer.value(QStringLiteral("wrapped")))};
}

QCoro::Task<void> RoamTransport::pairCancel(QString pairingId) const
{
    auto posting = post(_shared, "/v1/roam/pair/cancel", versioned({{QStringLiteral("pairingId"), pairingId}}));
    co_await std::move(posting);
}

} // namespace tavrin
