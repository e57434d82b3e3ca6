/*
 * Turns key material into sealed texts and back, with OpenSSL doing the primitives. Sealing
 * derives a key for one purpose with hkdf, draws a nonce, runs aesGcmSeal and joins the parts with
 * pack; opening goes back through unpack, the same derivation and aesGcmOpen. Both directions must
 * agree on label, salt and additional data, because a difference in one of them shows up merely as
 * a failed tag check. Wraps carry a small JSON object of hex keys, which is parsed after the tag
 * has been accepted. Unusable input to an opening gives none, while a failing primitive or random
 * source throws.
 */
#include "roam/roam_crypto.h"

#include "roam/roam_errors.h"
#include "roam/roam_labels.h"

#include "platform/async/errors.h"
#include "platform/json/json.h"
#include "platform/json/ordered_json_reader.h"

#include <QStringList>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace tavrin {

QString RoamKeyPair::publicKeyHex() const
{
    return RoamCrypto::hex(publicKey);
}

// Eight hex digits are four bytes of the public key, enough to tell pairs apart in a log; the
// private key does not enter the text.
QString RoamKeyPair::toString() const
{
    return QStringLiteral("RoamKeyPair(") + publicKeyHex().left(8) + QStringLiteral("…)");
}

} // namespace tavrin

namespace tavrin::RoamCrypto {
namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
using PkeyHandle = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// The pointer is borrowed: it holds only while the array lives and is not modified. OpenSSL wants
// unsigned bytes, hence the cast.
const uchar *bytesOf(const QByteArray &bytes)
{
    return reinterpret_cast<const uchar *>(bytes.constData());
}

// Copies up to the terminating zero and leaves that zero out, so it is not part of any HKDF info,
// salt or additional data built from a label.
QByteArray label(const char *text)
{
    return QByteArray(text);
}

// Demands the exact key size as well as one non-zero byte. The pairing functions use it too, on
// secrets handed in by their caller.
bool usableSecret(const QByteArray &secret)
{
    return secret.size() == kKeySize && std::any_of(secret.begin(), secret.end(), [](char c) { return c != 0; });
}

// Wipes a copy of key material before its memory is given back.
void wipe(QByteArray &bytes)
{
    // data() detaches an array that shares its buffer, so the wipe reaches this object's bytes and
    // not those of other copies. Call it on the array that owns the key material alone.
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
}

// Draws a new nonce on every call, since GCM loses its protection when a nonce repeats under one
// key. The ephemeral public key is written in the clear because the receiver needs it to compute
// the shared secret before it can open anything.
QString sealWith(const QByteArray &key, const QByteArray &plain, const QByteArray &aad, const RandomSource &random,
                 const std::optional<QString> &ephemeralPubHex = std::nullopt)
{
    const QByteArray nonce = randomBytes(random, kNonceSize);
    const auto sealed = aesGcmSeal(key, nonce, plain, aad);
    if (!sealed)
        throw std::runtime_error("AES-256-GCM sealing failed");
    return pack(sealed->first, nonce, sealed->second, ephemeralPubHex);
}

// Looks at nonce, cipher text and tag and ignores sealed.ephemeralPubHex, so a caller that expects
// a four-part text has to check that itself.
std::optional<QByteArray> openWith(const QByteArray &aad, const RoamSealed &sealed, const QByteArray &key)
{
    return aesGcmOpen(key, sealed.nonce, sealed.cipherText, sealed.tag, aad);
}

// Binds a blob to its place: revision 7 of an item adds prefix, id, separator and "7". The same
// blob offered as revision 8, or under another id, fails the tag check.
QByteArray itemAad(const QString &itemId, qint64 revision)
{
    return label(RoamLabels::kAadPrefix) + itemId.toUtf8() + label(RoamLabels::kItemSeparator) + QByteArray::number(revision);
}

// There is no revision here; the pairing id alone ties a wrap to its pairing session.
QByteArray pairingAad(const QString &pairingId)
{
    return label(RoamLabels::kAadPrefix) + pairingId.toUtf8();
}

// Each key is written as 64 hex digits when it has 32 bytes. "rk" is left out for a recovery wrap,
// whose reader must already hold that key to open it.
QByteArray keysJson(const QByteArray &dek, const std::optional<QByteArray> &rk)
{
    OrderedJson object = OrderedJson::object({{QStringLiteral("dek"), hex(dek)}});
    if (rk)
        object.insert(QStringLiteral("rk"), hex(*rk));
    return object.toJson();
}

// The 32-byte key under `name` of a decrypted wrap's JSON object, or none.
std::optional<QByteArray> keyMember(const OrderedJson &object, const char *name)
{
    const auto *members = object.asObject();
    if (!members)
        return std::nullopt;
    for (const auto &[key, value] : *members) {
        if (key != QLatin1String(name))
            continue;
        // The first member with this name settles the result: a value that is not a string, not
        // hex or not 32 bytes gives none, and later members are not tried.
        const QString *text = value.asString();
        if (!text)
            return std::nullopt;
        auto bytes = TavrinSigning::hexToBytes(*text);
        if (!bytes || bytes->size() != kKeySize)
            return std::nullopt;
        return bytes;
    }
    return std::nullopt;
}

// Turns only parse errors into none; another exception type passes through to the caller.
std::optional<OrderedJson> readJson(const QByteArray &plain)
{
    try {
        // Decrypted bytes are read with malformed UTF-8 replaced, so damage ends as a parse failure.
        return readOrderedJson(QString::fromUtf8(plain).toUtf8(), 8);
    } catch (const JsonParseError &) {
        return std::nullopt;
    }
}

} // namespace

