#include "features/mail_detail/css_escapes.h"

namespace {
int hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

bool isLineBreak(QChar c)
{
    return c == u'\n' || c == u'\r' || c == u'\f';
}
} // namespace

QString decodeCssEscapes(const QString &text)
{
    qsizetype at = text.indexOf(u'\\');
    if (at < 0)
        return text;
    QString out;
    out.reserve(text.size());
    out += QStringView(text).first(at);
    const qsizetype n = text.size();
    while (at < n) {
        const QChar c = text.at(at);
        if (c != u'\\') {
            out += c;
            ++at;
            continue;
        }
        if (at + 1 >= n || isLineBreak(text.at(at + 1))) {
            out += c;  // not an escape
            ++at;
            continue;
        }
        qsizetype k = at + 1;
        char32_t code = 0;
        int digits = 0;
        // "\64isplay" reads 6 and 4, stops at "i" and gives 0x64, which is "d". Six digits reach
        // at most 0xFFFFFF, so the code can't overflow.
        while (k < n && digits < 6 && hexValue(text.at(k)) >= 0) {
            code = code * 16 + char32_t(hexValue(text.at(k)));
            ++digits;
            ++k;
        }
        if (digits == 0) {
            out += text.at(at + 1);
            at += 2;
            continue;
        }
        // One white space ends the escape and belongs to it (CR LF counts as one).
        if (k < n) {
            if (text.at(k) == u'\r' && k + 1 < n && text.at(k + 1) == u'\n')
                k += 2;
            else if (text.at(k) == u' ' || text.at(k) == u'\t' || isLineBreak(text.at(k)))
                ++k;
        }
        if (code == 0 || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
            code = 0xFFFD;
        out += QString::fromUcs4(&code, 1);
        at = k;
    }
    return out;
}

QString withoutCssComments(QStringView text)
{
    if (!text.contains(QStringLiteral("/*")))
        return text.toString();
    QString out;
    out.reserve(text.size());
    QChar quote;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // An escaped pair is copied in one step, inside strings too, so an escaped quote neither
        // opens nor closes a string.
        if (c == u'\\' && i + 1 < text.size()) {
            out += c;
            out += text.at(++i);
            continue;
        }
        if (!quote.isNull()) {
            out += c;
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == u'"' || c == u'\'') {
            quote = c;
            out += c;
            continue;
        }
        if (c == u'/' && i + 1 < text.size() && text.at(i + 1) == u'*') {
            const qsizetype end = text.indexOf(QStringLiteral("*/"), i + 2);
            if (end < 0)
                break;
            out += u' ';
            // Stops on the closing "/", which the loop's own increment then passes.
            i = end + 1;
            continue;
        }
        out += c;
    }
    return out;
}
