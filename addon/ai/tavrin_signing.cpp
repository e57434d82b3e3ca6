/*
 * Prepares what a signed POST to the service needs: a hash of the body, the canonical text around
 * it, an HMAC over that text, and random ids and secrets. A request draws a nonce, puts it through
 * `canonical` with the path and time, and hands the result to `signature`. No state is kept
 * between calls, and failures leave as exceptions, except that `hexToBytes` answers none.
 */
#include "ai/tavrin_signing.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <openssl/rand.h>

namespace tavrin {

QByteArray secureRandomBytes(int n)
{
    QByteArray out(n, Qt::Uninitialized);
    // RAND_bytes reports success as exactly 1; anything else throws, so uninitialized bytes are
    // never returned.
    if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), n) != 1)
        throw std::runtime_error("secure random source failed");
    return out;
}

namespace TavrinSigning {
namespace {
QByteArray drawn(const RandomSource &random, int n)
{
    QByteArray bytes = random ? random(n) : secureRandomBytes(n);
    // The id code below indexes fixed positions up to byte 8, so a short result must stop here.
    if (bytes.size() != n)
        throw std::runtime_error("random source gave the wrong number of bytes");
    return bytes;
}
} // namespace

QString canonical(const QString &nonce, const QString &body, qint64 unixSeconds, const QString &endpointPath)
{
    return canonicalFromHash(sha256Hex(body), endpointPath, nonce, unixSeconds);
}

QString canonicalFromHash(const QString &bodyHash, const QString &path, const QString &nonce, qint64 unixSeconds)
{
    return QStringLiteral("POST\n%1\n%2\n%3\n%4").arg(path, QString::number(unixSeconds), nonce, bodyHash);
}

QString signature(const QString &canonicalText, const QString &deviceSecretHex)
{
    // The key is the decoded bytes, not the hex text: 64 digits give a 32-byte key.
    const auto key = hexToBytes(deviceSecretHex);
    if (!key)
        throw SigningFormatError();
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(canonicalText.toUtf8(), *key, QCryptographicHash::Sha256).toHex());
}

QString sha256Hex(const QString &text)
{
    return sha256HexBytes(text.toUtf8());
}

QString sha256HexBytes(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

std::optional<QByteArray> hexToBytes(const QString &text)
{
    if (text.isEmpty() || text.size() % 2 != 0)
        return std::nullopt;
    const auto digit = [](QChar c) -> int {
        const char16_t u = c.unicode();
        if (u >= u'0' && u <= u'9')
            return u - u'0';
        if (u >= u'a' && u <= u'f')
            return u - u'a' + 10;
        if (u >= u'A' && u <= u'F')
            return u - u'A' + 10;
        return -1;
    };
    QByteArray out;
    out.reserve(text.size() / 2);
    // Two digits make one byte, high half first: "4f" gives (4 << 4) | 15 = 79.
    for (qsizetype i = 0; i < text.size(); i += 2) {
        const int hi = digit(text[i]);
        const int lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.append(char((hi << 4) | lo));
    }
    return out;
}

QString newNonce(const RandomSource &random)
{
    return QString::fromLatin1(drawn(random, 16).toHex());
}

QString newRequestId(const RandomSource &random)
{
    QByteArray b = drawn(random, 16);
    // Sets the UUID's version and variant bits: 0xff becomes 0x4f here and 0xbf in byte 8.
    b[6] = char((uchar(b[6]) & 0x0f) | 0x40);
    b[8] = char((uchar(b[8]) & 0x3f) | 0x80);
    const QString hex = QString::fromLatin1(b.toHex());
    return QStringLiteral("%1-%2-%3-%4-%5")
        .arg(hex.mid(0, 8), hex.mid(8, 4), hex.mid(12, 4), hex.mid(16, 4), hex.mid(20, 12));
}

QString newDeviceSecret(const RandomSource &random)
{
    return QString::fromLatin1(drawn(random, 32).toHex());
}

} // namespace TavrinSigning
} // namespace tavrin
