#pragma once

#include "support/test_peer.h"

#include <QDateTime>
#include <QMutex>
#include <QSet>
#include <QString>

#include <atomic>

// The add-on's service for tests: an HTTPS peer on 127.0.0.1 whose signed routes check every
// request like the real service (a known device, a time near the service's clock, a nonce not
// seen before, the HMAC over the received bytes with the registered device secret) and answer
// 401 otherwise. The peer sees headers sorted by name, so their order is checked on the client.
class FakeAddonService {
public:
    FakeAddonService();

    TestPeer &peer() { return _peer; }
    QString baseUrl() const { return _peer.baseUrl(); }
    QByteArray certificatePem() const { return _peer.certificatePem(); }

    void registerDevice(const QString &deviceId, const QString &secretHex);
    // The service's "now" in Unix seconds (the system time until set).
    void setNowSeconds(qint64 seconds) { _now = seconds; }

    // A POST route that runs `handler` only for a correctly signed request.
    void signedRoute(const QString &path, PeerHandler handler);
    // A managed push configuration blob, "v1.<nonce>.<ciphertext>.<tag>", sealed as the service
    // does: AES-256-GCM under HMAC-SHA256(device secret, label). `nonceBytes` other than 12
    // and `breakTag` make blobs the client must refuse.
    static QString sealPushBlob(const QByteArray &plaintext, const QString &secretHex, const QString &label,
                                int nonceBytes = 12, bool breakTag = false);

    // Why the last refused request was refused (empty when none was).
    QString lastRefusal() const;

private:
    QString verify(const PeerRequest &request);

    TestPeer _peer;
    mutable QMutex _mutex;
    QString _deviceId;
    QByteArray _secret;
    QSet<QString> _nonces;
    QString _lastRefusal;
    std::atomic<qint64> _now{0};
};
