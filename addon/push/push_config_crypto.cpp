#include "push/push_config_crypto.h"

#include "ai/tavrin_signing.h"

#include "platform/json/json.h"

#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QUrl>

#include <openssl/evp.h>

#include <cmath>
#include <memory>

namespace tavrin::PushConfigCrypto {
namespace {
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::optional<QString> stringOf(const QJsonValue &value)
{
    if (!value.isString() || value.toString().trimmed().isEmpty())
        return std::nullopt;
    return value.toString().trimmed();
}

std::optional<qint64> integerOf(const QJsonValue &value)
{
    if (value.isDouble()) {
        const double d = value.toDouble();
        if (!std::isfinite(d) || std::abs(d) > 9e15)
            return std::nullopt;
        return qint64(std::trunc(d));
    }
    if (value.isString()) {
        bool ok = false;
        const qint64 n = value.toString().trimmed().toLongLong(&ok);
        if (ok)
            return n;
    }
    return std::nullopt;
}

// The expiry in ms since the epoch: numbers up to 1e11 are seconds, larger ones milliseconds;
// a text that is no number is read as an ISO-8601 time. None when absent; `invalid` when set
// but unreadable.
std::optional<qint64> expiryOf(const QJsonValue &value, bool &invalid)
{
    invalid = false;
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (const auto n = integerOf(value))
        return *n <= 100'000'000'000LL ? *n * 1000 : *n;
    if (value.isString()) {
        const QDateTime time = QDateTime::fromString(value.toString().trimmed(), Qt::ISODateWithMs);
        if (time.isValid())
            return time.toMSecsSinceEpoch();
    }
    invalid = true;
    return std::nullopt;
}
} // namespace

std::optional<std::pair<QByteArray, QByteArray>> seal(const QByteArray &key, const QByteArray &nonce, const QByteArray &plain)
{
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx || key.size() != 32 || nonce.size() != 12)
        return std::nullopt;
    QByteArray cipher(plain.size(), Qt::Uninitialized);
    QByteArray tag(16, Qt::Uninitialized);
    int len = 0;
    int total = 0;
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1
        || EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const uchar *>(key.constData()),
                              reinterpret_cast<const uchar *>(nonce.constData())) != 1
        || EVP_EncryptUpdate(ctx.get(), reinterpret_cast<uchar *>(cipher.data()), &len,
                             reinterpret_cast<const uchar *>(plain.constData()), int(plain.size())) != 1)
        return std::nullopt;
    total = len;
    if (EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<uchar *>(cipher.data()) + total, &len) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, tag.data()) != 1)
        return std::nullopt;
    cipher.truncate(total + len);
    return std::make_pair(cipher, tag);
}

std::optional<QByteArray> open(const QByteArray &key, const QByteArray &nonce, const QByteArray &cipher, const QByteArray &tag)
{
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx || key.size() != 32 || nonce.size() != 12 || tag.size() != 16)
        return std::nullopt;
    QByteArray plain(cipher.size(), Qt::Uninitialized);
    int len = 0;
    QByteArray tagCopy = tag;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1
        || EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const uchar *>(key.constData()),
                              reinterpret_cast<const uchar *>(nonce.constData())) != 1
        || EVP_DecryptUpdate(ctx.get(), reinterpret_cast<uchar *>(plain.data()), &len,
                             reinterpret_cast<const uchar *>(cipher.constData()), int(cipher.size())) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tagCopy.data()) != 1)
        return std::nullopt;
    int last = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<uchar *>(plain.data()) + len, &last) != 1)
        return std::nullopt;
    plain.truncate(len + last);
    return plain;
}

QByteArray deriveKey(const QString &deviceSecretHex, const QString &label)
{
    const auto secret = TavrinSigning::hexToBytes(deviceSecretHex);
    if (!secret || secret->size() != 32)
        throw PushKeyFormatError();
    return QMessageAuthenticationCode::hash(label.toUtf8(), *secret, QCryptographicHash::Sha256);
}

std::optional<QString> decrypt(const QString &blob, const QString &deviceSecretHex, const QString &label)
{
    const QStringList parts = blob.trimmed().split(QLatin1Char('.'));
    if (parts.size() != 4 || parts[0] != QLatin1String("v1"))
        return std::nullopt;
    const auto nonce = TavrinSigning::hexToBytes(parts[1]);
    const auto cipher = TavrinSigning::hexToBytes(parts[2]);
    const auto tag = TavrinSigning::hexToBytes(parts[3]);
    if (!nonce || nonce->size() != 12 || !cipher || cipher->isEmpty() || !tag || tag->size() != 16)
        return std::nullopt;
    QByteArray key;
    try {
        key = deriveKey(deviceSecretHex, label);
    } catch (const PushKeyFormatError &) {
        return std::nullopt;
    }
    const auto plain = open(key, *nonce, *cipher, *tag);
    if (!plain)
        return std::nullopt;
    return QString::fromUtf8(*plain);
}

std::optional<QString> normalizeRelayUrl(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    QString value = text->trimmed();
    while (value.endsWith(QLatin1Char('/')))
        value.chop(1);
    if (value.isEmpty())
        return std::nullopt;
    const QUrl url(value);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() || !url.path().isEmpty()
        || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    return value;
}

std::optional<ManagedPushConfig> parse(const QString &plaintext, qint64 nowMs)
{
    const QJsonValue root = tryParseJson(plaintext.toUtf8());
    if (!root.isObject())
        return std::nullopt;
    const QJsonObject object = root.toObject();
    if (integerOf(object.value(QStringLiteral("v"))) != std::optional<qint64>(1))
        return std::nullopt;
    const auto relay = normalizeRelayUrl(stringOf(object.value(QStringLiteral("relayUrl"))));
    const auto instance = stringOf(object.value(QStringLiteral("instanceId")));
    const auto code = stringOf(object.value(QStringLiteral("deviceCode")));
    if (!relay || !instance || !code)
        return std::nullopt;
    bool invalid = false;
    const auto expiry = expiryOf(object.value(QStringLiteral("expiresAt")), invalid);
    if (invalid || (expiry && *expiry <= nowMs))
        return std::nullopt;
    ManagedPushConfig config;
    config.relayUrl = *relay;
    config.instanceId = *instance;
    config.deviceCode = *code;
    if (expiry)
        config.expiresAt = QDateTime::fromMSecsSinceEpoch(*expiry);
    return config;
}

std::optional<ManagedPushConfig> decryptConfig(const QString &blob, const QString &deviceSecretHex, const QString &label,
                                               qint64 nowMs)
{
    const auto plain = decrypt(blob, deviceSecretHex, label);
    return plain ? parse(*plain, nowMs) : std::nullopt;
}

} // namespace tavrin::PushConfigCrypto
