/*
 * Opens the sealed push configuration and checks it field by field. decryptConfig is the whole
 * path: the device secret and a label give the key, the key opens the blob, and parse turns the
 * text into a configuration. Nearly every failure comes back as none, without a reason; only
 * deriveKey throws, and decrypt turns that into none as well. Nothing is kept between calls, and
 * the current time is passed in.
 */
#include "push/push_config_crypto.h"

#include "ai/tavrin_signing.h"
#include "roam/roam_crypto.h"

#include "platform/json/json.h"

#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QUrl>

#include <cmath>

namespace tavrin::PushConfigCrypto {
namespace {
// Blank text counts as missing, so a required field holding only spaces fails the whole
// configuration.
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
        // The bound lies just under 2^53, about 9.007e15, up to which a double holds whole numbers
        // exactly; it also keeps the cast to qint64 in range.
        if (!std::isfinite(d) || std::abs(d) > 9e15)
            return std::nullopt;
        return qint64(std::trunc(d));
    }
    if (value.isString()) {
        bool ok = false;
        // Whole numbers only: "42" is read, "1.5" is not, although the JSON number 1.5 is cut to 1
        // above.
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
    // So 1,700,000,000 is taken as seconds and becomes 1,700,000,000,000, while 100,000,000,001 is
    // returned as it is.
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

// The add-on's one AES-256-GCM (roaming's), without additional data.
std::optional<std::pair<QByteArray, QByteArray>> seal(const QByteArray &key, const QByteArray &nonce, const QByteArray &plain)
{
    return RoamCrypto::aesGcmSeal(key, nonce, plain, {});
}

std::optional<QByteArray> open(const QByteArray &key, const QByteArray &nonce, const QByteArray &cipher, const QByteArray &tag)
{
    return RoamCrypto::aesGcmOpen(key, nonce, cipher, tag, {});
}

// HMAC-SHA-256 with the decoded 32-byte secret as key and the label as message, so another label
// gives an unrelated key from the same secret. Any other length throws.
QByteArray deriveKey(const QString &deviceSecretHex, const QString &label)
{
    const auto secret = TavrinSigning::hexToBytes(deviceSecretHex);
    if (!secret || secret->size() != 32)
        throw PushKeyFormatError();
    return QMessageAuthenticationCode::hash(label.toUtf8(), *secret, QCryptographicHash::Sha256);
}

std::optional<QString> decrypt(const QString &blob, const QString &deviceSecretHex, const QString &label)
{
    // The same sealed-text form as roaming's, never with an ephemeral key part.
    const auto parts = RoamCrypto::unpack(blob);
    if (!parts || parts->ephemeralPubHex)
        return std::nullopt;
    QByteArray key;
    try {
        key = deriveKey(deviceSecretHex, label);
    } catch (const PushKeyFormatError &) {
        return std::nullopt;
    }
    // GCM checks the tag, so a wrong key and altered bytes both end here as none, never as garbled
    // text.
    const auto plain = open(key, parts->nonce, parts->cipherText, parts->tag);
    if (!plain)
        return std::nullopt;
    return QString::fromUtf8(*plain);
}

// Accepts an https origin only, with an optional port. Trailing slashes are cut first, because
// QUrl would report even a single one as a path and the address would be refused.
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
    // An unreadable expiry refuses the configuration, so it is not mistaken for one that never
    // expires. An expiry equal to nowMs already counts as past.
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
