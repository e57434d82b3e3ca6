/*
 * Decodes text of unknown encoding by cutting the input to a byte limit and accepting the first
 * decoding that takes it without error. The order matters: many UTF-8 sequences are also valid
 * GBK, so strict UTF-8 has to be tried first. A byte-order mark settles the encoding with no trial
 * at all. On either path, null characters are then removed and the text is cut to its own limit.
 */
#include "features/attachment/codecs/text_codec.h"

#include "core/util/charset.h"

#include <QList>

namespace {
struct Bom {
    const char *encoding;
    int length;
};

// The size tests come first in each condition, so empty or very short input is not read past its
// end.
std::optional<Bom> bomOf(const QByteArray &bytes)
{
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.constData());
    if (bytes.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
        return Bom{"utf-8", 3};
    if (bytes.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE)
        return Bom{"utf-16le", 2};
    if (bytes.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF)
        return Bom{"utf-16be", 2};
    return std::nullopt;
}

// Builds units byte by byte, so neither the host's byte order nor alignment matters: 41 00 in
// little-endian order gives U+0041. An odd last byte is dropped, so five bytes give two units.
QString decodeUtf16(const char *data, qsizetype size, bool littleEndian)
{
    const auto *b = reinterpret_cast<const unsigned char *>(data);
    const qsizetype units = size / 2;
    QString text(units, Qt::Uninitialized);
    QChar *out = text.data();
    for (qsizetype i = 0; i < units; ++i) {
        const unsigned char first = b[2 * i];
        const unsigned char second = b[2 * i + 1];
        out[i] = QChar(char16_t(littleEndian ? (second << 8 | first) : (first << 8 | second)));
    }
    return text;
}

// The byte counts to drop from the end before an attempt: 0, and when the input was cut, 1 to
// 3 as long as fewer than `size`, so a character split by the cut is dropped.
QList<qsizetype> backoffs(bool cut, qsizetype size)
{
    // Zero comes first so that nothing is lost when the cut fell between characters. Three is
    // enough because a UTF-8 character has at most four bytes.
    QList<qsizetype> drops{0};
    if (cut) {
        for (qsizetype d = 1; d <= 3; ++d)
            if (d < size)
                drops << d;
    }
    return drops;
}

} // namespace

// Lead bytes set the length and the range of the second byte, where the special restrictions lie;
// later bytes need only be continuation bytes. E0 80 80 fails because 80 is below A0. Empty input
// is valid.
bool TextCodec::isStrictUtf8(const char *data, qsizetype size)
{
    const auto *b = reinterpret_cast<const unsigned char *>(data);
    qsizetype i = 0;
    while (i < size) {
        const unsigned char c = b[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int length;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0; // no overlong forms
            else if (c == 0xED)
                high = 0x9F; // no encoded surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            // A smaller second byte would encode a value below U+10000, which fits in three bytes.
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F; // nothing above U+10FFFF
        } else {
            return false; // C0, C1, F5..FF and stray continuation bytes
        }
        // Must precede the reads below: E4 B8 at the end has two bytes where three are needed.
        if (size - i < length)
            return false;
        if (b[i + 1] < low || b[i + 1] > high)
            return false;
        for (int k = 2; k < length; ++k) {
            if (b[i + k] < 0x80 || b[i + k] > 0xBF)
                return false;
        }
        i += length;
    }
    return true;
}

std::optional<QString> TextCodec::strictGbk(const char *data, qsizetype size)
{
    // iconv in strict mode: EILSEQ (not in the table) or EINVAL (a lead byte at the end) fails.
    return Charset::decodeStrict(QByteArrayView(data, size), u"GBK");
}

DecodedText decodeText(const QByteArray &input)
{
    const bool cut = input.size() > kMaxTextBytes;
    const QByteArray bytes = cut ? input.left(kMaxTextBytes) : input;
    DecodedText result;
    if (std::optional<Bom> bom = bomOf(bytes)) {
        const char *rest = bytes.constData() + bom->length;
        const qsizetype restSize = bytes.size() - bom->length;
        result.encoding = QString::fromLatin1(bom->encoding);
        // The mark is trusted over the content, so malformed bytes after it become replacement
        // characters and the label stays "utf-8".
        if (bom->length == 3)
            result.text = QString::fromUtf8(rest, restSize);
        else
            result.text = decodeUtf16(rest, restSize, result.encoding == QLatin1String("utf-16le"));
    } else {
        std::optional<QString> text;
        // If the cut leaves E4 B8 of a three-byte character, dropping 0 and 1 bytes fails and
        // dropping 2 succeeds. Uncut input gets a single attempt.
        for (qsizetype drop : backoffs(cut, bytes.size())) {
            if (TextCodec::isStrictUtf8(bytes.constData(), bytes.size() - drop)) {
                text = QString::fromUtf8(bytes.constData(), bytes.size() - drop);
                result.encoding = QStringLiteral("utf-8");
                break;
            }
        }
        if (!text) {
            for (qsizetype drop : backoffs(cut, bytes.size())) {
                // The assignment leaves the optional empty after a failed attempt, which is what
                // leads on to the lossy decoding.
                if ((text = TextCodec::strictGbk(bytes.constData(), bytes.size() - drop))) {
                    result.encoding = QStringLiteral("gb18030");
                    break;
                }
            }
        }
        if (!text) {
            text = QString::fromUtf8(bytes);
            result.encoding = QStringLiteral("utf-8-lossy");
        }
        result.text = std::move(*text);
    }
    // Done before measuring, so null characters don't use up the unit limit.
    result.text.remove(QChar(u'\0'));
    // Has to be worked out before the text is shortened, as afterwards its size no longer exceeds
    // the limit.
    result.truncated = cut || result.text.size() > kMaxTextUnits;
    if (result.text.size() > kMaxTextUnits)
        result.text.truncate(kMaxTextUnits);
    return result;
}