// Writes lower-case digits, two per byte. Item ids and packed texts rely on that fixed case,
// because their text form is what gets compared or stored.
QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

QByteArray randomBytes(const RandomSource &random, int n)
{
    QByteArray bytes = random(n);
    // A short result would go on as a nonce or seed of the wrong size, so it is stopped here,
    // where the source is still known to be the cause.
    if (bytes.size() != n)
        throw std::runtime_error("the random source delivered the wrong number of bytes");
    return bytes;
}

QByteArray hkdf(const QByteArray &ikm, const QByteArray &info, const QByteArray &salt, int length)
{
    // Comes before the casts to size_t below, where a negative length would become a huge one.
    if (length <= 0)
        throw RoamArgumentError(QStringLiteral("hkdf length must be positive"));
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr), &EVP_KDF_free);
    if (!kdf)
        throw std::runtime_error("HKDF is not available");
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf.get()), &EVP_KDF_CTX_free);
    if (!ctx)
        throw std::runtime_error("HKDF context failed");
    // OpenSSL takes non-const pointers for input parameters it only reads.
    QByteArray ikmCopy = ikm;
    QByteArray infoCopy = info;
    QByteArray saltCopy = salt;
    char digest[] = "SHA256";
    // Five slots cover digest, key, salt, info and the end marker. Without a salt, four are filled
    // and the end marker moves up to index 3.
    OSSL_PARAM params[5];
    int n = 0;
    // A size of 0 lets OpenSSL measure the digest name up to its terminating zero.
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    // data() gives ikmCopy a buffer of its own, so the wipe after the derivation clears the copy
    // and leaves the caller's key intact.
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ikmCopy.data(), size_t(ikmCopy.size()));
    if (!saltCopy.isEmpty())
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, saltCopy.data(), size_t(saltCopy.size()));
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, infoCopy.data(), size_t(infoCopy.size()));
    params[n] = OSSL_PARAM_construct_end();
    QByteArray out(length, Qt::Uninitialized);
    // HKDF with SHA-256 yields at most 255 × 32 = 8160 bytes; a greater length makes the call fail
    // and ends in the exception below.
    const int ok = EVP_KDF_derive(ctx.get(), reinterpret_cast<uchar *>(out.data()), size_t(length), params);
    // Stands before the result check so that the copy is cleared on failure as well.
    wipe(ikmCopy);
    if (ok != 1)
        throw std::runtime_error("HKDF derivation failed");
    return out;
}

QByteArray hmacSha256(const QByteArray &key, const QByteArray &data)
{
    QByteArray out(32, Qt::Uninitialized);
    unsigned int length = 0;
    // An empty key still needs a valid pointer.
    static const uchar emptyKey = 0;
    const uchar *keyBytes = key.isEmpty() ? &emptyKey : bytesOf(key);
    if (!HMAC(EVP_sha256(), keyBytes, int(key.size()), bytesOf(data), size_t(data.size()),
              reinterpret_cast<uchar *>(out.data()), &length)
        || length != 32)
        throw std::runtime_error("HMAC-SHA256 failed");
    return out;
}

