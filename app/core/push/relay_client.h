#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class Clock;
class Tolvo;
struct TolvoRequest;

struct RelayVerifyResult {
    QString webhookUrl;
    std::optional<bool> codeOk;
    std::optional<bool> secretOk;
    std::optional<bool> urlOk;
    std::optional<QString> lastEventAt;

    static RelayVerifyResult fromJson(const QJsonObject &json);
    // The pairing code is not refused: codeOk, or without it a secretOk that is not false.
    bool pairingAccepted() const { return codeOk ? *codeOk : secretOk != std::optional<bool>(false); }
    bool operator==(const RelayVerifyResult &) const = default;
};

struct RelayHealth {
    bool pushConfigured = false; // "fcmConfigured" is true
    bool operator==(const RelayHealth &) const = default;
};

struct RelayInstance {
    QString instanceId;
    QString deviceCode;
    QString webhookSecret;

    static RelayInstance fromJson(const QJsonObject &json);
    bool operator==(const RelayInstance &) const = default;
};

// The client's view of the push relay the user deploys: registering this device's mailboxes,
// listing and removing them, checking the webhook and the relay's health, creating a slot.
// Every call fails with an AppException kind. The relay is reached over https; "http://" is
// kept only for this machine (127.0.0.1, ::1, localhost), and slot creation, which carries the
// administrator token, never goes over http. Nothing of a request is logged.
struct RelayClientOptions {
    Clock *clock = nullptr;                 // runs the time-outs; the system clock when null
    QList<QByteArray> trustedCertificates;  // extra trusted PEM certificates (tests)
};

class RelayClient {
public:
    using Options = RelayClientOptions;

    explicit RelayClient(const QString &relayAddress, Options options = Options());
    ~RelayClient();

    // Trimmed, "https://" added when no scheme is given, trailing "/" removed.
    static QString normalize(const QString &address);
    // Plain http is refused for the administrator token always, else unless the host is this
    // machine (127.0.0.1, ::1, localhost).
    static bool refusesPlainHttp(const QString &address, bool carriesAdminToken);
    // An integer as is, another number truncated, a text parsed as decimal, else 0.
    static qint64 asInt(const QJsonValue &value);

    const QString &address() const { return _address; }

    QCoro::Task<void> registerDevice(QString deviceId, QString pairingCode, QString pushToken, QString instanceId,
                                     QString mailboxEmail);
    QCoro::Task<qint64> unregisterDevice(QString deviceId, QString pairingCode, QString instanceId);
    QCoro::Task<QStringList> devices(QString deviceId, QString pairingCode, QString instanceId);
    QCoro::Task<RelayVerifyResult> verifyWebhook(QString pairingCode, QString instanceId, QString webhookUrl);
    QCoro::Task<RelayHealth> health();
    QCoro::Task<RelayInstance> createInstance(QString adminToken, QString name);

private:
    // Sends the request and answers the envelope's data.
    QCoro::Task<QJsonValue> _unwrap(TolvoRequest request, bool carriesAdminToken = false);

    QString _address;
    std::shared_ptr<Tolvo> _http;
};
