#include "support/fake_addon_service.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <openssl/evp.h>
#include <openssl/rand.h>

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

QString FakeAddonService::sealPushBlob(const QByteArray &plaintext, const QString &secretHex, const QString &label,
                                       int nonceBytes, bool breakTag)
{
    const QByteArray key = QMessageAuthenticationCode::hash(label.toUtf8(), QByteArray::fromHex(secretHex.toLatin1()),
                                                            QCryptographicHash::Sha256);
    QByteArray nonce(nonceBytes, '\0');
    RAND_bytes(reinterpret_cast<unsigned char *>(nonce.data()), nonceBytes);
    QByteArray cipher(plaintext.size() + 16, '\0');
    QByteArray tag(16, '\0');
    int len = 0;
    int tail = 0;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, nonceBytes, nullptr);
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                       reinterpret_cast<const unsigned char *>(nonce.constData()));
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(cipher.data()), &len,
                      reinterpret_cast<const unsigned char *>(plaintext.constData()), int(plaintext.size()));
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(cipher.data()) + len, &tail);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
    EVP_CIPHER_CTX_free(ctx);
    cipher.truncate(len + tail);
    if (breakTag)
        tag[0] = char(tag[0] ^ 1);
    return QStringLiteral("v1.%1.%2.%3").arg(QString::fromLatin1(nonce.toHex()), QString::fromLatin1(cipher.toHex()),
                                             QString::fromLatin1(tag.toHex()));
}