std::optional<std::pair<QByteArray, QByteArray>> aesGcmSeal(const QByteArray &key, const QByteArray &nonce,
                                                            const QByteArray &plain, const QByteArray &aad)
{
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    // OpenSSL reads 32 key bytes and 12 nonce bytes through bare pointers and cannot see the array
    // sizes, so they must be checked before the pointers are passed.
    if (!ctx || key.size() != kKeySize || nonce.size() != kNonceSize)
        return std::nullopt;
    QByteArray cipher(plain.size(), Qt::Uninitialized);
    QByteArray tag(kTagSize, Qt::Uninitialized);
    int len = 0;
    // Initialised in two steps: the cipher first, then the nonce length, and only then key and
    // nonce, because the length has to be settled before the nonce is loaded.
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1
        || EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytesOf(key), bytesOf(nonce)) != 1)
        return std::nullopt;
    // A null output pointer marks the input as additional data, which GCM takes before any plain
    // text. Skipping an empty array gives the same tag as authenticating zero bytes.
    if (!aad.isEmpty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytesOf(aad), int(aad.size())) != 1)
        return std::nullopt;
    int total = 0;
    if (!plain.isEmpty()) {
        if (EVP_EncryptUpdate(ctx.get(), reinterpret_cast<uchar *>(cipher.data()), &len, bytesOf(plain), int(plain.size())) != 1)
            return std::nullopt;
        total = len;
    }
    // An empty plain text leaves no room in the cipher array, so the final call gets a scratch
    // block to point at.
    uchar scratch[16];
    uchar *tail = plain.isEmpty() ? scratch : reinterpret_cast<uchar *>(cipher.data()) + total;
    // The tag exists only once the final call has succeeded, so the order of these two operands
    // matters.
    if (EVP_EncryptFinal_ex(ctx.get(), tail, &len) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag.data()) != 1)
        return std::nullopt;
    // GCM works like a stream cipher and the final call adds no bytes: 5 plain bytes give 5 cipher
    // bytes, and an empty text stays empty.
    cipher.truncate(total + (plain.isEmpty() ? 0 : len));
    return std::make_pair(cipher, tag);
}

// Mirrors aesGcmSeal, but the tag goes in before the final call and is compared there. Until that
// comparison succeeds, the bytes in `plain` are unauthenticated and must not be used.
std::optional<QByteArray> aesGcmOpen(const QByteArray &key, const QByteArray &nonce, const QByteArray &cipherText,
                                     const QByteArray &tag, const QByteArray &aad)
{
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx || key.size() != kKeySize || nonce.size() != kNonceSize || tag.size() != kTagSize)
        return std::nullopt;
    QByteArray plain(cipherText.size(), Qt::Uninitialized);
    // The control call takes a non-const pointer, so it gets a copy of the tag.
    QByteArray tagCopy = tag;
    int len = 0;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1
        || EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytesOf(key), bytesOf(nonce)) != 1)
        return std::nullopt;
    if (!aad.isEmpty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytesOf(aad), int(aad.size())) != 1)
        return std::nullopt;
    int total = 0;
    if (!cipherText.isEmpty()) {
        if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<uchar *>(plain.data()), &len, bytesOf(cipherText),
                              int(cipherText.size()))
            != 1)
            return std::nullopt;
        total = len;
    }
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tagCopy.data()) != 1)
        return std::nullopt;
    uchar scratch[16];
    uchar *tail = cipherText.isEmpty() ? scratch : reinterpret_cast<uchar *>(plain.data()) + total;
    if (EVP_DecryptFinal_ex(ctx.get(), tail, &len) != 1) {
        // The tag did not match, so what was already decrypted is cleared and not returned.
        wipe(plain);
        return std::nullopt;
    }
    plain.truncate(total + (cipherText.isEmpty() ? 0 : len));
    // For an empty cipher text this is an empty array inside a filled optional, which callers must
    // keep apart from none.
    return plain;
}

std::optional<QByteArray> x25519(const QByteArray &scalar, const QByteArray &u)
{
    if (scalar.size() != kKeySize || u.size() != kKeySize)
        return std::nullopt;
    // OpenSSL clamps the scalar itself when deriving, so a raw seed and its clamped form give the
    // same secret.
    PkeyHandle own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytesOf(scalar), size_t(scalar.size())),
                   &EVP_PKEY_free);
    PkeyHandle peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytesOf(u), size_t(u.size())), &EVP_PKEY_free);
    if (!own || !peer)
        return std::nullopt;
    PkeyContext ctx(EVP_PKEY_CTX_new(own.get(), nullptr), &EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1)
        return std::nullopt;
    size_t length = 0;
    // The call with a null buffer only asks for the length; the second call writes the secret.
    if (EVP_PKEY_derive(ctx.get(), nullptr, &length) != 1 || length != size_t(kKeySize))
        return std::nullopt;
    QByteArray out(kKeySize, Qt::Uninitialized);
    if (EVP_PKEY_derive(ctx.get(), reinterpret_cast<uchar *>(out.data()), &length) != 1 || length != size_t(kKeySize))
        return std::nullopt;
    // An all-zero result does not depend on the scalar, so it would be no secret at all.
    if (!usableSecret(out))
        return std::nullopt;
    return out;
}

