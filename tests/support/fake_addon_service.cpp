#include "support/fake_addon_service.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

FakeAddonService::FakeAddonService() : _peer(TestPeer::Tls::SelfSigned) {}

void FakeAddonService::registerDevice(const QString &deviceId, const QString &secretHex)
{
    QMutexLocker lock(&_mutex);
    _deviceId = deviceId;
    _secret = QByteArray::fromHex(secretHex.toLatin1());
}

QString FakeAddonService::lastRefusal() const
{
    QMutexLocker lock(&_mutex);
    return _lastRefusal;
}

QString FakeAddonService::verify(const PeerRequest &request)
{
    QMutexLocker lock(&_mutex);
    if (request.header(QStringLiteral("x-tavrin-device")) != _deviceId || _deviceId.isEmpty())
        return QStringLiteral("unknown device");
    bool ok = false;
    const qint64 ts = request.header(QStringLiteral("x-tavrin-ts")).toLongLong(&ok);
    const qint64 now = _now ? _now.load() : QDateTime::currentSecsSinceEpoch();
    if (!ok || qAbs(ts - now) > 300)
        return QStringLiteral("time too far off");
    const QString nonce = request.header(QStringLiteral("x-tavrin-nonce"));
    if (nonce.size() != 32 || _nonces.contains(nonce))
        return QStringLiteral("nonce reused");
    const QByteArray canonical = "POST\n" + request.path.toUtf8() + "\n" + QByteArray::number(ts) + "\n" + nonce.toUtf8()
                                 + "\n" + QCryptographicHash::hash(request.body, QCryptographicHash::Sha256).toHex();
    const QByteArray expected = QMessageAuthenticationCode::hash(canonical, _secret, QCryptographicHash::Sha256).toHex();
    if (request.header(QStringLiteral("x-tavrin-sig")).toLatin1() != expected)
        return QStringLiteral("bad signature");
    _nonces.insert(nonce);
    return {};
}

void FakeAddonService::signedRoute(const QString &path, PeerHandler handler)
{
    _peer.route(QStringLiteral("POST"), path, [this, handler](const PeerRequest &request) {
        const QString refusal = verify(request);
        if (!refusal.isEmpty()) {
            QMutexLocker lock(&_mutex);
            _lastRefusal = refusal;
            return PeerReply::json(R"({"error":{"code":"unauthorized"}})", 401);
        }
        return handler(request);
    });
}
