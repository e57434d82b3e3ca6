/*
 * Signs this device in with the account service, reads the account summary and runs device
 * actions, all as JSON POSTs. login(), summary() and devices() build a payload and await post(),
 * which checks the address, sends, reads a bounded body and turns any status but 200 into an
 * SsoApiException through mapFailure(). A 200 body goes to the static parsers; one they cannot
 * read ends as "bad_response". The calls share a State, which stays alive until the last of them
 * is done.
 */
#include "account/sso_api.h"

#include "account/account_copy.h"
#include "account/sso_texts.h"
#include "addon_service_config.h"
#include "ai/io_ai_http_client.h"
#include "ai/redact_secrets.h"

#include "platform/async/clock.h"
#include "platform/diag/debug_log.h"
#include "platform/http/tolvo_byte_stream.h"
#include "platform/json/json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <cmath>
#include <typeinfo>

namespace tavrin {
namespace {

// Matters only for a 404: mapFailure() reads one on devices differently from one on login or
// summary.
enum class Endpoint { login, summary, devices };

constexpr qint64 kBodyLimit = 65536;
constexpr int kResponseLimitMs = 20000;

// Only a JSON object passes; an empty body, a syntax error or a top-level array gives none.
std::optional<QJsonObject> decodeMap(const QString &body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// Tries the keys in the given order, so the preferred spelling goes first. Missing, non-string and
// blank values are passed over: {"id": " ", "accountId": "a1"} yields "a1". A numeric id is not
// converted and counts as missing.
std::optional<QString> firstString(const QJsonObject &object, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isString() && !value.toString().trimmed().isEmpty())
            return value.toString().trimmed();
    }
    return std::nullopt;
}

// Lenient truth value: true, a non-zero number, or the text "true" in any case with or without
// spaces around it. The text "1", null and a missing key give false.
bool flag(const QJsonValue &value)
{
    if (value.isBool())
        return value.toBool();
    if (value.isString())
        return value.toString().trimmed().toLower() == QLatin1String("true");
    if (value.isDouble())
        return value.toDouble() != 0;
    return false;
}

// Tells seconds from milliseconds since the epoch by size: up to 100,000,000,000 counts as
// seconds, above that as milliseconds. So 1,700,000,000 and 1,700,000,000,000 give the same
// moment.
std::optional<QDateTime> fromNumber(double number)
{
    // The bound keeps the cast defined and the multiplication in range: negative numbers take the
    // seconds branch, and -9.0e15 * 1000 = -9.0e18 still fits a qint64.
    if (!std::isfinite(number) || std::fabs(number) > 9.0e15)
        return std::nullopt;
    const qint64 n = qint64(std::trunc(number));
    const qint64 ms = n <= 100'000'000'000LL ? n * 1000 : n;
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
}

// Returns the first usable time, in local time. A value of the wrong type, out of range or
// unparsable moves the search on to the next key.
std::optional<QDateTime> firstTime(const QJsonObject &object, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isDouble()) {
            if (auto time = fromNumber(value.toDouble()))
                return time;
            continue;
        }
        if (!value.isString())
            continue;
        const QString text = value.toString().trimmed();
        bool ok = false;
        // Digits alone are an epoch number, so the text "1700000000" works like the number; text
        // with dashes and colons fails here and goes on to ISO parsing.
        const qint64 n = text.toLongLong(&ok);
        if (ok) {
            if (auto time = fromNumber(double(n)))
                return time;
            continue;
        }
        const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (parsed.isValid())
            return parsed.toLocalTime();
    }
    return std::nullopt;
}

// Elements the parser rejects are dropped and the rest keep their order, so one bad entry does not
// lose the list. A missing or non-array value looks the same as an empty array.
template<typename T>
QList<T> parseList(const QJsonValue &value, std::optional<T> (*parser)(const QJsonValue &))
{
    QList<T> out;
    if (!value.isArray())
        return out;
    for (const QJsonValue &element : value.toArray()) {
        if (auto parsed = parser(element))
            out.append(*parsed);
    }
    return out;
}

// Gives the log the exception's type name in place of what(), whose text could quote request
// details.
QString ssoApiErrorType(const std::exception &error)
{
    return QString::fromLatin1(typeid(error).name());
}