// One key serves all items of a data key; the nonce and the additional data keep their seals
// apart. A label of its own separates it from the key behind itemId.
QByteArray itemKey(const QByteArray &dek)
{
    return hkdf(dek, label(RoamLabels::kItemKeyInfo), label(RoamLabels::kCommonSalt));
}

// Devices with the same data key compute the same id without showing the setting's name. The 32
// digits keep 16 of the MAC's 32 bytes. A new data key changes the ids of all settings.
QString itemId(const QByteArray &dek, const QString &key)
{
    QByteArray idKey = hkdf(dek, label(RoamLabels::kItemIdInfo), label(RoamLabels::kCommonSalt));
    const QByteArray mac = hmacSha256(idKey, key.toUtf8());
    wipe(idKey);
    return hex(mac).left(32);
}

// `revision` must be the number the reader will later pass to openItem, otherwise the text cannot
// be opened.
QString sealItem(const QByteArray &dek, const QString &itemId, const QByteArray &plain, const RandomSource &random,
                 qint64 revision)
{
    QByteArray key = itemKey(dek);
    const QString sealed = sealWith(key, plain, itemAad(itemId, revision), random);
    wipe(key);
    return sealed;
}

std::optional<QByteArray> openItem(const QString &sealed, const QByteArray &dek, const QString &itemId, qint64 revision)
{
    const auto parts = unpack(sealed);
    // HKDF would accept a key of any length, so an empty or short data key is turned away here.
    if (!parts || dek.size() != kKeySize)
        return std::nullopt;
    QByteArray key = itemKey(dek);
    auto plain = openWith(itemAad(itemId, revision), *parts, key);
    wipe(key);
    return plain;
}

// Nonce goes before cipher text in the text, unlike in the parameter list. The ephemeral key
// raises the count from four parts to five, which is how unpack tells the two forms apart.
QString pack(const QByteArray &cipherText, const QByteArray &nonce, const QByteArray &tag,
             const std::optional<QString> &ephemeralPubHex)
{
    QStringList parts{QStringLiteral("v1")};
    if (ephemeralPubHex)
        parts.append(ephemeralPubHex->toLower());
    parts.append(hex(nonce));
    parts.append(hex(cipherText));
    parts.append(hex(tag));
    return parts.join(QLatin1Char('.'));
}

std::optional<RoamSealed> unpack(const QString &text)
{
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    if (parts.isEmpty() || parts.first() != QLatin1String("v1"))
        return std::nullopt;
    if (parts.size() != 4 && parts.size() != 5)
        return std::nullopt;
    RoamSealed sealed;
    // `next` points at the nonce. With four parts, nonce, cipher text and tag sit at 1, 2 and 3;
    // with five, the key takes 1 and the others move to 2, 3 and 4.
    int next = 1;
    if (parts.size() == 5) {
        const QString &pub = parts.at(next++);
        const auto bytes = TavrinSigning::hexToBytes(pub);
        if (pub.size() != 64 || !bytes)
            return std::nullopt;
        sealed.ephemeralPubHex = pub;
    }
    const auto nonce = TavrinSigning::hexToBytes(parts.at(next));
    const QString &cipherHex = parts.at(next + 1);
    const auto cipher = cipherHex.isEmpty() ? std::optional<QByteArray>(QByteArray()) : TavrinSigning::hexToBytes(cipherHex);
    const auto tag = TavrinSigning::hexToBytes(parts.at(next + 2));
    // An empty cipher-text part is the seal of an empty plain text: the tag still authenticates
    // it, so it opens like any other. Sealing writes the same form for every plain text.
    if (!nonce || nonce->size() != kNonceSize || !cipher || !tag || tag->size() != kTagSize)
        return std::nullopt;
    sealed.nonce = *nonce;
    sealed.cipherText = *cipher;
    sealed.tag = *tag;
    return sealed;
}

