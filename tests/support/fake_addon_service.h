#pragma once

#include "support/test_peer.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>

#include <atomic>
#include <optional>

// The add-on's service for tests: an HTTPS peer on 127.0.0.1 whose signed routes check every
// request like the real service (a known device, a time near the service's clock, a nonce not
// seen before, the HMAC over the received bytes with the registered device secret) and answer
// 401 otherwise. The peer sees headers sorted by name, so their order is checked on the client.
//
// With serveSso it also answers the account endpoints "/v1/sso/login", "/v1/sso/summary" and
// "/v1/sso/devices": the bearer token must be accepted by the given check (the provider's
// tokens) and equal the body's "accessToken"; a registered login device's secret becomes the
// one the signed routes check.
class FakeAddonService {
public:
    // One login device as the service keeps it.
    struct SsoDevice {
        QString id;
        QString name;
        QString platform;
        QString osVersion;
        qint64 lastSeen = 0; // Unix seconds, 0: none
        bool removed = false;
        QString secret;
    };

    FakeAddonService();
    // `tls` Off with a `port` serves plain http on 127.0.0.1 (the standalone fake).
    FakeAddonService(TestPeer::Tls tls, int port);

    TestPeer &peer() { return _peer; }
    QString baseUrl() const { return _peer.baseUrl(); }
    QByteArray certificatePem() const { return _peer.certificatePem(); }

    void registerDevice(const QString &deviceId, const QString &secretHex);
    // Another device of the same account, accepted besides the registered one.
    void addDevice(const QString &deviceId, const QString &secretHex);
    // The service's "now" in Unix seconds (the system time until set).
    void setNowSeconds(qint64 seconds) { _now = seconds; }

    // What a signed request may meet instead of a plain answer (a fault campaign's cases).
    enum class Fault {
        HoldAnswer,        // carried out, the answer held until the peer's release()
        CutAfterApplying,  // carried out, the answer broken off halfway through its body
        BadGatewayAfterApplying, // carried out, then a proxy's HTML 502 page instead of the answer
        CloseWithoutAnswer,      // the connection closed at once; nothing carried out
    };
    // "hold", "cut-after-applying", "502-after-applying", "close": as the command line spells them.
    static QString faultName(Fault fault);
    static std::optional<Fault> faultNamed(const QString &name);
    // The next `times` correctly signed requests to `path` ("*": every signed path) meet
    // `fault`; -1: every one until clearFaults().
    void setFault(const QString &path, Fault fault, int times = 1);
    void clearFaults();

    // A POST route that runs `handler` only for a correctly signed request.
    void signedRoute(const QString &path, PeerHandler handler);
    // `handler` behind the same check, for routes the peer cannot name exactly (its fallback).
    PeerHandler signedHandler(PeerHandler handler);
    // A managed push configuration blob, "v1.<nonce>.<ciphertext>.<tag>", sealed as the service
    // does: AES-256-GCM under HMAC-SHA256(device secret, label). `nonceBytes` other than 12
    // and `breakTag` make blobs the client must refuse.
    static QString sealPushBlob(const QByteArray &plaintext, const QString &secretHex, const QString &label,
                                int nonceBytes = 12, bool breakTag = false);

    // Why the last refused request was refused (empty when none was).
    QString lastRefusal() const;

    // Serves the image proxy at the root, as the real service does: "GET /?<encoded address>".
    // An address on this machine (http://127.0.0.1 or localhost) is fetched and passed on with
    // its status and type; any other address is answered with a generated picture, so a local
    // setup shows proxied images without the fake ever leaving this machine. Requests that are
    // not proxy requests get 400.
    void serveImageProxy();
    // How many proxy requests arrived.
    int proxyRequests() const;
    // Serves the AI gateway's usage list ("/v1/usage", signed) with a demo month: a grant and
    // a few charges, newest first, at most the request's "limit" of them.
    void serveUsage();

    // Serves the account endpoints; `accepts` runs on the peer's threads.
    void serveSso(std::function<bool(const QString &accessToken)> accepts);
    void setSsoAccount(const QJsonObject &account);
    void addSsoDevice(const SsoDevice &device);
    QList<SsoDevice> ssoDevices() const;
    // The next request to `path` gets `reply` instead (one per call, in order).
    void failNextSso(const QString &path, PeerReply reply);

    // The registered login devices with the secrets their requests are signed with, as JSON
    // ("deviceId", "secret", "otherDevices", "devices"), for a service started again to keep
    // them (tavrin-fake's --state). restoreSessions takes such an object; one of another shape
    // is refused (false) and nothing changes.
    QJsonObject sessions() const;
    bool restoreSessions(const QJsonObject &saved);

private:
    QString verify(const PeerRequest &request);
    PeerReply answerSso(const QString &path, const PeerRequest &request);
    QJsonObject deviceJson(const SsoDevice &device, const QString &callerId) const;

    TestPeer _peer;
    std::atomic<int> _proxyRequests{0};
    mutable QMutex _mutex;
    QString _deviceId;
    QByteArray _secret;
    QHash<QString, QByteArray> _otherDevices;
    QSet<QString> _nonces;
    QString _lastRefusal;
    std::atomic<qint64> _now{0};
    std::function<bool(const QString &)> _accepts;
    QJsonObject _account;
    QList<SsoDevice> _devices;
    QHash<QString, QList<PeerReply>> _ssoFailures;
    struct FaultRule {
        QString path;
        Fault fault;
        int times;
    };
    QList<FaultRule> _faults;
    std::optional<Fault> takeFault(const QString &path);
};
