// Settings roaming's cryptography: published known answers for every primitive, then the
// sealed-text form, wraps, recovery codes and the pairing digits, and a table of tampering
// that must never open.
#include "roam/roam_crypto.h"
#include "roam/roam_errors.h"

#include "platform/async/errors.h"
#include "support/lettra_test_main.h"

#include <QtTest>

using namespace tavrin;

namespace {

// fromHex skips characters that are not hex digits, so a slip in a vector gives shorter bytes and
// a failed comparison, not an error here.
QByteArray h(const char *hexText)
{
    return QByteArray::fromHex(hexText);
}

// Consecutive byte values for keys and vectors that need to be distinct but repeatable: run(7, 32)
// is 0x07 to 0x26.
QByteArray run(int from, int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes.append(char(from + i));
    return bytes;
}

// A deterministic source: 0x01, 0x02, ... wrapping; each call continues where the last ended.
RandomSource counting()
{
    // The counter sits behind a shared pointer so that copies of the returned callable move the
    // same sequence on. Each call of counting() starts a new one at 1, so two sources hand out the
    // same bytes and a seal can be repeated exactly.
    auto next = std::make_shared<int>(1);
    return [next](int n) {
        QByteArray bytes;
        for (int i = 0; i < n; ++i)
            bytes.append(char((*next)++ & 0xff));
        return bytes;
    };
}

// Changes the character whatever it was: 0 becomes 1, anything else becomes 0, so a becomes 0. The
// length and the hex form stay intact, which leaves the refusal to the tag check and not to the
// parser.
QString flipHexDigit(const QString &text, int index)
{
    QString out = text;
    const QChar c = out.at(index);
    out[index] = c == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
    return out;
}

} // namespace