QString actionText(SsoDeviceAction action)
{
    switch (action) {
    case SsoDeviceAction::restore:
        return QStringLiteral("restore");
    case SsoDeviceAction::remove:
        return QStringLiteral("remove");
    case SsoDeviceAction::rename:
        return QStringLiteral("rename");
    }
    return {};
}

} // namespace

// what() holds only the code and status, for example "SsoApiException(rate_limited/429)"; the
// user's sentence stays in message(). The base class is built first, so it reads `code` before the
// member initialiser moves it away.
SsoApiException::SsoApiException(QString code, QString message, std::optional<int> status, std::optional<int> retryAfterSeconds)
    : std::runtime_error(("SsoApiException(" + code + (status ? "/" + QString::number(*status) : QString()) + ")").toStdString()),
      _code(std::move(code)), _message(std::move(message)), _status(status), _retryAfter(retryAfterSeconds)
{
}

QString SsoApiException::toString() const
{
    return QString::fromStdString(what());
}

// Each coroutine takes its own reference, so the options and the HTTP client stay valid across a
// suspension even if the SsoApi is destroyed meanwhile.
struct SsoApi::State {
    Options options;
    std::unique_ptr<IoAiHttpClient> http;
    // Set when login() gets "bad_input" for a body with osVersion; later logins through this
    // instance leave the field out.
    bool osVersionRefused = false;

    AccountCopy copy() const { return AccountCopy::forLocale(options.locale ? options.locale() : QLocale(QLocale::Chinese)); }
    Clock &clock() const { return options.clock ? *options.clock : Clock::system(); }

    SsoApiException failure(const QString &code, std::optional<int> status = std::nullopt,
                            std::optional<int> retryAfter = std::nullopt) const
    {
        return SsoApiException(code, copy().errorFor(code, retryAfter), status, retryAfter);
    }

    // Turns a non-200 answer into a code and a sentence. The order matters, as the first match
    // wins; what no check claims keeps the server's own code and message. A 404 on devices gives
    // "device_not_found" with an empty body, but "server_error" with the code "not_found".
    SsoApiException mapFailure(int status, const QString &body, const QString &accessToken, Endpoint endpoint,
                               std::optional<int> retryAfter) const
    {
        QString code;
        std::optional<QString> message;
        if (body.trimmed().startsWith(QLatin1Char('{'))) {
            if (const auto root = decodeMap(body)) {
                const QJsonValue codeValue = root->value(QStringLiteral("code"));
                if (codeValue.isString())
                    code = codeValue.toString().trimmed();
                const QJsonValue messageValue = root->value(QStringLiteral("message"));
                if (messageValue.isString())
                    message = messageValue.toString();
            }
        }
        // Comes before the 401 check, so that a 401 with this code does not end as
        // "session_expired".
        if (code == QLatin1String("device_removed"))
            return failure(QStringLiteral("device_removed"), status);
        if (status == 401 || code == QLatin1String("sso_token_invalid"))
            return failure(QStringLiteral("session_expired"), status);
        if (status == 429 || code == QLatin1String("rate_limited"))
            return failure(QStringLiteral("rate_limited"), status, retryAfter);
        if (status == 400 || code == QLatin1String("bad_input") || code == QLatin1String("input_too_large"))
            return failure(QStringLiteral("bad_input"), status);
        // Without a known code, a 404 on devices is taken to mean the device, while on login and
        // summary it counts as a fault of the server.
        if (status == 404) {
            if (code == QLatin1String("device_not_found"))
                return failure(QStringLiteral("device_not_found"), status);
            if (code == QLatin1String("not_found"))
                return failure(QStringLiteral("server_error"), status);
            return failure(endpoint == Endpoint::devices ? QStringLiteral("device_not_found") : QStringLiteral("server_error"),
                           status);
        }
        // Has to precede the next check, which would turn a 503 into "server_error".
        if (status == 503)
            return failure(code == QLatin1String("sso_unconfigured") ? code : QStringLiteral("sso_unavailable"), status);
        if (status >= 500)
            return failure(QStringLiteral("server_error"), status);
        // Reached by statuses such as 403 or 409. The server's sentence is shown to the user, so
        // the access token is redacted in case it is echoed there; a blank or missing message
        // gives the generic text.
        const QString finalCode = code.isEmpty() ? QStringLiteral("http_error") : code;
        const QString shown = message && !message->trimmed().isEmpty()
                                  ? redactSecrets(message->trimmed(), {accessToken})
                                  : copy().serviceUnavailable();
        return SsoApiException(finalCode, shown, status);
    }
};

