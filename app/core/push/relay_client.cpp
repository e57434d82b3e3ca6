/*
 * Talks to the push relay over HTTP and turns its JSON answers into typed results. A public call
 * builds a request and hands it to _unwrap, which applies the https rule, sends it, and unpacks
 * the envelope; the call then reads its fields from the returned data with tolerant converters, so
 * a missing or oddly typed field becomes an empty, zero or unset value. Failures take the other
 * path: transport errors, bodies without an envelope and envelope codes other than 200 become
 * different exception types. A client is bound at construction to one normalized address, which
 * all its calls share.
 */
#include "core/push/relay_client.h"

#include "core/error/app_exception.h"
#include "core/network/api_envelope.h"
#include "platform/http/tolvo.h"
#include "platform/http/tolvo_exception.h"
#include "platform/http/tolvo_options.h"
#include "platform/http/tolvo_request.h"
#include "platform/http/tolvo_response.h"
#include "platform/json/json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <cmath>

namespace {
constexpr int kConnectTimeoutMs = 15000;
constexpr int kReceiveTimeoutMs = 35000;

const QString kHttpsRequired = QStringLiteral("推送中转地址必须是 https（本机地址除外）");

bool isLoopbackHost(const QString &host)
{
    const QString h = host.toLower();
    return h == QStringLiteral("127.0.0.1") || h == QStringLiteral("::1") || h == QStringLiteral("localhost");
}

// A bare prefix test that doesn't trim, so it relies on the address having gone through normalize
// first.
bool isPlainHttp(const QString &address)
{
    return address.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive);
}

// Lets callers look up keys without a type check: anything but an object becomes an empty object,
// whose lookups all give undefined.
QJsonObject objectOf(const QJsonValue &value)
{
    return value.isObject() ? value.toObject() : QJsonObject();
}

// Flattens any JSON value to text, so an id sent as 42 and one sent as "42" read the same.
// Undefined and null both give an empty string.
QString textOf(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isUndefined() || value.isNull())
        return {};
    if (value.isDouble()) {
        const double d = value.toDouble();
        // The bound lies just below 2^53 (about 9.007e15), up to which a double holds each whole
        // number exactly. Such values print as plain digits, so 1700000000000 doesn't turn into
        // exponent notation.
        if (std::floor(d) == d && std::abs(d) < 9e15)
            return QString::number(qint64(d));
        return QString::number(d);
    }
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return QString::fromUtf8(QJsonDocument(value.isArray() ? QJsonDocument(value.toArray())
                                                           : QJsonDocument(value.toObject()))
                                 .toJson(QJsonDocument::Compact));
}

// Only a real JSON boolean counts. A missing value, "true" as text or 1 gives nullopt, which keeps
// "not reported" apart from false.
std::optional<bool> boolOf(const QJsonValue &value)
{
    return value.isBool() ? std::optional<bool>(value.toBool()) : std::nullopt;
}

// The body as JSON when it is JSON or a text holding JSON.
std::optional<QJsonValue> jsonBodyOf(const TolvoResponse &response)
{
    if (response.isJson())
        return response.json();
    const QByteArray raw = response.isText() ? response.text().toUtf8() : response.bytes();
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(raw, &error);
    // The parser accepts an object or an array at the top level, so an HTML error page or an empty
    // body ends here as nullopt.
    if (error.error != QJsonParseError::NoError || document.isNull())
        return std::nullopt;
    return document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
}

// The body in whatever form it arrived, kept as text so the exception can carry it along.
std::optional<QString> bodyText(const TolvoResponse &response)
{
    if (response.isText())
        return response.text();
    if (response.isBytes())
        return QString::fromUtf8(response.bytes());
    if (response.isJson())
        return QString::fromUtf8(toJsonText(response.json()));
    return std::nullopt;
}

// Used both for error statuses reported by the HTTP layer and for answers, even with status 200,
// whose body is no envelope. The message therefore shows the status and asks whether an instance
// address was entered instead of the relay's.
[[noreturn]] void throwNoEnvelope(const TolvoResponse &response)
{
    throw ServerException(QStringLiteral("推送中转暂时没有给出可用的答复（错误 ") + QString::number(response.statusCode) +
                              QStringLiteral("）—— 地址是不是填成了实例地址？"),
                          std::nullopt, bodyText(response), response.statusCode);
}

