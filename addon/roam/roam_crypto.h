#pragma once

#include "ai/tavrin_signing.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>

namespace tavrin {

// A static X25519 key pair: the private key in clamped form and its public key, 32 bytes each.
// Its text form shows only the start of the public key.
struct RoamKeyPair {
    QByteArray privateKey;
    QByteArray publicKey;

    QString publicKeyHex() const;
    // "RoamKeyPair(<first 8 hex digits of the public key>…)".
    QString toString() const;
};

// The parts of a sealed text "v1[.<ephemeral public key>].<nonce>.<cipher text>.<tag>".
struct RoamSealed {
    QByteArray cipherText;
    std::optional<QString> ephemeralPubHex; // 64 hex digits, as written
    QByteArray nonce;                       // 12 bytes
    QByteArray tag;                         // 16 bytes
};

// The data key and recovery key a pairing wrap carries.
struct RoamWrappedKeys {
    QByteArray dek;
    QByteArray rk;
};

// The end-to-end encryption of settings roaming. The service only ever stores and relays texts
// made here: sealed items (AES-256-GCM under a key derived from the account's data key, bound
// to the item id and the service revision) and wraps (the account's keys sealed for a device,
// for the recovery code or for a device being paired). Stateless; where randomness is needed
// the caller passes the secure random source. Opening never throws: anything that does not
// open gives none.
namespace RoamCrypto {

inline constexpr int kKeySize = 32;
inline constexpr int kNonceSize = 12;
inline constexpr int kTagSize = 16;
inline constexpr int kMaxWrappedChars = 512;
inline constexpr int kRecoveryCodeLength = 20;
inline constexpr char kRecoveryAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Primitives (OpenSSL 3).
QString hex(const QByteArray &bytes);
// `n` bytes of the random source; throws std::runtime_error when it delivers another count.
QByteArray randomBytes(const RandomSource &random, int n);
// HKDF-SHA256 (RFC 5869). An empty salt stands for 32 zero bytes, as the RFC says.
QByteArray hkdf(const QByteArray &ikm, const QByteArray &info, const QByteArray &salt, int length = kKeySize);
QByteArray hmacSha256(const QByteArray &key, const QByteArray &data);
// AES-256-GCM with a 12-byte nonce: (cipher text, 16-byte tag), or none for bad sizes.
std::optional<std::pair<QByteArray, QByteArray>> aesGcmSeal(const QByteArray &key, const QByteArray &nonce,
                                                            const QByteArray &plain, const QByteArray &aad);
// The plain text, or none for bad sizes, a wrong key, a changed text or other additional data.
std::optional<QByteArray> aesGcmOpen(const QByteArray &key, const QByteArray &nonce, const QByteArray &cipherText,
                                     const QByteArray &tag, const QByteArray &aad);
// X25519 (RFC 7748) of a 32-byte scalar and a 32-byte u-coordinate; none for other sizes, a
// failing primitive, or an all-zero result (a low-order peer key).
std::optional<QByteArray> x25519(const QByteArray &scalar, const QByteArray &u);

// Keys and item ids.
QByteArray itemKey(const QByteArray &dek);
// The first 32 lower-case hex digits of HMAC-SHA256(item-id key, UTF-8 of `key`).
QString itemId(const QByteArray &dek, const QString &key);
// Seals an item's envelope bytes for `itemId` at service revision `revision`.
QString sealItem(const QByteArray &dek, const QString &itemId, const QByteArray &plain, const RandomSource &random,
                 qint64 revision);
std::optional<QByteArray> openItem(const QString &sealed, const QByteArray &dek, const QString &itemId, qint64 revision);

// Sealed text form.
QString pack(const QByteArray &cipherText, const QByteArray &nonce, const QByteArray &tag,
             const std::optional<QString> &ephemeralPubHex = std::nullopt);
// Either hex case, white space around the text ignored; none unless every part is well formed.
std::optional<RoamSealed> unpack(const QString &text);
// Returns `text`; throws StateError "wrapped payload exceeds 512 chars" when it is longer.
QString checkWrapped(const QString &text);

// X25519 key pairs.
// The seed clamped as RFC 7748 prescribes, and its public key.
RoamKeyPair keyPairFromSeed(const QByteArray &seed);
RoamKeyPair newKeyPair(const RandomSource &random);
// X25519 of the own private key and the peer's public key; none unless both are 32 bytes and
// the result is usable (not all zero).
std::optional<QByteArray> sharedSecret(const QByteArray &peerPublicKey, const QByteArray &ownPrivateKey);

// Wraps.
std::optional<QString> wrapForDevice(const QString &accountId, const QByteArray &dek, const QByteArray &devicePublicKey,
                                     const RandomSource &random, const QByteArray &rk);
QString wrapForRecovery(const QString &accountId, const QByteArray &dek, const RandomSource &random, const QByteArray &rk);
std::optional<QByteArray> unwrapForRecovery(const QString &accountId, const QString &wrapped, const QByteArray &rk);
std::optional<QString> wrapForPairing(const QByteArray &dek, const QString &pairingId, const RandomSource &random,
                                      const QByteArray &rk, const QByteArray &sharedSecret);
std::optional<RoamWrappedKeys> unwrapForPairing(const QString &wrapped, const QString &pairingId,
                                                const QByteArray &sharedSecret);

// Recovery codes.
QString newRecoveryCode(const RandomSource &random);
// Upper case, only Base32 characters kept; none unless exactly 20 remain.
std::optional<QString> normalizeRecoveryCode(const QString &text);
// Throws RoamFormatError "recovery code is not 20 base32 chars".
QByteArray rkFromRecoveryCode(const QString &code);

// The six digits both devices show while pairing; the order and case of the keys do not matter.
QString sas(const QString &publicKeyHexA, const QString &publicKeyHexB, const QString &pairingId,
            const QByteArray &sharedSecret);

} // namespace RoamCrypto
} // namespace tavrin