namespace {

// One POST of {"v": 1, …payload}; the body text of a 200 answer, else the mapped failure.
QCoro::Task<QString> post(std::shared_ptr<SsoApi::State> state, QString path, QString accessToken,
                          OrderedJson::Object payload, Endpoint endpoint)
{
    const QString address = state->options.baseAddress + path;
    // Checked before anything is sent, because the header and body carry the access token, and for
    // login the device secret too.
    if (!AddonServiceConfig::isSafeAddress(QUrl(address))) {
        DebugLog::write(QStringLiteral("账号服务地址不安全（只接受 https 或本机 http），不发送"));
        throw state->failure(QStringLiteral("sso_unconfigured"));
    }
    OrderedJson::Object members{{QStringLiteral("v"), OrderedJson(1)}};
    for (auto &member : payload)
        members.push_back(std::move(member));
    AiHttpRequest request;
    request.uri = address;
    request.headers.set(QStringLiteral("content-type"), QStringLiteral("application/json"));
    request.headers.set(QStringLiteral("accept"), QStringLiteral("application/json"));
    request.headers.set(QStringLiteral("authorization"), QStringLiteral("Bearer ") + accessToken);
    request.bodyBytes = OrderedJson(std::move(members)).toJson();
    CancelToken limit;
    request.cancelToken = limit;
    Subscription timer =
        state->clock().schedule(kResponseLimitMs, [limit]() mutable { limit.cancel(QStringLiteral("time limit")); });
    AiHttpResponse response;
    bool sent = false;
    try {
        auto sending = state->http->send(std::move(request));
        response = co_await std::move(sending);
        sent = true;
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("账号服务请求失败（网络）：") + ssoApiErrorType(error));
    }
    // Runs whether send() returned or threw, since the handler above swallows the exception. A
    // time-out and a transport failure then look alike to the caller: "network" without a status.
    timer.cancel();
    if (!sent)
        throw state->failure(QStringLiteral("network"));

    // At most 64 KiB; a failing stream reaches the caller unchanged.
    QByteArray bytes;
    try {
        // Each read asks only for the room left under the limit; an absent chunk marks the end of
        // the stream.
        while (response.stream && bytes.size() < kBodyLimit) {
            auto reading = response.stream->next(kBodyLimit - bytes.size());
            const auto chunk = co_await std::move(reading);
            if (!chunk)
                break;
            bytes += *chunk;
        }
    } catch (...) {
        if (response.close)
            response.close();
        throw;
    }
    if (response.close)
        response.close();
    // Decoding waits until the bytes are joined, so a multi-byte character split across two chunks
    // is not damaged.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString body = decoder.decode(bytes);
    if (response.status == 200)
        co_return body;
    const auto retryAfter = SsoApi::parseRetryAfter(response.headers.contains(QStringLiteral("retry-after"))
                                                        ? std::optional<QString>(response.headers.value(QStringLiteral("retry-after")))
                                                        : std::nullopt);
    throw state->mapFailure(response.status, body, accessToken, endpoint, retryAfter);
}

// The default name stands in twice: when the given name is blank, and when sanitizing leaves
// nothing of it. An unknown osVersion is left out, not sent empty.
OrderedJson::Object devicePayload(const DeviceIdentity &identity, const DeviceFacts &facts, bool omitOsVersion)
{
    const QString trimmed = facts.deviceName.trimmed();
    const QString name = trimmed.isEmpty() ? defaultSsoDeviceName() : sanitizeSsoDeviceName(trimmed);
    OrderedJson::Object device{{QStringLiteral("id"), OrderedJson(identity.deviceId)},
                               {QStringLiteral("name"), OrderedJson(name.isEmpty() ? defaultSsoDeviceName() : name)},
                               {QStringLiteral("secret"), OrderedJson(identity.deviceSecret)},
                               {QStringLiteral("platform"), OrderedJson(ssoPlatformText())}};
    const QString version = sanitizeSsoOsVersion(facts.osVersion);
    if (!version.isEmpty() && !omitOsVersion)
        device.push_back({QStringLiteral("osVersion"), OrderedJson(version)});
    return device;
}

} // namespace

