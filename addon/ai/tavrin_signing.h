#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

namespace tavrin {

// `n` random bytes. Signing needs a cryptographically secure source; tests pass a fixed one.
using RandomSource = std::function<QByteArray(int n)>;

// OpenSSL's generator (RAND_bytes). Throws std::runtime_error when it cannot deliver.
QByteArray secureRandomBytes(int n);

// The device secret could not be used as a key.
class SigningFormatError : public std::runtime_error {
public:
    SigningFormatError() : std::runtime_error("device secret is not valid hex") {}
};

// How requests to the add-on's service are signed: HMAC-SHA256 with the device secret over
// "POST\n<path>\n<unix seconds>\n<nonce>\n<sha-256 of the body>".
namespace TavrinSigning {

QString canonical(const QString &nonce, const QString &body, qint64 unixSeconds,
                  const QString &endpointPath = QStringLiteral("/v1/ai"));
QString canonicalFromHash(const QString &bodyHash, const QString &path, const QString &nonce, qint64 unixSeconds);
// Lowercase hex HMAC-SHA256 of the canonical text. Throws SigningFormatError.
QString signature(const QString &canonicalText, const QString &deviceSecretHex);
QString sha256Hex(const QString &text);
QString sha256HexBytes(const QByteArray &bytes);
// The bytes of an even-length hex text (either case), or none.
std::optional<QByteArray> hexToBytes(const QString &text);
QString newNonce(const RandomSource &random);
// A version 4 UUID text.
QString newRequestId(const RandomSource &random);
QString newDeviceSecret(const RandomSource &random);

} // namespace TavrinSigning
} // namespace tavrin