[[noreturn]] void throwTransport(const TolvoException &failure)
{
    switch (failure.kind()) {
    case TolvoExceptionKind::ConnectionTimeout:
    case TolvoExceptionKind::SendTimeout:
    case TolvoExceptionKind::ReceiveTimeout:
        throw TimeoutException(QStringLiteral("推送中转超时：") + failure.message());
    case TolvoExceptionKind::Cancelled:
        throw RequestCancelledException();
    case TolvoExceptionKind::BadResponse:
        // A bad response that carries no response object falls through to the general connection
        // failure below.
        if (failure.response())
            throwNoEnvelope(*failure.response());
        break;
    default:
        break;
    }
    const QString reason = failure.message().isEmpty() ? tolvoExceptionKindName(failure.kind()) : failure.message();
    throw NetworkException(QStringLiteral("推送中转连接失败：") + reason);
}
} // namespace

bool RelayClient::refusesPlainHttp(const QString &address, bool carriesAdminToken)
{
    // QUrl gives an IPv6 host without its brackets, so "[::1]" in an address compares equal to
    // "::1". With the administrator token the loopback exception is not even consulted.
    return isPlainHttp(address) && (carriesAdminToken || !isLoopbackHost(QUrl(address).host()));
}

RelayVerifyResult RelayVerifyResult::fromJson(const QJsonObject &json)
{
    RelayVerifyResult result;
    result.webhookUrl = textOf(json.value(QStringLiteral("webhookUrl")));
    result.codeOk = boolOf(json.value(QStringLiteral("codeOk")));
    result.secretOk = boolOf(json.value(QStringLiteral("secretOk")));
    result.urlOk = boolOf(json.value(QStringLiteral("urlOk")));
    const QJsonValue last = json.value(QStringLiteral("lastEventAt"));
    // textOf would turn null into an empty string; this test keeps "no event yet" as an unset
    // optional.
    if (!last.isUndefined() && !last.isNull())
        result.lastEventAt = textOf(last);
    return result;
}

RelayInstance RelayInstance::fromJson(const QJsonObject &json)
{
    return RelayInstance{textOf(json.value(QStringLiteral("instanceId"))), textOf(json.value(QStringLiteral("deviceCode"))),
                         textOf(json.value(QStringLiteral("webhookSecret")))};
}

// The base address is taken from _address, not from the argument, so the https check in _unwrap
// and the actual connection use the same normalized text.
RelayClient::RelayClient(const QString &relayAddress, Options options) : _address(normalize(relayAddress))
{
    TolvoOptions http;
    http.baseAddress = _address;
    http.headers.set(QStringLiteral("Accept"), QStringLiteral("application/json"));
    http.headers.set(QStringLiteral("User-Agent"), QStringLiteral("orvale-client"));
    http.connectTimeoutMs = kConnectTimeoutMs;
    http.receiveTimeoutMs = kReceiveTimeoutMs;
    http.responseType = TolvoResponseType::Json;
    http.trustedCertificates = std::move(options.trustedCertificates);
    http.clock = options.clock;
    _http = std::make_shared<Tolvo>(std::move(http));
}

RelayClient::~RelayClient()
{
    _http->close();
}

QString RelayClient::normalize(const QString &address)
{
    QString text = address.trimmed();
    // An empty address stays empty; going on would make it a scheme without a host.
    if (text.isEmpty())
        return text;
    if (!text.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive) &&
        !text.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive))
        text.prepend(QStringLiteral("https://"));
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

qint64 RelayClient::asInt(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double d = value.toDouble();
        // Converting a double outside the qint64 range is undefined behaviour, so values beyond
        // 9.2e18, just under the limit of about 9.223e18, give 0. Within range the fraction is
        // dropped: 3.9 gives 3 and -3.9 gives -3.
        if (!std::isfinite(d) || std::abs(d) > 9.2e18)
            return 0;
        return qint64(d);
    }
    bool ok = false;
    const qint64 parsed = textOf(value).trimmed().toLongLong(&ok, 10);
    return ok ? parsed : 0;
}

// The single way out for all requests. The scheme check comes before the send, so a refused
// request puts no pairing code or token on the wire.
QCoro::Task<QJsonValue> RelayClient::_unwrap(TolvoRequest request, bool carriesAdminToken)
{
    // Plain http only to this machine; the administrator token never over http at all.
    if (refusesPlainHttp(_address, carriesAdminToken))
        throw NetworkException(kHttpsRequired);
    // This copy keeps the HTTP object alive while the coroutine is suspended; after the wait only
    // locals are used, no members.
    auto http = _http;
    TolvoResponse response;
    try {
        auto sending = http->send(std::move(request));
        response = co_await sending;
    } catch (const TolvoException &failure) {
        throwTransport(failure);
    }
    const std::optional<QJsonValue> body = jsonBodyOf(response);
    const std::optional<ApiEnvelope> envelope = body ? ApiEnvelope::tryParse(*body) : std::nullopt;
    if (!envelope)
        throwNoEnvelope(response);
    // This code comes from the envelope in the body and is separate from the HTTP status: a
    // response with status 200 can still fail here.
    if (envelope->code != 200)
        throw ApiException(envelope->message, int(envelope->code), envelope->message, envelope->data);
    co_return envelope->data;
}