QString checkWrapped(const QString &text)
{
    // Exactly 512 characters still pass. Version, nonce, tag and dots take 2 + 24 + 32 + 3 = 61
    // characters, or 126 with an ephemeral key, and each JSON byte adds two, so a device wrap has
    // room for 193 bytes of JSON.
    if (text.size() > kMaxWrappedChars)
        throw StateError(QStringLiteral("wrapped payload exceeds 512 chars"));
    return text;
}

RoamKeyPair keyPairFromSeed(const QByteArray &seed)
{
    if (seed.size() != kKeySize)
        throw RoamArgumentError(QStringLiteral("X25519 seed must be 32 bytes"));
    QByteArray privateKey = seed;
    // Clears the three lowest bits: 0xFF becomes 0xF8. Writing through the index also detaches the
    // array from `seed`, so the caller's bytes stay as they were.
    privateKey[0] = char(uchar(privateKey[0]) & 248);
    // Clears the top bit and sets the one below it: 0xFF becomes 0x7F and 0x00 becomes 0x40.
    privateKey[31] = char((uchar(privateKey[31]) & 127) | 64);
    PkeyHandle key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytesOf(privateKey), size_t(kKeySize)),
                   &EVP_PKEY_free);
    QByteArray publicKey(kKeySize, Qt::Uninitialized);
    size_t length = size_t(kKeySize);
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<uchar *>(publicKey.data()), &length) != 1
        || length != size_t(kKeySize))
        throw std::runtime_error("X25519 public key derivation failed");
    return RoamKeyPair{privateKey, publicKey};
}

RoamKeyPair newKeyPair(const RandomSource &random)
{
    QByteArray seed = randomBytes(random, kKeySize);
    RoamKeyPair pair = keyPairFromSeed(seed);
    // The pair holds its own clamped copy by now, so clearing the seed does not touch it.
    wipe(seed);
    return pair;
}

// Takes the peer's key first, while x25519 takes the scalar first. Both arrays are 32 bytes, so a
// mix-up would not be caught by the size checks.
std::optional<QByteArray> sharedSecret(const QByteArray &peerPublicKey, const QByteArray &ownPrivateKey)
{
    return x25519(ownPrivateKey, peerPublicKey);
}

// A one-time key pair meets the device's public key, and the account id as salt ties the wrap to
// that account. None means the device key gave no usable secret; an overlong result throws from
// checkWrapped.
std::optional<QString> wrapForDevice(const QString &accountId, const QByteArray &dek, const QByteArray &devicePublicKey,
                                     const RandomSource &random, const QByteArray &rk)
{
    RoamKeyPair ephemeral = newKeyPair(random);
    auto shared = sharedSecret(devicePublicKey, ephemeral.privateKey);
    // Once this private key is cleared, the sender can no longer compute the secret from the key
    // pair; the receiver does it with the device's private key.
    wipe(ephemeral.privateKey);
    if (!shared)
        return std::nullopt;
    QByteArray key = hkdf(*shared, label(RoamLabels::kDeviceWrapInfo), accountId.toUtf8());
    wipe(*shared);
    QByteArray plain = keysJson(dek, rk);
    const QString wrapped = sealWith(key, plain, {}, random, ephemeral.publicKeyHex());
    wipe(key);
    wipe(plain);
    return checkWrapped(wrapped);
}

// The recovery key is the input for the wrapping key, so the text has no ephemeral part. The salt
// has to be the same account id when it is opened.
QString wrapForRecovery(const QString &accountId, const QByteArray &dek, const RandomSource &random, const QByteArray &rk)
{
    QByteArray key = hkdf(rk, label(RoamLabels::kRecoveryWrapInfo), accountId.toUtf8());
    QByteArray plain = keysJson(dek, std::nullopt);
    const QString wrapped = sealWith(key, plain, {}, random);
    wipe(key);
    wipe(plain);
    return checkWrapped(wrapped);
}

std::optional<QByteArray> unwrapForRecovery(const QString &accountId, const QString &wrapped, const QByteArray &rk)
{
    const auto parts = unpack(wrapped);
    // A five-part text was made for a device key, so it is refused before any key is derived.
    if (!parts || parts->ephemeralPubHex || rk.size() != kKeySize)
        return std::nullopt;
    QByteArray key = hkdf(rk, label(RoamLabels::kRecoveryWrapInfo), accountId.toUtf8());
    auto plain = openWith({}, *parts, key);
    wipe(key);
    if (!plain)
        return std::nullopt;
    const auto json = readJson(*plain);
    wipe(*plain);
    return json ? keyMember(*json, "dek") : std::nullopt;
}

