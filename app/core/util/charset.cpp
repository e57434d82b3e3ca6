/*
 * Turns bytes in a named or unknown charset into text, and drops from HTML or text made from it
 * what a reader should not see. decode tries the named charset strictly and falls back to
 * sniffing, so it yields a text even for damaged bytes, while the strict functions give null. What
 * iconv produces is UTF-8 and goes through the strict UTF-8 decoder as well. The two markup
 * functions work on decoded text and do not depend on each other.
 */
#include "core/util/charset.h"

#include <QStringDecoder>
#include <QRegularExpression>

#include <cerrno>
#include <iconv.h>

namespace Charset {

namespace {

// Charset names come from mail headers; only plain names reach iconv (no "//" options).
bool isPlausibleName(QStringView name)
{
    // An empty name must stop here because iconv implementations may take it for the locale's own
    // charset.
    if (name.isEmpty() || name.size() > 40)
        return false;
    for (QChar c : name) {
        const char16_t u = c.unicode();
        // "/" is left out on purpose: with a suffix such as "//IGNORE" iconv would skip bad bytes,
        // and the decoding would no longer be strict.
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-'
            || u == '_' || u == '.' || u == ':' || u == '(' || u == ')';
        if (!ok)
            return false;
    }
    return true;
}

std::optional<QString> iconvDecode(QByteArrayView bytes, const QByteArray &name)
{
    iconv_t cd = iconv_open("UTF-8", name.constData());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    QByteArray out;
    // The size is only a first guess, since one byte in a single-byte charset can need three in
    // UTF-8; the minimum of 64 gives empty input a buffer that doubling can enlarge.
    out.resize(std::max<qsizetype>(64, bytes.size() * 2));
    char *in = const_cast<char *>(bytes.data());
    size_t inLeft = size_t(bytes.size());
    char *outPtr = out.data();
    size_t outLeft = size_t(out.size());
    bool ok = true;
    bool flushing = false;
    for (;;) {
        // Two phases: the input is converted first, then a call without input makes iconv write
        // out what it still holds for stateful charsets. Either phase may run out of room and be
        // repeated.
        const size_t r = flushing ? iconv(cd, nullptr, nullptr, &outPtr, &outLeft)
                                  : iconv(cd, inLeft ? &in : nullptr, &inLeft, &outPtr, &outLeft);
        if (r != size_t(-1)) {
            if (flushing)
                break;
            flushing = true;
            continue;
        }
        if (errno == E2BIG) {
            const qsizetype used = outPtr - out.data();
            // Resizing may move the buffer, so outPtr is rebuilt from its offset. iconv has
            // already advanced in and inLeft past the converted bytes, so the next round resumes
            // there.
            out.resize(out.size() * 2);
            outPtr = out.data() + used;
            outLeft = size_t(out.size() - used);
            continue;
        }
        ok = false; // EILSEQ (invalid sequence) or EINVAL (truncated at the end)
        break;
    }
    iconv_close(cd);
    if (!ok)
        return std::nullopt;
    out.truncate(outPtr - out.data());
    return decodeUtf8Strict(out);
}

} // namespace

std::optional<QString> decodeUtf8Strict(QByteArrayView bytes)
{
    // Stateless makes a sequence cut off at the end count as an error instead of being kept for a
    // later call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion runs when the result is assigned to a QString, so hasError() has to be asked
    // after this line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QString> decodeStrict(QByteArrayView bytes, QStringView charset)
{
    const QString name = charset.trimmed().toString().toLower();
    if (!isPlausibleName(name))
        return std::nullopt;
    if (name == QLatin1String("utf-8") || name == QLatin1String("utf8"))
        return decodeUtf8Strict(bytes);
    // Every byte is a character in Latin-1, so this branch cannot fail.
    if (name == QLatin1String("iso-8859-1") || name == QLatin1String("latin1") || name == QLatin1String("l1"))
        return QString::fromLatin1(bytes);
    if (name == QLatin1String("us-ascii") || name == QLatin1String("ascii")) {
        for (char c : bytes)
            if (static_cast<unsigned char>(c) >= 0x80)
                return std::nullopt;
        return QString::fromLatin1(bytes);
    }
    return iconvDecode(bytes, name.toLatin1());
}

QString decodeSniffed(QByteArrayView bytes)
{
    // UTF-8 goes first because its rules are stricter: the GBK bytes D6 D0 fail, as D0 cannot
    // continue a sequence, whereas many UTF-8 texts would also pass as GBK.
    if (auto utf8 = decodeUtf8Strict(bytes))
        return *utf8;
    if (auto gbk = iconvDecode(bytes, QByteArrayLiteral("GBK")))
        return *gbk;
    return QString::fromUtf8(bytes);
}

QString decode(QByteArrayView bytes, QStringView charset)
{
    if (!charset.trimmed().isEmpty()) {
        if (auto text = decodeStrict(bytes, charset))
            return *text;
    }
    return decodeSniffed(bytes);
}

} // namespace Charset

QString withoutHiddenHtml(const QString &html)
{
    // The back reference \1 ends an element only at its own closing tag, so a "</title>" inside a
    // script does not end it. The lazy match stops at the first such tag, or at the end of the
    // text when there is none.
    static const QRegularExpression hidden(
        QStringLiteral("<!--.*?(?:-->|$)|<(style|script|head|title|template)\\b[^>]*>.*?(?:</\\1\\s*>|$)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    if (!html.contains(QLatin1Char('<')))
        return html;
    QString text = html;
    // A space takes the place of the removed part so that the words around it do not join:
    // "a<!--x-->b" becomes "a b".
    text.replace(hidden, QStringLiteral(" "));
    return text;
}

namespace {

bool isCssSpace(QChar c)
{
    return c.isSpace();
}

// The end (one past) of the CSS rule at `from`, or -1 when none starts there. A rule is a
// selector of at most 300 characters without ";" or "}", then a block with a declaration
// (a ":") whose braces nest at most one level (@media); or an "@" line ending in ";".
qsizetype leadingCssRuleEnd(const QString &text, qsizetype from)
{
    const qsizetype n = text.size();
    // An "@" line that meets "{" before ";" is a block such as @media and is checked below like
    // any other rule.
    if (text.at(from) == QLatin1Char('@')) {
        for (qsizetype i = from + 1; i < n && i < from + 300; ++i) {
            if (text.at(i) == QLatin1Char(';'))
                return i + 1;
            if (text.at(i) == QLatin1Char('{'))
                break;
        }
    }
    qsizetype open = -1;
    for (qsizetype i = from; i < n && i < from + 300; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('{')) {
            open = i;
            break;
        }
        if (c == QLatin1Char(';') || c == QLatin1Char('}'))
            return -1;
    }
    // This also refuses a text that begins with "{", such as JSON, because a rule needs a selector
    // before its block.
    if (open <= from)
        return -1;
    int depth = 0;
    bool declaration = false;
    for (qsizetype i = open; i < n && i < open + 20000; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('{')) {
            if (++depth > 2)
                return -1;
        } else if (c == QLatin1Char('}')) {
            // A block without ":" is taken for ordinary text in braces and kept. The length limits
            // bound the scan on long texts that are not CSS.
            if (--depth == 0)
                return declaration ? i + 1 : -1;
        } else if (c == QLatin1Char(':')) {
            declaration = true;
        }
    }
    return -1;
}

} // namespace

// `at` is the scan position and `kept` the end of the last rule dropped. In "p{margin:0}
// .x{color:red} Hello" kept becomes 11, then 25, and "Hello" remains. Without a rule kept stays 0
// and the text comes back untouched, untrimmed and with its comment markers.
QString withoutLeadingCss(const QString &text)
{
    const qsizetype n = text.size();
    qsizetype at = 0;
    qsizetype kept = 0;
    while (true) {
        while (at < n && isCssSpace(text.at(at)))
            ++at;
        // What a style block's comment markers leave behind.
        if (QStringView(text).mid(at).startsWith(QLatin1String("<!--"))) {
            at += 4;
            continue;
        }
        if (QStringView(text).mid(at).startsWith(QLatin1String("-->"))) {
            at += 3;
            // A closing marker is dropped only after a rule; before one it does not yet count as
            // CSS.
            if (kept > 0)
                kept = at;
            continue;
        }
        if (at >= n)
            break;
        const qsizetype end = leadingCssRuleEnd(text, at);
        if (end < 0)
            break;
        at = end;
        kept = at;
    }
    return kept > 0 ? text.mid(kept).trimmed() : text;
}