namespace {
TolvoRequest post(const QString &path, const OrderedJson &body)
{
    TolvoRequest request;
    request.method = QStringLiteral("POST");
    request.path = path;
    request.body = TolvoBody::json(body);
    return request;
}
// "instanceId", "deviceToken" (the pairing code), "deviceId", in this order.
OrderedJson deviceBody(const QString &instanceId, const QString &pairingCode, const QString &deviceId)
{
    OrderedJson body = OrderedJson::Object{};
    body.insert(QStringLiteral("instanceId"), instanceId);
    body.insert(QStringLiteral("deviceToken"), pairingCode);
    body.insert(QStringLiteral("deviceId"), deviceId);
    return body;
}
} // namespace

QCoro::Task<void> RelayClient::registerDevice(QString deviceId, QString pairingCode, QString pushToken,
                                              QString instanceId, QString mailboxEmail)
{
    OrderedJson body = deviceBody(instanceId, pairingCode, deviceId);
    body.insert(QStringLiteral("mailboxEmail"), mailboxEmail);
    body.insert(QStringLiteral("token"), pushToken);
    body.insert(QStringLiteral("platform"), QStringLiteral("windows"));
    auto sending = _unwrap(post(QStringLiteral("/register"), body));
    co_await sending;
}

QCoro::Task<qint64> RelayClient::unregisterDevice(QString deviceId, QString pairingCode, QString instanceId)
{
    auto sending = _unwrap(post(QStringLiteral("/unregister"), deviceBody(instanceId, pairingCode, deviceId)));
    const QJsonValue data = co_await sending;
    // Data that is no object, or lacks the count, gives 0; a refusal by the relay has already
    // thrown in _unwrap.
    co_return asInt(objectOf(data).value(QStringLiteral("removed")));
}

QCoro::Task<QStringList> RelayClient::devices(QString deviceId, QString pairingCode, QString instanceId)
{
    auto sending = _unwrap(post(QStringLiteral("/devices"), deviceBody(instanceId, pairingCode, deviceId)));
    const QJsonValue data = co_await sending;
    QStringList mailboxes;
    const QJsonValue list = objectOf(data).value(QStringLiteral("mailboxes"));
    // No list reads as no registered mailboxes, and malformed or empty entries are skipped one by
    // one, so one bad entry doesn't lose the rest.
    if (!list.isArray())
        co_return mailboxes;
    for (const QJsonValue &entry : list.toArray()) {
        if (!entry.isObject())
            continue;
        const QString address = textOf(entry.toObject().value(QStringLiteral("mailboxEmail")));
        if (!address.isEmpty())
            mailboxes << address;
    }
    co_return mailboxes;
}

QCoro::Task<RelayVerifyResult> RelayClient::verifyWebhook(QString pairingCode, QString instanceId, QString webhookUrl)
{
    OrderedJson body = OrderedJson::Object{};
    body.insert(QStringLiteral("instanceId"), instanceId);
    // Empty values are left out rather than sent as empty strings. The pairing code goes under
    // "deviceCode" here, while deviceBody sends it as "deviceToken".
    if (!pairingCode.isEmpty())
        body.insert(QStringLiteral("deviceCode"), pairingCode);
    if (!webhookUrl.isEmpty())
        body.insert(QStringLiteral("webhookUrl"), webhookUrl);
    auto sending = _unwrap(post(QStringLiteral("/verify-webhook"), body));
    const QJsonValue data = co_await sending;
    co_return RelayVerifyResult::fromJson(objectOf(data));
}

QCoro::Task<RelayHealth> RelayClient::health()
{
    TolvoRequest request;
    request.path = QStringLiteral("/health");
    auto sending = _unwrap(std::move(request));
    const QJsonValue data = co_await sending;
    // Only a literal true counts as configured; a missing key, "true" as text or 1 reads as false.
    // An unreachable relay throws instead of giving false.
    co_return RelayHealth{objectOf(data).value(QStringLiteral("fcmConfigured")) == QJsonValue(true)};
}

QCoro::Task<RelayInstance> RelayClient::createInstance(QString adminToken, QString name)
{
    OrderedJson body = OrderedJson::Object{};
    if (!name.trimmed().isEmpty())
        body.insert(QStringLiteral("name"), name.trimmed());
    TolvoRequest request = post(QStringLiteral("/admin/instances"), body);
    request.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + adminToken.trimmed());
    // The flag must accompany the Authorization header: it makes _unwrap refuse http even for a
    // loopback host.
    auto sending = _unwrap(std::move(request), true);
    const QJsonValue data = co_await sending;
    co_return RelayInstance::fromJson(objectOf(data));
}
