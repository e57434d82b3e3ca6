#pragma once

#include "account/account_store.h"
#include "account/device_identity_store.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonValue>
#include <QLocale>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class Clock;

namespace tavrin {

class IoAiHttpClient;

enum class SsoDeviceAction { restore, remove, rename };

struct SsoLoginDevice {
    QString id;
    QString name;
    QString platform;
    QString osVersion;
    bool current = false;
    std::optional<QDateTime> lastSeen;
    bool removed = false;
};

struct SsoLoginResult {
    AccountProfile account;
};

struct SsoSummary {
    AccountProfile account;
    QList<SsoLoginDevice> loginDevices;
    const QList<SsoLoginDevice> &effectiveLoginDevices() const { return loginDevices; }
};

struct SsoDevicesInfo {
    QList<SsoLoginDevice> loginDevices;
    const QList<SsoLoginDevice> &effectiveLoginDevices() const { return loginDevices; }
};

// A failure of the account service: a snake_case code, the user's sentence, the HTTP status
// (none before or after the exchange) and, for "rate_limited", the seconds to wait.
class SsoApiException : public std::runtime_error {
public:
    SsoApiException(QString code, QString message, std::optional<int> status = std::nullopt,
                    std::optional<int> retryAfterSeconds = std::nullopt);
    const QString &code() const { return _code; }
    const QString &message() const { return _message; }
    std::optional<int> status() const { return _status; }
    std::optional<int> retryAfterSeconds() const { return _retryAfter; }
    QString toString() const;

private:
    QString _code;
    QString _message;
    std::optional<int> _status;
    std::optional<int> _retryAfter;
};

// The account service's JSON client: device registration at sign-in, the account summary and
// the device actions. Each request carries the access token as a bearer token and in the body
// and is not signed; it goes only to an https address with certificate checks (plain http only
// to this machine), since the device secret rides in the login body.
class SsoApi {
public:
    struct Options {
        QString baseAddress;
        QList<QByteArray> trustedCertificates;
        Clock *clock = nullptr;
        std::function<QLocale()> locale;
        // The device facts (readDeviceFacts when absent); may throw.
        std::function<DeviceFacts()> facts;
    };

    explicit SsoApi(Options options);
    ~SsoApi();

    QCoro::Task<SsoLoginResult> login(QString accessToken, DeviceIdentity identity);
    QCoro::Task<SsoSummary> summary(QString accessToken, std::optional<QString> deviceId);
    QCoro::Task<SsoDevicesInfo> devices(QString accessToken, SsoDeviceAction action, QString deviceId,
                                        std::optional<QString> name = std::nullopt);
    QCoro::Task<SsoDevicesInfo> restoreDevice(QString accessToken, QString deviceId);
    QCoro::Task<SsoDevicesInfo> removeDevice(QString accessToken, QString deviceId);

    static std::optional<SsoLoginResult> parseLoginResult(const QString &body);
    static std::optional<SsoSummary> parseSummary(const QString &body);
    static std::optional<SsoDevicesInfo> parseDevices(const QString &body);
    static std::optional<AccountProfile> parseAccount(const QJsonValue &value);
    static std::optional<SsoLoginDevice> parseLoginDevice(const QJsonValue &value);
    // Seconds from a "retry-after" value: a positive decimal integer, else none.
    static std::optional<int> parseRetryAfter(const std::optional<QString> &value);

    // The instance's inside, shared with its requests in flight.
    struct State;

private:
    std::shared_ptr<State> _state;
};

} // namespace tavrin