// The primitives return an optional or raw bytes, and the tests compare them as hex so that a
// mismatch is readable. Randomness comes from counting() or fixed seeds, so each run sees the same
// keys, nonces and texts.
class TstRoamCrypto : public QObject {
    Q_OBJECT

private slots:
    // RFC 7748 §5.2: X25519 of a scalar and a u-coordinate.
    void x25519Vectors_data()
    {
        QTest::addColumn<QByteArray>("scalar");
        QTest::addColumn<QByteArray>("u");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("rfc7748 5.2 first") << h("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4")
                                           << h("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c")
                                           << h("c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
        QTest::newRow("rfc7748 5.2 second") << h("4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d")
                                            << h("e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493")
                                            << h("95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957");
    }
    void x25519Vectors()
    {
        QFETCH(QByteArray, scalar);
        QFETCH(QByteArray, u);
        QFETCH(QByteArray, expected);
        // value_or turns a refused result into an empty array, which fails the comparison instead
        // of reading an empty optional.
        QCOMPARE(RoamCrypto::x25519(scalar, u).value_or(QByteArray()).toHex(), expected.toHex());
    }

    // RFC 7748 §5.2: k = u = 9, then k, u = X25519(k, u), k; after 1 and 1,000 iterations.
    void x25519Iterations()
    {
        // X25519 writes numbers with the lowest byte first, so the value 9 has its 09 at the
        // front.
        QByteArray k = h("0900000000000000000000000000000000000000000000000000000000000000");
        QByteArray u = k;
        for (int i = 1; i <= 1000; ++i) {
            // The next scalar is computed from the old pair first, then u takes the old k, and
            // only then does k take the result. With the last two swapped, both would hold the new
            // value and the chain would leave the known answers.
            const QByteArray next = RoamCrypto::x25519(k, u).value_or(QByteArray());
            // Stops at the first refused step rather than carrying an empty key through the
            // remaining rounds.
            QCOMPARE(next.size(), 32);
            u = k;
            k = next;
            if (i == 1)
                QCOMPARE(k.toHex(), QByteArray("422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079"));
        }
        QCOMPARE(k.toHex(), QByteArray("684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51"));
    }

    // RFC 7748 §6.1: both public keys from the private keys, and the shared secret both ways.
    void x25519DiffieHellman()
    {
        const QByteArray alicePriv = h("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
        const QByteArray bobPriv = h("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
        const RoamKeyPair alice = RoamCrypto::keyPairFromSeed(alicePriv);
        const RoamKeyPair bob = RoamCrypto::keyPairFromSeed(bobPriv);
        QCOMPARE(alice.publicKeyHex(), QStringLiteral("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
        QCOMPARE(bob.publicKeyHex(), QStringLiteral("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
        const QByteArray shared = h("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
        // Each side combines its own private key with the other's public key. The peer's public
        // key is the first argument.
        QCOMPARE(RoamCrypto::sharedSecret(bob.publicKey, alice.privateKey).value_or(QByteArray()).toHex(), shared.toHex());
        QCOMPARE(RoamCrypto::sharedSecret(alice.publicKey, bob.privateKey).value_or(QByteArray()).toHex(), shared.toHex());
        // The stored private key is the clamped seed.
        QCOMPARE(uchar(alice.privateKey[0]) & 7, 0);
        // Clamping clears the low three bits of the first byte, and in the last byte clears the
        // top bit and sets the next. Here 0x77 becomes 0x70, and 0x2a becomes 0x6a, whose top two
        // bits are 0x40.
        QCOMPARE(uchar(alice.privateKey[31]) & 0xc0, 0x40);
        // The printable form starts with the first eight hex digits of the public key, enough to
        // tell pairs apart.
        QVERIFY(alice.toString().startsWith(QStringLiteral("RoamKeyPair(8520f009")));
        QVERIFY(!alice.toString().contains(QString::fromLatin1(alicePriv.toHex())));
    }

    // Low-order peer keys give an all-zero result, which is no secret; wrong sizes give none.
    void unusableSharedSecrets_data()
    {
        QTest::addColumn<QByteArray>("peer");
        QTest::addColumn<QByteArray>("own");
        // A valid private key, so in the rows that use it unchanged the peer key alone is the
        // reason for the refusal.
        const QByteArray own = RoamCrypto::keyPairFromSeed(run(1, 32)).privateKey;
        QTest::newRow("all-zero peer") << QByteArray(32, 0) << own;
        QTest::newRow("u = 1 (order 1)") << h("0100000000000000000000000000000000000000000000000000000000000000") << own;
        QTest::newRow("order 8 point") << h("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800") << own;
        QTest::newRow("31-byte peer") << QByteArray(31, 9) << own;
        // The only row with a good peer key; here it is the own key that is one byte too long.
        QTest::newRow("33-byte own key") << RoamCrypto::keyPairFromSeed(run(2, 32)).publicKey << own + "x";
    }
    void unusableSharedSecrets()
    {
        QFETCH(QByteArray, peer);
        QFETCH(QByteArray, own);
        QVERIFY(!RoamCrypto::sharedSecret(peer, own));
        // wrapForDevice must refuse the same peer keys. It makes its own ephemeral key from the
        // random source and never sees the own column.
        const auto wrap = RoamCrypto::wrapForDevice(QStringLiteral("acct"), run(1, 32), peer, counting(), run(2, 32));
        // The row with the 33-byte own key has a usable peer, so its wrap may succeed and is not
        // checked.
        if (own.size() == 32)
            QVERIFY(!wrap);
    }

    // RFC 5869 appendix A.1-A.3 (SHA-256).
    void hkdfVectors_data()
    {
        QTest::addColumn<QByteArray>("ikm");
        QTest::addColumn<QByteArray>("salt");
        QTest::addColumn<QByteArray>("info");
        QTest::addColumn<QByteArray>("okm");
        QTest::newRow("rfc5869 A.1") << QByteArray(22, 0x0b) << h("000102030405060708090a0b0c") << h("f0f1f2f3f4f5f6f7f8f9")
                                     << h("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
        // Long inputs and 82 bytes of output, more than two SHA-256 blocks of 32, so the expansion
        // has to chain three of them and cut the last.
        QTest::newRow("rfc5869 A.2") << run(0x00, 80) << run(0x60, 80) << run(0xb0, 80)
                                     << h("b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"
                                          "59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71"
                                          "cc30c58179ec3e87c14c01d5c1f3434f1d87");
        QTest::newRow("rfc5869 A.3 (empty salt and info)")
            << QByteArray(22, 0x0b) << QByteArray() << QByteArray()
            << h("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
    }
    void hkdfVectors()
    {
        QFETCH(QByteArray, ikm);
        QFETCH(QByteArray, salt);
        QFETCH(QByteArray, info);
        QFETCH(QByteArray, okm);
        // hkdf takes info before salt, the reverse of the column order above. Both are byte
        // arrays, so a swap would compile. The length asked for is that of the expected answer, 42
        // or 82 bytes.
        QCOMPARE(RoamCrypto::hkdf(ikm, info, salt, int(okm.size())).toHex(), okm.toHex());
    }

    // RFC 4231 test cases 1-7 (HMAC-SHA256; case 5 compares the first 128 bits).
    void hmacVectors_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("mac");
        QTest::newRow("rfc4231 1") << QByteArray(20, 0x0b) << QByteArray("Hi There")
                                   << h("b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
        QTest::newRow("rfc4231 2") << QByteArray("Jefe") << QByteArray("what do ya want for nothing?")
                                   << h("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
        QTest::newRow("rfc4231 3") << QByteArray(20, char(0xaa)) << QByteArray(50, char(0xdd))
                                   << h("773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe");
        QTest::newRow("rfc4231 4") << run(0x01, 25) << QByteArray(50, char(0xcd))
                                   << h("82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b");
        QTest::newRow("rfc4231 5 (truncated)") << QByteArray(20, 0x0c) << QByteArray("Test With Truncation")
                                               << h("a3b6167473100ee06e0c796c2955552b");
        // SHA-256 works on 64-byte blocks; a 131-byte key is longer, so HMAC hashes it first.
        QTest::newRow("rfc4231 6") << QByteArray(131, char(0xaa))
                                   << QByteArray("Test Using Larger Than Block-Size Key - Hash Key First")
                                   << h("60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
        QTest::newRow("rfc4231 7") << QByteArray(131, char(0xaa))
                                   << QByteArray("This is a test using a larger than block-size key and a larger than "
                                                 "block-size data. The key needs to be hashed before being used by the "
                                                 "HMAC algorithm.")
                                   << h("9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2");
    }
    void hmacVectors()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, mac);
        // Cuts the 32-byte result to the length of the expected one: 16 bytes in case 5, all 32 in
        // the others.
        QCOMPARE(RoamCrypto::hmacSha256(key, data).left(mac.size()).toHex(), mac.toHex());
    }

    // NIST CAVP gcmEncryptExtIV256.rsp and gcmDecrypt256.rsp (96-bit IV, 128-bit tag).
    void aesGcmVectors_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("iv");
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<QByteArray>("aad");
        QTest::addColumn<QByteArray>("cipher");
        QTest::addColumn<QByteArray>("tag");
        QTest::addColumn<bool>("opens");
        QTest::newRow("encrypt PTlen 0 AADlen 0 count 0")
            << h("b52c505a37d78eda5dd34f20c22540ea1b58963cf8e5bf8ffa85f9f2492505b4") << h("516c33929df5a3284ff463d7")
            << QByteArray() << QByteArray() << QByteArray() << h("bdc1ac884d332457a1d2664f168c76f0") << true;
        QTest::newRow("encrypt PTlen 128 AADlen 0 count 0")
            << h("31bdadd96698c204aa9ce1448ea94ae1fb4a9a0b3c9d773b51bb1822666b8f22") << h("0d18e06c7c725ac9e362e1ce")
            << h("2db5168e932556f8089a0622981d017d") << QByteArray() << h("fa4362189661d163fcd6a56d8bf0405a")
            << h("d636ac1bbedd5cc3ee727dc2ab4a9489") << true;
        QTest::newRow("encrypt PTlen 128 AADlen 128 count 0")
            << h("92e11dcdaa866f5ce790fd24501f92509aacf4cb8b1339d50c9c1240935dd08b") << h("ac93a1a6145299bde902f21a")
            << h("2d71bcfa914e4ac045b2aa60955fad24") << h("1e0889016f67601c8ebea4943bc23ad6")
            << h("8995ae2e6df3dbf96fac7b7137bae67f") << h("eca5aa77d51d4a0a14d9c51e1da474ab") << true;
        QTest::newRow("encrypt PTlen 408 AADlen 384 count 0")
            << h("463b412911767d57a0b33969e674ffe7845d313b88c6fe312f3d724be68e1fca") << h("611ce6f9a6880750de7da6cb")
            << h("e7d1dcf668e2876861940e012fe52a98dacbd78ab63c08842cc9801ea581682ad54af0c34d0d7f6f59e8ee0bf4900e0fd85042")
            << h("0a682fbc6192e1b47a5e0868787ffdafe5a50cead3575849990cdd2ea9b3597749403efb4a56684f0c6bde352d4aeec5")
            << h("8886e196010cb3849d9c1a182abe1eeab0a5f3ca423c3669a4a8703c0f146e8e956fb122e0d721b869d2b6fcd4216d7d4d3758")
            << h("2469cecd70fd98fec9264f71df1aee9a") << true;
        QTest::newRow("decrypt PTlen 0 AADlen 128 count 0")
            << h("6dfdafd6703c285c01f14fd10a6012862b2af950d4733abb403b2e745b26945d") << h("3749d0b3d5bacb71be06ade6")
            << QByteArray() << h("c0d249871992e70302ae008193d1e89f") << QByteArray() << h("4aa4cc69f84ee6ac16d9bfb4e05de500")
            << true;
        // Nothing is encrypted and nothing is added as extra data, but the tag does not belong to
        // this key and nonce, so opening must fail.
        QTest::newRow("decrypt PTlen 0 AADlen 0 count 1: FAIL")
            << h("e5a8123f2e2e007d4e379ba114a2fb66e6613f57c72d4e4f024964053028a831") << h("51e43385bf533e168427e1ad")
            << QByteArray() << QByteArray() << QByteArray() << h("38fe845c66e66bdd884c2aecafd280e6") << false;
    }
    void aesGcmVectors()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, iv);
        QFETCH(QByteArray, plain);
        QFETCH(QByteArray, aad);
        QFETCH(QByteArray, cipher);
        QFETCH(QByteArray, tag);
        QFETCH(bool, opens);
        const auto opened = RoamCrypto::aesGcmOpen(key, iv, cipher, tag, aad);
        // Asks whether the optional holds a value, not whether the plain text has bytes: the rows
        // with an empty plain text must still open.
        QCOMPARE(bool(opened), opens);
        // A refused row has no plain text to compare and nothing to seal again.
        if (!opens)
            return;
        QCOMPARE(opened->toHex(), plain.toHex());
        // With key, nonce and inputs fixed, GCM has one possible output, so sealing again must
        // give back the row's cipher text and tag. This runs the decryption vectors through the
        // sealing side too.
        const auto sealed = RoamCrypto::aesGcmSeal(key, iv, plain, aad);
        QVERIFY(sealed);
        QCOMPARE(sealed->first.toHex(), cipher.toHex());
        QCOMPARE(sealed->second.toHex(), tag.toHex());
    }

    void sealedItemRoundTripsAndForms()
    {
        const QByteArray dek = run(7, 32);
        const QString id = RoamCrypto::itemId(dek, QStringLiteral("app.compose"));
        // An item id is 32 characters, the same each time for one DEK and name, and different when
        // either changes, as the next checks show.
        QCOMPARE(id.size(), 32);
        QCOMPARE(id, RoamCrypto::itemId(dek, QStringLiteral("app.compose")));
        QVERIFY(id != RoamCrypto::itemId(run(8, 32), QStringLiteral("app.compose")));
        QVERIFY(id != RoamCrypto::itemId(dek, QStringLiteral("app.reading")));

        const QByteArray plain = R"({"v":1,"key":"app.compose"})";
        // The item id and the revision, 3 here, are not written as parts of the text, yet opening
        // needs the same values again.
        const QString sealed = RoamCrypto::sealItem(dek, id, plain, counting(), 3);
        QVERIFY(sealed.startsWith(QStringLiteral("v1.")));
        QCOMPARE(sealed, sealed.toLower());
        QCOMPARE(RoamCrypto::openItem(sealed, dek, id, 3).value_or(QByteArray()), plain);
        // Either hex case and surrounding blanks read the same; so does a fifth (key) part.
        QCOMPARE(RoamCrypto::openItem(QStringLiteral("  ") + sealed.toUpper().replace(QStringLiteral("V1."), QStringLiteral("v1.")) + QStringLiteral("\n"), dek, id, 3)
                     .value_or(QByteArray()),
                 plain);
        // mid(2) drops "v1" but keeps the dot after it, so the new part lands between the version
        // and the nonce. openItem accepts this fifth part and does not use it.
        const QString withKeyPart = QStringLiteral("v1.") + QString(64, QLatin1Char('a')) + sealed.mid(2);
        QCOMPARE(RoamCrypto::openItem(withKeyPart, dek, id, 3).value_or(QByteArray()), plain);
    }

    // An empty plain text seals to an empty cipher-text part (the same form as every other
    // seal) and opens again; its tag still guards it.
    void emptyPlainTextRoundTrips()
    {
        const QByteArray dek = run(7, 32);
        const QString id = RoamCrypto::itemId(dek, QStringLiteral("app.compose"));
        const QString sealed = RoamCrypto::sealItem(dek, id, QByteArray(), counting(), 3);
        // That is "v1.", 12 nonce bytes as 24 hex digits, the two dots around the empty cipher
        // text, and 16 tag bytes as 32 digits: 61 characters.
        QCOMPARE(sealed.size(), 3 + 24 + 2 + 32);
        QVERIFY(sealed.contains(QStringLiteral("..")));
        const auto opened = RoamCrypto::openItem(sealed, dek, id, 3);
        // Checked before isEmpty so that a refusal is not mistaken for an empty plain text.
        QVERIFY(opened);
        QVERIFY(opened->isEmpty());
        QVERIFY(!RoamCrypto::openItem(sealed, dek, id, 4));
        QVERIFY(!RoamCrypto::openItem(flipHexDigit(sealed, int(sealed.size()) - 1), dek, id, 3));
        QVERIFY(!RoamCrypto::openItem(sealed, run(8, 32), id, 3));
        const auto parts = RoamCrypto::unpack(sealed);
        QVERIFY(parts);
        QVERIFY(parts->cipherText.isEmpty());
        // pack takes cipher text, nonce, tag, while the text holds nonce, cipher text, tag. The
        // first two are both byte arrays, so the compiler would not notice a swap.
        QCOMPARE(RoamCrypto::pack(parts->cipherText, parts->nonce, parts->tag), sealed);
    }

    // Nothing that was changed, replayed or read under other keys opens.
    void failingClosed_data()
    {
        // Each row departs in one respect from the text, DEK, item id and revision that belong
        // together, so a row that opens points at the check that is missing.
        QTest::addColumn<QString>("sealed");
        QTest::addColumn<QByteArray>("dek");
        QTest::addColumn<QString>("itemId");
        QTest::addColumn<qint64>("revision");
        const QByteArray dek = run(7, 32);
        const QString id = RoamCrypto::itemId(dek, QStringLiteral("app.ai"));
        // The seven bytes of plain text become 14 hex digits, which makes 75 characters. The
        // offsets below are then 3 for the nonce, 28 for the cipher text and 43 for the tag.
        const QString sealed = RoamCrypto::sealItem(dek, id, "{\"v\":1}", counting(), 3);
        // v1.<24 nonce>.<cipher>.<32 tag>
        const int nonceAt = 3;
        const int cipherAt = 3 + 24 + 1;
        const int tagAt = int(sealed.size()) - 32;
        QTest::newRow("another DEK") << sealed << run(8, 32) << id << qint64(3);
        QTest::newRow("flipped nonce bit") << flipHexDigit(sealed, nonceAt + 5) << dek << id << qint64(3);
        QTest::newRow("flipped cipher text bit") << flipHexDigit(sealed, cipherAt + 1) << dek << id << qint64(3);
        QTest::newRow("flipped tag bit") << flipHexDigit(sealed, tagAt + 31) << dek << id << qint64(3);
        // The text itself is untouched; only the revision it is read at differs, so an older copy
        // cannot stand in for a newer one.
        QTest::newRow("replayed at revision 4") << sealed << dek << id << qint64(4);
        QTest::newRow("replayed under another item id")
            << sealed << dek << RoamCrypto::itemId(dek, QStringLiteral("app.compose")) << qint64(3);
        // remove and insert change a string in place, hence the copy. Two hex digits are one byte,
        // so the nonce shrinks from 12 bytes to 11.
        QTest::newRow("11-byte nonce") << QString(sealed).remove(nonceAt, 2) << dek << id << qint64(3);
        QTest::newRow("13-byte nonce") << QString(sealed).insert(nonceAt, QStringLiteral("00")) << dek << id << qint64(3);
        QTest::newRow("15-byte tag") << sealed.left(sealed.size() - 2) << dek << id << qint64(3);
        // One extra digit leaves the cipher text with 15, which is not a whole number of bytes.
        QTest::newRow("odd hex") << QString(sealed).insert(cipherAt, QLatin1Char('0')) << dek << id << qint64(3);
        // An empty cipher text is a legal form, so the parser lets this through and the tag alone
        // has to refuse it.
        QTest::newRow("empty cipher text, forged tag") << QStringLiteral("v1.%1..%2").arg(QString(24, QLatin1Char('0')), QString(32, QLatin1Char('0')))
                                           << dek << id << qint64(3);
        QTest::newRow("first part v2") << QStringLiteral("v2") + sealed.mid(2) << dek << id << qint64(3);
        // Unlike the hex digits, the version part is matched by case: V1 is refused.
        QTest::newRow("first part V1") << QStringLiteral("V1") + sealed.mid(2) << dek << id << qint64(3);
        QTest::newRow("63-character key part") << QStringLiteral("v1.") + QString(63, QLatin1Char('a')) + sealed.mid(2) << dek << id << qint64(3);
        QTest::newRow("two parts only") << QStringLiteral("v1.00") << dek << id << qint64(3);
        // The first 31 bytes are those of the right DEK, so only the length is wrong.
        QTest::newRow("31-byte DEK") << sealed << run(7, 31) << id << qint64(3);
    }
    void failingClosed()
    {
        QFETCH(QString, sealed);
        QFETCH(QByteArray, dek);
        QFETCH(QString, itemId);
        QFETCH(qint64, revision);
        QVERIFY(!RoamCrypto::openItem(sealed, dek, itemId, revision));
    }

    // Every prefix and every single-character change of a sealed text unpacks or is refused.
    void damagedSealedTextsNeverCrash()
    {
        const QByteArray dek = run(7, 32);
        // Two bytes of plain text give a text of 65 characters, short enough to try each position.
        const QString sealed = RoamCrypto::sealItem(dek, QStringLiteral("id"), "{}", counting(), 1);
        // Covers lengths 0 to 64, from the empty text up to all but the last character.
        for (int n = 0; n < sealed.size(); ++n)
            QVERIFY(!RoamCrypto::openItem(sealed.left(n), dek, QStringLiteral("id"), 1));
        for (int i = 0; i < sealed.size(); ++i) {
            // A dot shifts the division into parts, and g, a blank and é are not hex digits.
            // Blanks around a text are allowed, so a blank in the last place is a case of its own:
            // trimmed away, it leaves a tag of 31 digits.
            for (const QChar c : {QChar(u'.'), QChar(u'g'), QChar(u' '), QChar(u'\u00e9')}) {
                QString changed = sealed;
                changed[i] = c;
                // Putting a dot where one already stands changes nothing, and that text would
                // rightly open. This skips the three dots, leaving 257 of the 260 combinations.
                if (changed != sealed)
                    QVERIFY(!RoamCrypto::openItem(changed, dek, QStringLiteral("id"), 1));
            }
        }
    }

    void unpackParts()
    {
        const QString nonce = QString(24, QLatin1Char('a'));
        const QString tag = QString(32, QLatin1Char('B'));
        // The tag is written in capitals to show that unpack reads either case.
        const auto plain = RoamCrypto::unpack(QStringLiteral("v1.%1.0f.%2").arg(nonce, tag));
        QVERIFY(plain);
        // A text of four parts has no key part, and the field stays unset rather than holding an
        // empty string.
        QVERIFY(!plain->ephemeralPubHex);
        QCOMPARE(plain->cipherText, h("0f"));
        QCOMPARE(plain->tag, QByteArray(16, char(0xbb)));
        const QString pub = QString(64, QLatin1Char('c'));
        const auto keyed = RoamCrypto::unpack(QStringLiteral("v1.%1.%2.0f.%3").arg(pub, nonce, tag));
        QVERIFY(keyed);
        QCOMPARE(keyed->ephemeralPubHex.value_or(QString()), pub);
        // Packing the parts again gives the same text except for case: the digits come out lower,
        // so the capital B's of the tag return as b.
        QCOMPARE(RoamCrypto::pack(keyed->cipherText, keyed->nonce, keyed->tag, keyed->ephemeralPubHex),
                 QStringLiteral("v1.%1.%2.0f.%3").arg(pub, nonce, tag.toLower()));
    }

    void wraps()
    {
        const QString account = QStringLiteral("acct_0123456789abcdef01234567");
        const QByteArray dek = run(1, 32);
        const QByteArray rk = RoamCrypto::rkFromRecoveryCode(QStringLiteral("ABCDEFGHIJKLMNOPQRST"));
        const RoamKeyPair device = RoamCrypto::newKeyPair(counting());
        // A device wrap is made for one public key and holds both the DEK and the recovery key
        // passed as the last argument.
        const auto deviceWrap = RoamCrypto::wrapForDevice(account, dek, device.publicKey, counting(), rk);
        QVERIFY(deviceWrap);
        // The length is fixed by the form: 3 for "v1.", 64 for the ephemeral key, 24 for the
        // nonce, 292 for 146 bytes of cipher text, 32 for the tag and three more dots. A change in
        // what is wrapped shows up here.
        QCOMPARE(deviceWrap->size(), 418);
        QCOMPARE(RoamCrypto::unpack(*deviceWrap)->ephemeralPubHex->size(), 64);

        const QString recoveryWrap = RoamCrypto::wrapForRecovery(account, dek, counting(), rk);
        // Opening needs the same account and the same recovery key; the two checks below change
        // one of them each, the second by a single letter of the code.
        QCOMPARE(RoamCrypto::unwrapForRecovery(account, recoveryWrap, rk).value_or(QByteArray()), dek);
        QVERIFY(!RoamCrypto::unwrapForRecovery(QStringLiteral("acct_other"), recoveryWrap, rk));
        QVERIFY(!RoamCrypto::unwrapForRecovery(account, recoveryWrap, RoamCrypto::rkFromRecoveryCode(QStringLiteral("ABCDEFGHIJKLMNOPQRSS"))));
        // A recovery wrap carrying a key part is refused.
        const QString keyed = QStringLiteral("v1.") + QString(64, QLatin1Char('a')) + recoveryWrap.mid(2);
        QVERIFY(!RoamCrypto::unwrapForRecovery(account, keyed, rk));
        // The device wrap has a key part as well, so it cannot be taken for a recovery wrap.
        QVERIFY(!RoamCrypto::unwrapForRecovery(account, *deviceWrap, rk));

        const RoamKeyPair a = RoamCrypto::newKeyPair(counting());
        const RoamKeyPair b = RoamCrypto::keyPairFromSeed(run(40, 32));
        // Both key pairs are valid, so the optional is known to hold a value here.
        const QByteArray shared = *RoamCrypto::sharedSecret(b.publicKey, a.privateKey);
        const auto pairingWrap = RoamCrypto::wrapForPairing(dek, QStringLiteral("pair-1"), counting(), rk, shared);
        QVERIFY(pairingWrap);
        // A pairing wrap gives back two keys, the DEK and the recovery key, where a recovery wrap
        // gives the DEK alone. It is bound to the pairing id, so pair-2 does not open it.
        const auto keys = RoamCrypto::unwrapForPairing(*pairingWrap, QStringLiteral("pair-1"), shared);
        QVERIFY(keys);
        QCOMPARE(keys->dek, dek);
        QCOMPARE(keys->rk, rk);
        QVERIFY(!RoamCrypto::unwrapForPairing(*pairingWrap, QStringLiteral("pair-2"), shared));
        QVERIFY(!RoamCrypto::unwrapForPairing(*pairingWrap, QStringLiteral("pair-1"), QByteArray(32, 0)));
        QVERIFY(!RoamCrypto::wrapForPairing(dek, QStringLiteral("pair-1"), counting(), rk, QByteArray(32, 0)));
    }

    void checkWrappedLimit()
    {
        // An accepted wrap is returned unchanged in length, and the limit itself is allowed: 512
        // passes, 513 throws.
        QCOMPARE(RoamCrypto::checkWrapped(QString(512, QLatin1Char('a'))).size(), 512);
        try {
            RoamCrypto::checkWrapped(QString(513, QLatin1Char('a')));
            QFAIL("a 513-character wrap passed");
        } catch (const StateError &error) {
            QCOMPARE(error.message(), QStringLiteral("wrapped payload exceeds 512 chars"));
        }
    }

    void recoveryCodes_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("normalized");
        QTest::newRow("as made") << "ABCDEFGHIJKLMNOPQRST" << "ABCDEFGHIJKLMNOPQRST";
        QTest::newRow("lower case") << "abcdefghijklmnopqrst" << "ABCDEFGHIJKLMNOPQRST";
        // Dashes and blanks are dropped, so a code may be typed in groups.
        QTest::newRow("groups") << "ABCDE-FGHIJ KLMNO-PQRST" << "ABCDEFGHIJKLMNOPQRST";
        // The last two characters, 0 and 1, are not in the alphabet and are dropped. That leaves
        // 18 of the 20 needed, so the code is refused.
        QTest::newRow("digits 0 1 8 9 dropped, short") << "ABCDEFGHIJKLMNOPQR01" << QString();
        // One character too many is refused as well, not cut to 20.
        QTest::newRow("21 characters") << "ABCDEFGHIJKLMNOPQRSTU" << QString();
        QTest::newRow("Base32 digits") << "22334455667722334455" << "22334455667722334455";
    }
    void recoveryCodes()
    {
        QFETCH(QString, input);
        QFETCH(QString, normalized);
        // An empty string in the column stands for a refused code, which value_or produces from
        // the empty optional.
        QCOMPARE(RoamCrypto::normalizeRecoveryCode(input).value_or(QString()), normalized);
        if (normalized.isEmpty()) {
            // Where normalizeRecoveryCode returns nothing, rkFromRecoveryCode throws, so its
            // callers must be ready for the exception.
            QVERIFY_THROWS_EXCEPTION(RoamFormatError, RoamCrypto::rkFromRecoveryCode(input));
        } else {
            // The key comes from the normalised form: lower case or grouped spelling gives the
            // same key.
            QCOMPARE(RoamCrypto::rkFromRecoveryCode(input), RoamCrypto::rkFromRecoveryCode(normalized));
        }
    }

    void newRecoveryCodeUsesTheAlphabet()
    {
        // Each random byte picks one of the 32 characters A to Z and 2 to 7. 0xff lands on the
        // last, 7, and not beyond the end.
        const QString code = RoamCrypto::newRecoveryCode([](int n) { return QByteArray(n, char(0xff)); });
        QCOMPARE(code, QString(20, QLatin1Char('7')));
        const QString counted = RoamCrypto::newRecoveryCode(counting());
        // The bytes 1 to 20 pick the letters at those places, counted from A as 0: 1 gives B, 20
        // gives U. One byte makes one character.
        QCOMPARE(counted, QStringLiteral("BCDEFGHIJKLMNOPQRSTU"));
    }

    void sasIsSymmetric()
    {
        const RoamKeyPair a = RoamCrypto::keyPairFromSeed(run(1, 32));
        const RoamKeyPair b = RoamCrypto::keyPairFromSeed(run(50, 32));
        const QByteArray shared = *RoamCrypto::sharedSecret(b.publicKey, a.privateKey);
        const QString digits = RoamCrypto::sas(a.publicKeyHex(), b.publicKeyHex(), QStringLiteral("pair-1"), shared);
        QCOMPARE(digits.size(), 6);
        // The two devices pass the public keys in opposite order and perhaps in another hex case,
        // yet both must show the same digits.
        QCOMPARE(RoamCrypto::sas(b.publicKeyHex().toUpper(), a.publicKeyHex(), QStringLiteral("pair-1"), shared), digits);
        QVERIFY(RoamCrypto::sas(a.publicKeyHex(), b.publicKeyHex(), QStringLiteral("pair-2"), shared) != digits);
        // Leading zeros stay: find a pairing id whose digits start with 0.
        bool sawLeadingZero = false;
        // About one code in ten starts with 0, so 200 ids are ample, and with fixed keys the
        // outcome is the same on each run. The length check inside the loop would catch a number
        // printed without its leading zeros, such as 42 for 000042.
        for (int i = 0; i < 200 && !sawLeadingZero; ++i) {
            const QString d = RoamCrypto::sas(a.publicKeyHex(), b.publicKeyHex(), QString::number(i), shared);
            QCOMPARE(d.size(), 6);
            sawLeadingZero = d.startsWith(QLatin1Char('0'));
        }
        QVERIFY(sawLeadingZero);
    }
};

LETTRA_TEST_GUILESS_MAIN(tst_roam_crypto, TstRoamCrypto)
#include "tst_roam_crypto.moc"