// The HTTP client is built from the stored options, as the parameter has been moved from by then.
// The clock is a raw pointer and must outlive the state.
SsoApi::SsoApi(Options options) : _state(std::make_shared<State>())
{
    _state->options = std::move(options);
    _state->http = std::make_unique<IoAiHttpClient>(_state->options.clock, _state->options.trustedCertificates);
}

SsoApi::~SsoApi() = default;

// If the service answers "bad_input" to a body with osVersion, the login is sent once more without
// that field; a failure of the second attempt goes to the caller.
QCoro::Task<SsoLoginResult> SsoApi::login(QString accessToken, DeviceIdentity identity)
{
    const std::shared_ptr<State> state = _state;
    DeviceFacts facts;
    // Unreadable facts do not stop the sign-in: it goes on with the default name and no OS
    // version.
    try {
        facts = state->options.facts ? state->options.facts() : readDeviceFacts();
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("读取设备信息失败（回退默认名字）：") + ssoApiErrorType(error));
        facts = DeviceFacts{defaultSsoDeviceName(), QString()};
    }
    const bool sendsVersion = !sanitizeSsoOsVersion(facts.osVersion).isEmpty() && !state->osVersionRefused;
    QString body;
    bool retry = false;
    try {
        auto sending = post(state, QStringLiteral("/v1/sso/login"), accessToken,
                            {{QStringLiteral("accessToken"), OrderedJson(accessToken)},
                             {QStringLiteral("device"), OrderedJson(devicePayload(identity, facts, state->osVersionRefused))}},
                            Endpoint::login);
        body = co_await std::move(sending);
    } catch (const SsoApiException &error) {
        if (error.code() != QLatin1String("bad_input") || !sendsVersion || state->osVersionRefused)
            throw;
        // co_await is not allowed inside a catch handler, so the handler only sets a flag and the
        // second request is sent below.
        retry = true;
    }
    if (retry) {
        state->osVersionRefused = true;
        DebugLog::write(QStringLiteral("网关不认识 device.osVersion（多半是老版本），本次登录不再上报"));
        auto resending = post(state, QStringLiteral("/v1/sso/login"), accessToken,
                              {{QStringLiteral("accessToken"), OrderedJson(accessToken)},
                               {QStringLiteral("device"), OrderedJson(devicePayload(identity, facts, true))}},
                              Endpoint::login);
        body = co_await std::move(resending);
    }
    auto result = parseLoginResult(body);
    if (!result)
        throw state->failure(QStringLiteral("bad_response"));
    co_return *result;
}

// A blank device id is left out of the payload. The account has to parse, while unusable device
// entries are only skipped.
QCoro::Task<SsoSummary> SsoApi::summary(QString accessToken, std::optional<QString> deviceId)
{
    const std::shared_ptr<State> state = _state;
    OrderedJson::Object payload{{QStringLiteral("accessToken"), OrderedJson(accessToken)}};
    if (deviceId && !deviceId->trimmed().isEmpty())
        payload.push_back({QStringLiteral("deviceId"), OrderedJson(deviceId->trimmed())});
    auto sending = post(state, QStringLiteral("/v1/sso/summary"), accessToken, std::move(payload), Endpoint::summary);
    const QString body = co_await std::move(sending);
    auto result = parseSummary(body);
    if (!result)
        throw state->failure(QStringLiteral("bad_response"));
    co_return *result;
}

