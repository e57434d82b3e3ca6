/*
 * Converts Markdown to HTML, with a line scan in front of the converter. toHtml runs exceedsLimit
 * on the source, hands the UTF-8 bytes to md4c, measures the nesting of the resulting HTML, and
 * only then lets replaceImages build a document tree from it; each check has to come before the
 * step it guards. The line helpers keep no state, while exceedsLimit carries the fence flag, the
 * open brackets and the depths reached from line to line.
 */
#include "features/attachment/codecs/markdown_doc.h"

#include "core/html/html_dom.h"
#include "features/compose/html/html_depth_guard.h"

#include <md4c-html.h>

#include <QByteArray>

namespace {
constexpr int maxQuoteDepth = 200;
constexpr int maxIndentLevel = 100;
constexpr int maxBracketDepth = 200;

// Skips at most three leading spaces.
qsizetype afterIndent(QStringView line)
{
    // A fourth space is left in place, so callers then meet a space instead of a marker: "    > x"
    // counts no quotes.
    qsizetype i = 0;
    while (i < 3 && i < line.size() && line.at(i) == u' ')
        ++i;
    return i;
}

void appendHtml(const MD_CHAR *text, MD_SIZE size, void *userdata)
{
    // md4c hands over the HTML in pieces that are not null-terminated, so each is appended by its
    // length.
    static_cast<QByteArray *>(userdata)->append(text, qsizetype(size));
}
} // namespace

int MarkdownDoc::countQuotes(QStringView line)
{
    qsizetype i = afterIndent(line);
    int count = 0;
    while (i < line.size() && line.at(i) == u'>') {
        ++count;
        ++i;
        // One space may follow each marker, so "> > a" and ">>a" both give 2.
        if (i < line.size() && line.at(i) == u' ')
            ++i;
    }
    return count;
}

bool MarkdownDoc::isFence(QStringView line)
{
    qsizetype i = afterIndent(line);
    if (i >= line.size())
        return false;
    const QChar marker = line.at(i);
    if (marker != u'`' && marker != u'~')
        return false;
    qsizetype run = 0;
    while (i < line.size() && line.at(i) == marker) {
        ++run;
        ++i;
    }
    if (run < 3)
        return false;
    // A backtick later in the line makes it inline code, as in "```a```"; a tilde fence has no
    // such rule.
    return marker == u'~' || !line.mid(i).contains(u'`');
}

int MarkdownDoc::leadingSpaces(QStringView line)
{
    int count = 0;
    while (count < line.size() && line.at(count) == u' ')
        ++count;
    return count;
}

bool MarkdownDoc::escaped(QStringView line, qsizetype position)
{
    int backslashes = 0;
    for (qsizetype i = position - 1; i >= 0 && line.at(i) == u'\\'; --i)
        ++backslashes;
    // An odd run escapes the character: in "\[" the bracket is escaped, in "\\[" the backslashes
    // pair up and it is not.
    return backslashes % 2 == 1;
}

bool MarkdownDoc::exceedsLimit(const QString &markdown)
{
    if (markdown.isEmpty())
        return false;
    bool inFence = false;
    int quoteDepth = 0;
    int indentLevel = 0;
    // Carries over line ends, so 201 unclosed "[" on separate lines exceed the limit just as they
    // do on one line.
    int openBrackets = 0;
    int bracketDepth = 0;
    qsizetype start = 0;
    while (start <= markdown.size()) {
        qsizetype end = markdown.indexOf(u'\n', start);
        if (end < 0)
            end = markdown.size();
        const QStringView line = QStringView(markdown).mid(start, end - start);
        start = end + 1;
        if (isFence(line)) {
            inFence = !inFence;
            continue;
        }
        if (inFence)
            continue;
        const int quotes = countQuotes(line);
        // A quoted line counts towards quotes only, a blank one towards nothing. Two spaces make
        // one level: 201 spaces give 100 and pass, 202 give 101 and do not.
        if (quotes >= 1)
            quoteDepth = qMax(quoteDepth, quotes);
        else if (!line.trimmed().isEmpty())
            indentLevel = qMax(indentLevel, leadingSpaces(line) / 2);
        // One pass over the line; a backslash run decides whether a bracket is escaped.
        int backslashes = 0;
        for (QChar c : line) {
            if (c == u'\\') {
                ++backslashes;
                continue;
            }
            const bool isEscaped = backslashes % 2 == 1;
            backslashes = 0;
            if (isEscaped)
                continue;
            if (c == u'[') {
                ++openBrackets;
                bracketDepth = qMax(bracketDepth, openBrackets);
            } else if (c == u']' && openBrackets > 0) {
                --openBrackets;
            }
        }
        if (quoteDepth > maxQuoteDepth || indentLevel > maxIndentLevel || bracketDepth > maxBracketDepth)
            return true;
    }
    return false;
}

QString MarkdownDoc::replaceImages(const QString &html)
{
    if (!html.contains(QLatin1String("<img")))
        return html;
    std::unique_ptr<HtmlDocument> document = HtmlDocument::parseFragment(html);
    const QList<HtmlNode *> images = document->root()->elementsByTagNames({QStringLiteral("img")});
    // The list is complete before the first replacement, so the loop does not walk a tree it is
    // changing.
    for (HtmlNode *image : images) {
        const QString alt = image->attribute(u"alt").trimmed();
        // Chinese in both languages of the interface.
        const QString placeholder = alt.isEmpty() ? QStringLiteral("[图片]") : QStringLiteral("[图片: %1]").arg(alt);
        image->replaceWith(document->createText(placeholder));
    }
    return document->html();
}

std::optional<QString> MarkdownDoc::toHtml(const QString &markdown)
{
    if (exceedsLimit(markdown))
        return std::nullopt;
    const QByteArray source = markdown.toUtf8();
    QByteArray html;
    md_html(source.constData(), MD_SIZE(source.size()), appendHtml, &html, MD_DIALECT_GITHUB, 0);
    const QString converted = QString::fromUtf8(html);
    // Raw HTML passes through the converter: nesting too deep for the HTML layer counts as
    // too deep for the document.
    if (HtmlDepthGuard::exceedsLimit(converted))
        return std::nullopt;
    return replaceImages(converted);
}