// The pairing id enters twice, as salt of the key and as additional data, so a wrap from another
// pairing fails even when the shared secret is the same.
std::optional<QString> wrapForPairing(const QByteArray &dek, const QString &pairingId, const RandomSource &random,
                                      const QByteArray &rk, const QByteArray &sharedSecret)
{
    if (!usableSecret(sharedSecret))
        return std::nullopt;
    QByteArray key = hkdf(sharedSecret, label(RoamLabels::kPairingWrapInfo), pairingId.toUtf8());
    QByteArray plain = keysJson(dek, rk);
    const QString wrapped = sealWith(key, plain, pairingAad(pairingId), random);
    wipe(key);
    wipe(plain);
    return checkWrapped(wrapped);
}

std::optional<RoamWrappedKeys> unwrapForPairing(const QString &wrapped, const QString &pairingId,
                                                const QByteArray &sharedSecret)
{
    // Without this check an empty or all-zero secret would still derive a key, and one that can be
    // predicted.
    if (!usableSecret(sharedSecret))
        return std::nullopt;
    const auto parts = unpack(wrapped);
    if (!parts || parts->ephemeralPubHex)
        return std::nullopt;
    QByteArray key = hkdf(sharedSecret, label(RoamLabels::kPairingWrapInfo), pairingId.toUtf8());
    auto plain = openWith(pairingAad(pairingId), *parts, key);
    wipe(key);
    if (!plain)
        return std::nullopt;
    const auto json = readJson(*plain);
    wipe(*plain);
    if (!json)
        return std::nullopt;
    auto dek = keyMember(*json, "dek");
    auto rk = keyMember(*json, "rk");
    // A pairing needs both keys; with one missing or malformed, the whole wrap counts as
    // unreadable.
    if (!dek || !rk)
        return std::nullopt;
    return RoamWrappedKeys{*dek, *rk};
}

QString newRecoveryCode(const RandomSource &random)
{
    // 256 is a multiple of 32, so the low five bits of a uniform byte are uniform.
    const QByteArray bytes = randomBytes(random, kRecoveryCodeLength);
    QString code;
    code.reserve(kRecoveryCodeLength);
    // For example, byte 227 gives 227 & 31 = 3, the letter D. Twenty characters of five bits each
    // make 100 random bits.
    for (const char byte : bytes)
        code.append(QLatin1Char(kRecoveryAlphabet[uchar(byte) & 31]));
    return code;
}

std::optional<QString> normalizeRecoveryCode(const QString &text)
{
    const QString alphabet = QString::fromLatin1(kRecoveryAlphabet);
    QString code;
    // Dashes and blanks fall out, but so do 0, 1, 8 and 9, which the alphabet lacks. A typed 0 in
    // place of O therefore leaves 19 characters and gives none.
    for (const QChar c : text.toUpper())
        if (alphabet.contains(c))
            code.append(c);
    if (code.size() != kRecoveryCodeLength)
        return std::nullopt;
    return code;
}

// Derives from the normalised text, so grouping and letter case do not change the key.
QByteArray rkFromRecoveryCode(const QString &code)
{
    const auto normalized = normalizeRecoveryCode(code);
    if (!normalized)
        throw RoamFormatError(QStringLiteral("recovery code is not 20 base32 chars"));
    return hkdf(normalized->toUtf8(), label(RoamLabels::kRecoveryKeyInfo), label(RoamLabels::kCommonSalt));
}

QString sas(const QString &publicKeyHexA, const QString &publicKeyHexB, const QString &pairingId,
            const QByteArray &sharedSecret)
{
    QStringList keys{publicKeyHexA.toLower(), publicKeyHexB.toLower()};
    // Each device may pass its own key first; sorting after lower-casing gives both the same info
    // text.
    std::sort(keys.begin(), keys.end());
    const QByteArray info = label(RoamLabels::kSasInfo) + keys.join(QLatin1Char(',')).toUtf8();
    const QByteArray bytes = hkdf(sharedSecret, info, pairingId.toUtf8(), 4);
    const quint32 n = (quint32(uchar(bytes[0])) << 24) | (quint32(uchar(bytes[1])) << 16)
                      | (quint32(uchar(bytes[2])) << 8) | quint32(uchar(bytes[3]));
    // The first byte counts most: 00 0F 42 47 is 1000007, and the remainder 7 is padded to
    // "000007". The padding matters, since both screens must show six digits.
    return QStringLiteral("%1").arg(n % 1000000u, 6, 10, QLatin1Char('0'));
}

} // namespace tavrin::RoamCrypto