// The device id is trimmed and left out when blank, while a given name goes out unchanged, even if
// empty.
QCoro::Task<SsoDevicesInfo> SsoApi::devices(QString accessToken, SsoDeviceAction action, QString deviceId,
                                            std::optional<QString> name)
{
    const std::shared_ptr<State> state = _state;
    OrderedJson::Object payload{{QStringLiteral("accessToken"), OrderedJson(accessToken)},
                                {QStringLiteral("action"), OrderedJson(actionText(action))}};
    if (!deviceId.trimmed().isEmpty())
        payload.push_back({QStringLiteral("deviceId"), OrderedJson(deviceId.trimmed())});
    if (name)
        payload.push_back({QStringLiteral("name"), OrderedJson(*name)});
    auto sending = post(state, QStringLiteral("/v1/sso/devices"), accessToken, std::move(payload), Endpoint::devices);
    const QString body = co_await std::move(sending);
    auto result = parseDevices(body);
    if (!result)
        throw state->failure(QStringLiteral("bad_response"));
    co_return *result;
}

QCoro::Task<SsoDevicesInfo> SsoApi::restoreDevice(QString accessToken, QString deviceId)
{
    return devices(std::move(accessToken), SsoDeviceAction::restore, std::move(deviceId));
}

QCoro::Task<SsoDevicesInfo> SsoApi::removeDevice(QString accessToken, QString deviceId)
{
    return devices(std::move(accessToken), SsoDeviceAction::remove, std::move(deviceId));
}

// Zero, negative numbers and the HTTP-date form give none. "120" gives 120, and "5000000000" is
// capped at 1,000,000,000, which fits an int.
std::optional<int> SsoApi::parseRetryAfter(const std::optional<QString> &value)
{
    if (!value)
        return std::nullopt;
    bool ok = false;
    const qint64 seconds = value->trimmed().toLongLong(&ok);
    if (!ok || seconds <= 0)
        return std::nullopt;
    return int(std::min<qint64>(seconds, 1'000'000'000));
}

// Only the id is required. A missing email or name becomes an empty string and a missing
// emailVerified becomes false.
std::optional<AccountProfile> SsoApi::parseAccount(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto id = firstString(object, {"id", "accountId"});
    if (!id)
        return std::nullopt;
    return AccountProfile{*id, firstString(object, {"email"}).value_or(QString()),
                          firstString(object, {"name", "displayName"}).value_or(QString()),
                          flag(object.value(QStringLiteral("emailVerified")))};
}

// An entry without a usable id is rejected, and parseList() then drops it. Other missing texts
// become empty, missing flags false, and an unreadable lastSeen stays unset.
std::optional<SsoLoginDevice> SsoApi::parseLoginDevice(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto id = firstString(object, {"id", "deviceId", "device_id"});
    if (!id)
        return std::nullopt;
    SsoLoginDevice device;
    device.id = *id;
    device.name = firstString(object, {"name", "deviceName"}).value_or(QString());
    device.platform = firstString(object, {"platform"}).value_or(QString());
    device.osVersion = sanitizeSsoOsVersion(firstString(object, {"osVersion", "os_version"}).value_or(QString()));
    device.current = flag(object.value(QStringLiteral("current")));
    device.lastSeen = firstTime(object, {"lastSeen", "last_seen"});
    device.removed = flag(object.value(QStringLiteral("removed")));
    return device;
}

std::optional<SsoLoginResult> SsoApi::parseLoginResult(const QString &body)
{
    const auto root = decodeMap(body);
    if (!root)
        return std::nullopt;
    const auto account = parseAccount(root->value(QStringLiteral("account")));
    if (!account)
        return std::nullopt;
    return SsoLoginResult{*account};
}

std::optional<SsoSummary> SsoApi::parseSummary(const QString &body)
{
    const auto root = decodeMap(body);
    if (!root)
        return std::nullopt;
    const auto account = parseAccount(root->value(QStringLiteral("account")));
    if (!account)
        return std::nullopt;
    return SsoSummary{*account, parseList<SsoLoginDevice>(root->value(QStringLiteral("loginDevices")), &parseLoginDevice)};
}

// Needs no account: any JSON object is accepted, and without loginDevices the list is empty.
std::optional<SsoDevicesInfo> SsoApi::parseDevices(const QString &body)
{
    const auto root = decodeMap(body);
    if (!root)
        return std::nullopt;
    return SsoDevicesInfo{parseList<SsoLoginDevice>(root->value(QStringLiteral("loginDevices")), &parseLoginDevice)};
}

} // namespace tavrin
