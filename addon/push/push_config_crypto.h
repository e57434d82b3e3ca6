#pragma once

#include "extension/push.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>

namespace tavrin {

class PushKeyFormatError : public std::runtime_error {
public:
    PushKeyFormatError() : std::runtime_error("device secret is not valid 32-byte hex") {}
};

// The managed push configuration arrives as "v1.<nonce>.<ciphertext>.<tag>" (hex parts),
// sealed with AES-256-GCM under HMAC-SHA256(device secret, label).
namespace PushConfigCrypto {

// The configuration in `blob`, or none when it does not open, parse, or has expired.
std::optional<ManagedPushConfig> decryptConfig(const QString &blob, const QString &deviceSecretHex,
                                               const QString &label, qint64 nowMs);
// The plaintext, or none.
std::optional<QString> decrypt(const QString &blob, const QString &deviceSecretHex, const QString &label);
// Throws PushKeyFormatError unless the secret is 32 bytes of hex.
QByteArray deriveKey(const QString &deviceSecretHex, const QString &label);
std::optional<ManagedPushConfig> parse(const QString &plaintext, qint64 nowMs);
// "https://host[:port]" with trailing "/" removed, or none for anything else.
std::optional<QString> normalizeRelayUrl(const std::optional<QString> &text);

// AES-256-GCM, no additional data: the ciphertext and tag, or none when sealing fails.
std::optional<std::pair<QByteArray, QByteArray>> seal(const QByteArray &key, const QByteArray &nonce, const QByteArray &plain);
std::optional<QByteArray> open(const QByteArray &key, const QByteArray &nonce, const QByteArray &cipher, const QByteArray &tag);

} // namespace PushConfigCrypto
} // namespace tavrin
