/*
 * Measures how deeply HTML nests and turns HTML into plain text, scanning tags one by one without
 * building a tree. Both walks go from one "<" to the next with scanHtmlTagAt: measureDepth feeds
 * each scan to a nesting meter, while plainText keeps the text between tags, decodes its entities
 * and turns block tags into line breaks. plainTextEscaped then escapes that text so it can be
 * parsed as HTML again.
 */
#include "features/compose/html/html_depth_guard.h"

#include "core/html/html_tag_scan.h"

#include <QHash>
#include <QSet>
#include <QRegularExpression>
#include <QStringList>

#include <vector>

namespace {

bool isLineBreakName(quint64 name)
{
    static const QSet<quint64> names = [] {
        QSet<quint64> set;
        for (const char16_t *tag :
             {u"address", u"article", u"aside", u"blockquote", u"br", u"center", u"dd", u"div", u"dl", u"dt",
              u"fieldset", u"figcaption", u"figure", u"footer", u"form", u"h1", u"h2", u"h3", u"h4", u"h5", u"h6",
              u"header", u"hr", u"li", u"main", u"nav", u"ol", u"p", u"pre", u"section", u"table", u"tbody", u"td",
              u"tfoot", u"th", u"thead", u"tr", u"ul"})
            set.insert(htmlTagNameHash(QStringView(tag)));
        return set;
    }();
    return names.contains(name);
}

// The deepest nesting of the text; stops early once it passes `stopAbove`.
int measureDepth(const QString &html, int stopAbove)
{
    HtmlNestingMeter meter;
    qsizetype pos = 0;
    while (true) {
        const qsizetype lt = html.indexOf(u'<', pos);
        if (lt < 0)
            break;
        const HtmlTagScan scan = scanHtmlTagAt(html, lt);
        // At least one character is passed each time, so the loop ends even if a scan stops at the
        // "<" itself.
        pos = qMax(scan.end, lt + 1);
        meter.take(scan);
        if (meter.deepest() > stopAbove)
            break;
    }
    return meter.deepest();
}

QString tidy(const QString &text)
{
    QString normalised = text;
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalised.replace(u'\r', u'\n');
    QStringList kept;
    for (QStringView line : QStringView(normalised).split(u'\n')) {
        // Blank lines are dropped, so a run of adjacent block tags leaves a single break.
        const QStringView trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            kept.append(trimmed.toString());
    }
    return kept.join(u'\n');
}

} // namespace

bool HtmlDepthGuard::exceedsLimit(const QString &html)
{
    // The walk stops at the first tag that passes the limit, so very deep text needs no full scan;
    // the depth returned then only proves the excess.
    return measureDepth(html, kMaxDepth) > kMaxDepth;
}

int HtmlDepthGuard::maxNestingDepth(const QString &html)
{
    return measureDepth(html, INT_MAX);
}

QString HtmlDepthGuard::decodeEntities(QStringView text)
{
    static const QRegularExpression entity(
        QStringLiteral("&(?:([a-zA-Z][a-zA-Z0-9]*)|#[xX]([0-9a-fA-F]+)|#(\\d+));"));
    if (!text.contains(u'&'))
        return text.toString();
    QString out;
    out.reserve(text.size());
    qsizetype last = 0;
    auto it = entity.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        // Matches come from the source text and the output is not scanned again, so "&amp;lt;"
        // decodes once, to "&lt;".
        out += text.mid(last, match.capturedStart() - last);
        last = match.capturedEnd();
        QString replacement;
        if (match.hasCaptured(1)) {
            const QStringView name = match.capturedView(1);
            if (name == u"amp") replacement = QStringLiteral("&");
            else if (name == u"lt") replacement = QStringLiteral("<");
            else if (name == u"gt") replacement = QStringLiteral(">");
            else if (name == u"quot") replacement = QStringLiteral("\"");
            else if (name == u"apos") replacement = QStringLiteral("'");
            else if (name == u"nbsp") replacement = QStringLiteral(" ");
        } else {
            const bool hex = match.hasCaptured(2);
            const QStringView digits = hex ? match.capturedView(2) : match.capturedView(3);
            bool ok = false;
            // Twelve digits, hex or decimal, fit in 64 bits; a longer run leaves ok false.
            const qulonglong value = digits.size() <= 12 ? digits.toULongLong(&ok, hex ? 16 : 10) : 0;
            if (ok && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF)) {
                const char32_t codePoint = char32_t(value);
                replacement = QString::fromUcs4(&codePoint, 1);
            }
        }
        // A null replacement marks a name not listed above, such as "&copy;", or a refused number,
        // such as the surrogate "&#xD800;"; the reference then stays as written, so no text is
        // lost.
        out += replacement.isNull() ? match.capturedView(0).toString() : replacement;
    }
    out += text.mid(last);
    return out;
}

QString HtmlDepthGuard::plainText(const QString &html)
{
    QString out;
    qsizetype pos = 0;
    while (true) {
        const qsizetype lt = html.indexOf(u'<', pos);
        if (lt < 0) {
            out += decodeEntities(QStringView(html).mid(pos));
            break;
        }
        // Decoding happens per stretch between tags, after the tags are found, so a decoded
        // "&lt;b&gt;" is not taken for a tag.
        out += decodeEntities(QStringView(html).mid(pos, lt - pos));
        const HtmlTagScan scan = scanHtmlTagAt(html, lt);
        // A "<" with neither markup nor a tag name behind it is text and is kept.
        if (!scan.markup && scan.name == 0)
            out += u'<';
        else if (!scan.markup && isLineBreakName(scan.name))
            out += u'\n';
        pos = qMax(scan.end, lt + 1);
    }
    return tidy(out);
}

QString HtmlDepthGuard::plainTextEscaped(const QString &html)
{
    QString text = plainText(html);
    if (text.trimmed().isEmpty())
        return {};
    // The ampersand goes first; replaced later, it would turn a fresh "&lt;" into "&amp;lt;".
    text.replace(u'&', QStringLiteral("&amp;"));
    text.replace(u'<', QStringLiteral("&lt;"));
    text.replace(u'>', QStringLiteral("&gt;"));
    return text;
}
