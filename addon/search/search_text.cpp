/*
 * Prepares text for the full-text index, builds match expressions from user input, and makes
 * stored text fit to show and highlight. Indexing and querying both put spaces around every
 * ideograph, so the two sides must keep using the same isIndexIdeograph(); flattenForDisplay()
 * takes those spaces out again. HTML is first scanned for nesting depth, then read either through
 * the lexbor tree or by a plain tag stripper, and both routes end in collapseWhitespace().
 * IndexTextWriter does the collapsing, trimming and cutting for the plain text functions as well.
 */
#include "search/search_text.h"

#include "platform/text/text_bounds.h"

#include <lexbor/dom/interfaces/character_data.h>
#include <lexbor/html/html.h>

#include <QByteArray>

#include <algorithm>
#include <vector>

namespace tavrin {

namespace {

bool isIndexWhitespace(QChar c)
{
    // Narrower than QChar::isSpace(): other Unicode spaces, such as U+3000, are kept inside a text
    // and dropped only at its ends.
    const char16_t u = c.unicode();
    return u == u' ' || u == u'\t' || u == u'\r' || u == u'\n' || u == 0x00A0;
}

bool isAsciiWord(char16_t u)
{
    return (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z');
}

bool isIdeographUnit(QChar c)
{
    // Every ideograph of the index lies in the BMP, so one code unit decides.
    return isIndexIdeograph(c.unicode());
}

// Collapses whitespace and trims while appending, and stops once the result is known to be
// longer than `max`: the same text as collapsing everything and then cutting.
class IndexTextWriter {
public:
    // The reservation is capped at 65536 units, so a huge `max` costs no memory up front.
    explicit IndexTextWriter(qsizetype max) : _max(max) { _out.reserve(std::min<qsizetype>(max + 8, 1 << 16)); }

    // False once the cut is certain (nothing more needs feeding).
    bool feed(QChar c)
    {
        if (isIndexWhitespace(c)) {
            // The space is only noted here and written when another character follows, so a run
            // becomes one space and a trailing run leaves nothing.
            if (!_out.isEmpty() && !_pendingSpace)
                _pendingSpace = true;
            return true;
        }
        if (_out.isEmpty() && c.isSpace())
            return true; // leading whitespace of any kind goes
        if (_pendingSpace) {
            _out.append(QLatin1Char(' '));
            _pendingSpace = false;
        }
        _out.append(c);
        // Whitespace that isIndexWhitespace() does not cover is already in `_out` but counts only
        // once something solid follows. Trailing blanks therefore never cause a cut: with `max` 3,
        // "abcd" is cut while "abc" followed by blanks is not.
        if (!c.isSpace())
            _solid = _out.size();
        if (_solid > _max) {
            _cut = true;
            return false;
        }
        return true;
    }

    QString finish()
    {
        // The mark comes on top of the limit, so a cut text is `max` + 2 units long: "abcd" with
        // `max` 3 gives "abc …".
        if (_cut)
            return _out.left(_max) + QStringLiteral(" \u2026");
        _out.truncate(_solid);
        return _out;
    }

private:
    qsizetype _max;
    QString _out;
    qsizetype _solid = 0; // length up to the last character that is not whitespace
    bool _pendingSpace = false;
    bool _cut = false;
};

QString collapseWhitespace(const QString &text)
{
    // The margin of 8 keeps `max + 8` in the writer's constructor from overflowing; the limit
    // itself is out of reach, so nothing is cut.
    IndexTextWriter writer(std::numeric_limits<qsizetype>::max() - 8);
    for (QChar c : text)
        writer.feed(c);
    return writer.finish();
}

// ---- HTML ----

bool isSkippedTag(uintptr_t tag)
{
    // Must list the same elements as skippedNames(), or the text of a mail would depend on which
    // HTML route it took.
    switch (tag) {
    case LXB_TAG_SCRIPT:
    case LXB_TAG_STYLE:
    case LXB_TAG_HEAD:
    case LXB_TAG_TITLE:
    case LXB_TAG_META:
    case LXB_TAG_NOSCRIPT:
    case LXB_TAG_LINK:
    case LXB_TAG_IFRAME:
        return true;
    default:
        return false;
    }
}

bool isBlockTag(uintptr_t tag)
{
    // Must agree with blockNames(), which also holds "br"; writePlain() tests for that tag
    // separately because it breaks the line once, not on both sides.
    switch (tag) {
    case LXB_TAG_P:
    case LXB_TAG_DIV:
    case LXB_TAG_BLOCKQUOTE:
    case LXB_TAG_LI:
    case LXB_TAG_TR:
    case LXB_TAG_TABLE:
    case LXB_TAG_SECTION:
    case LXB_TAG_ARTICLE:
    case LXB_TAG_HEADER:
    case LXB_TAG_FOOTER:
    case LXB_TAG_H1:
    case LXB_TAG_H2:
    case LXB_TAG_H3:
    case LXB_TAG_H4:
    case LXB_TAG_H5:
    case LXB_TAG_H6:
    case LXB_TAG_PRE:
    case LXB_TAG_UL:
    case LXB_TAG_OL:
    case LXB_TAG_BODY:
    case LXB_TAG_TD:
    case LXB_TAG_TH:
        return true;
    default:
        return false;
    }
}

// Writes the plain text of the tree into `out`; iterative, so no nesting exhausts the stack.
void writePlain(const lxb_dom_node_t *root, QByteArray &out)
{
    struct Step {
        const lxb_dom_node_t *node;
        bool closing;
    };
    // An element goes through the stack twice: once to open, and once as a closing step pushed
    // beneath its children, so that it pops after the whole subtree is written.
    std::vector<Step> stack{{root, false}};
    while (!stack.empty()) {
        const Step step = stack.back();
        stack.pop_back();
        const lxb_dom_node_t *node = step.node;
        if (step.closing) {
            // Together with the break written on opening, this keeps neighbouring blocks apart:
            // "<p>a</p><p>b</p>" gives "a" and "b" with line breaks between, which
            // collapseWhitespace() later turns into "a b".
            if (node->local_name == LXB_TAG_BR || isBlockTag(node->local_name))
                out.append('\n');
            continue;
        }
        const lxb_dom_node_t *children = nullptr;
        switch (node->type) {
        case LXB_DOM_NODE_TYPE_TEXT:
        case LXB_DOM_NODE_TYPE_CDATA_SECTION: {
            const auto *text = reinterpret_cast<const lxb_dom_character_data_t *>(node);
            if (text->data.data)
                out.append(reinterpret_cast<const char *>(text->data.data), qsizetype(text->data.length));
            continue;
        }
        case LXB_DOM_NODE_TYPE_ELEMENT: {
            // Leaving before anything is pushed drops the whole subtree, with no line break for
            // it.
            if (isSkippedTag(node->local_name))
                continue;
            if (isBlockTag(node->local_name))
                out.append('\n');
            stack.push_back({node, true});
            children = node->first_child;
            if (node->local_name == LXB_TAG_TEMPLATE && node->ns == LXB_NS_HTML) {
                // A template's content lives in its own fragment.
                const auto *templ = reinterpret_cast<const lxb_html_template_element_t *>(node);
                children = templ->content ? lxb_dom_interface_node(templ->content)->first_child : nullptr;
            }
            break;
        }
        case LXB_DOM_NODE_TYPE_DOCUMENT:
            children = node->first_child;
            break;
        default:
            continue; // comments have no children
        }
        const size_t first = stack.size();
        for (const lxb_dom_node_t *child = children; child; child = child->next)
            stack.push_back({child, false});
        // The stack pops from its end, so the children just pushed are reversed to come out in
        // document order. Only the part from `first` on is touched; the steps below belong to
        // outer levels.
        std::reverse(stack.begin() + qsizetype(first), stack.end());
    }
}

const QList<QByteArray> &skippedNames()
{
    // Lower case, as tagNameAt() returns names in that form and the comparison is exact.
    static const QList<QByteArray> names{"script", "style", "head", "title", "meta", "noscript", "link", "iframe"};
    return names;
}

const QList<QByteArray> &blockNames()
{
    static const QList<QByteArray> names{"p",      "div",    "blockquote", "li", "tr", "table", "section", "article",
                                         "header", "footer", "h1",         "h2", "h3", "h4",    "h5",      "h6",
                                         "pre",    "ul",     "ol",         "body", "td", "th",  "br"};
    return names;
}

const QList<QByteArray> &voidNames()
{
    // These elements have no closing tag, so counting them in nestingDepth() would add a level
    // that is never taken back.
    static const QList<QByteArray> names{"area", "base", "br",   "col",   "embed",  "hr",    "img",
                                         "input", "link", "meta", "param", "source", "track", "wbr"};
    return names;
}

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The tag name starting at `from` (lower case) and the index after it.
QByteArray tagNameAt(const QByteArray &html, qsizetype from, qsizetype *end)
{
    // Stops at the first character that is neither an ASCII letter nor a digit, so "h1" is read
    // whole. With "!" or "?" at `from` the name is empty and `*end` equals `from`.
    qsizetype i = from;
    while (i < html.size() && (isAsciiLetter(html.at(i)) || (html.at(i) >= '0' && html.at(i) <= '9')))
        ++i;
    *end = i;
    return html.mid(from, i - from).toLower();
}

// The deepest nesting of elements by a scan of the tags (no parsing): opening tags that are not
// void or self-closed count one level in, closing tags one level out.
int nestingDepth(const QByteArray &html, int stopAbove)
{
    int depth = 0;
    int deepest = 0;
    const qsizetype n = html.size();
    for (qsizetype i = 0; i + 1 < n; ++i) {
        if (html.at(i) != '<')
            continue;
        const bool closing = html.at(i + 1) == '/';
        const qsizetype start = closing ? i + 2 : i + 1;
        if (start >= n || !isAsciiLetter(html.at(start)))
            continue;
        qsizetype end = start;
        const QByteArray name = tagNameAt(html, start, &end);
        if (closing) {
            // Held at zero, so stray closing tags cannot hide the depth of what follows them.
            depth = std::max(0, depth - 1);
            continue;
        }
        const qsizetype close = html.indexOf('>', end);
        const bool selfClosed = close > 0 && html.at(close - 1) == '/';
        if (selfClosed || voidNames().contains(name))
            continue;
        // For "<div><p>x</p><br>" the depth goes 1, 2, 1 and the "br" is ignored, so the result is
        // 2.
        deepest = std::max(deepest, ++depth);
        // Past the limit the exact depth no longer matters to the caller, so the rest of the text
        // is not scanned.
        if (deepest > stopAbove)
            return deepest;
    }
    return deepest;
}

void appendEntity(const QByteArray &entity, QByteArray &out)
{
    // `entity` is the text between "&" and ";", matched with its case. A non-breaking space
    // becomes a plain one here.
    static const QList<std::pair<QByteArray, QByteArray>> named{
        {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
    for (const auto &[name, value] : named)
        if (entity == name) {
            out.append(value);
            return;
        }
    if (entity.startsWith('#')) {
        bool ok = false;
        // "#x41" is read as hexadecimal 41, which is 65 and gives "A"; "#65" gives the same
        // through the decimal branch.
        const uint code = entity.startsWith("#x") || entity.startsWith("#X") ? entity.mid(2).toUInt(&ok, 16)
                                                                             : entity.mid(1).toUInt(&ok, 10);
        // Zero, surrogates and values above the Unicode range are no characters; they fall through
        // and stay as written.
        if (ok && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) {
            const char32_t c = code;
            out.append(QString::fromUcs4(&c, 1).toUtf8());
            return;
        }
    }
    // Unknown entities are put back unchanged, so no text is lost.
    out.append('&').append(entity).append(';');
}

// The text of HTML too deeply nested to parse: tags dropped (block tags and "br" leave a line
// break), the content of skipped elements dropped, the common entities decoded. Linear.
QByteArray strippedText(const QByteArray &html)
{
    QByteArray out;
    out.reserve(html.size() / 2);
    const qsizetype n = html.size();
    qsizetype i = 0;
    while (i < n) {
        const char c = html.at(i);
        if (c == '&') {
            const qsizetype semi = html.indexOf(';', i + 1);
            // Accepts one to nine characters between the signs. A bare "&" with a semicolon far
            // behind it, or directly after it, is ordinary text.
            if (semi > i + 1 && semi - i <= 10) {
                appendEntity(html.mid(i + 1, semi - i - 1), out);
                i = semi + 1;
                continue;
            }
            out.append(c);
            ++i;
            continue;
        }
        if (c != '<') {
            out.append(c);
            ++i;
            continue;
        }
        const bool closing = i + 1 < n && html.at(i + 1) == '/';
        const qsizetype start = closing ? i + 2 : i + 1;
        // A "<" that starts no tag, comment or declaration is kept as text, so "a < b" keeps its
        // sign.
        if (start >= n || !(isAsciiLetter(html.at(start)) || html.at(start) == '!' || html.at(start) == '?')) {
            out.append(c);
            ++i;
            continue;
        }
        qsizetype end = start;
        const QByteArray name = tagNameAt(html, start, &end);
        const qsizetype close = html.indexOf('>', end);
        if (close < 0)
            break; // an unfinished tag ends the text
        i = close + 1;
        // Opening and closing tags both come through here, so a block gets a break on each side,
        // as in writePlain().
        if (blockNames().contains(name))
            out.append('\n');
        if (!closing && skippedNames().contains(name)) {
            // Up to the matching closing tag (or the end).
            const qsizetype stop = html.indexOf("</" + name, i);
            if (stop < 0)
                break;
            const qsizetype after = html.indexOf('>', stop);
            i = after < 0 ? n : after + 1;
        }
    }
    return out;
}

} // namespace

bool isIndexIdeograph(char32_t c)
{
    // Bounds are inclusive. Kana and Hangul lie outside, so they are not set apart by spaces.
    // Changing the ranges changes what is indexed and what is searched, so an index built before
    // would no longer fit the queries.
    return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF);
}

QString normalizeForFts(const QString &text)
{
    QString out;
    // Room for some added spaces; text made only of ideographs grows to three times its size and
    // reallocates.
    out.reserve(text.size() + text.size() / 2);
    for (QChar c : text) {
        if (isIdeographUnit(c)) {
            out.append(QLatin1Char(' '));
            out.append(c);
            out.append(QLatin1Char(' '));
        } else {
            out.append(c);
        }
    }
    return out;
}

QString flattenForDisplay(const QString &text)
{
    if (text.isEmpty())
        return text;
    QString collapsed;
    collapsed.reserve(text.size());
    for (QChar c : text) {
        // Merges plain spaces only, which includes the two that normalizeForFts() leaves between
        // neighbouring ideographs; after this the loop below meets each gap as a single space.
        if (c == QLatin1Char(' ') && collapsed.endsWith(QLatin1Char(' ')))
            continue;
        collapsed.append(c);
    }
    collapsed = collapsed.trimmed();
    if (collapsed.isEmpty())
        return QString();
    QString out;
    out.reserve(collapsed.size());
    const qsizetype n = collapsed.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = collapsed.at(i);
        if (c != QLatin1Char(' ')) {
            out.append(c);
            continue;
        }
        const bool hasPrev = i > 0;
        const bool hasNext = i + 1 < n;
        const bool prevIdeo = hasPrev && isIdeographUnit(collapsed.at(i - 1));
        const bool nextIdeo = hasNext && isIdeographUnit(collapsed.at(i + 1));
        // A space counts as inserted when it touches an ideograph and the other side is no ASCII
        // letter or digit: "中 文" becomes "中文" and "中 ，" loses its space. "中 abc" keeps it, since
        // there the space may have been in the source text, and "a b" is left alone.
        bool inserted = true;
        if (!prevIdeo && !nextIdeo)
            inserted = false;
        else if (prevIdeo && hasNext && isAsciiWord(collapsed.at(i + 1).unicode()))
            inserted = false;
        else if (nextIdeo && hasPrev && isAsciiWord(collapsed.at(i - 1).unicode()))
            inserted = false;
        if (!inserted)
            out.append(c);
    }
    return TextBounds::boundLine(out);
}

QString htmlToPlainText(const QString &html)
{
    if (html.isEmpty())
        return QString();
    // Only the first part is read: each code unit is at least one byte, so this many units
    // cover the byte limit; the cut then lands on a character boundary.
    QByteArray utf8 = html.left(kHtmlParseLimit).toUtf8();
    // Units may take several bytes, three for an ideograph, so the converted text can still exceed
    // the limit.
    if (utf8.size() > kHtmlParseLimit) {
        qsizetype cut = kHtmlParseLimit;
        // Bytes of the form 10xxxxxx continue a character. Stepping back to a byte that starts one
        // means the truncation drops that character whole and leaves no broken sequence.
        while (cut > 0 && (uchar(utf8.at(cut)) & 0xC0) == 0x80)
            --cut;
        utf8.truncate(cut);
    }
    QByteArray plain;
    if (nestingDepth(utf8, kHtmlMaxNesting) > kHtmlMaxNesting) {
        // The parser's cost grows with the square of the nesting.
        plain = strippedText(utf8);
    } else {
        lxb_html_document_t *document = lxb_html_document_create();
        if (!document)
            return QString();
        if (lxb_html_document_parse(document, reinterpret_cast<const lxb_char_t *>(utf8.constData()),
                                    size_t(utf8.size())) != LXB_STATUS_OK) {
            // The document belongs to this function and lexbor frees nothing by itself, so each
            // way out after its creation has to destroy it. Failures return an empty string, the
            // same as for empty HTML.
            lxb_html_document_destroy(document);
            return QString();
        }
        try {
            // `plain` may throw while growing; the catch is there so the document is still
            // released.
            writePlain(lxb_dom_interface_node(document), plain);
        } catch (...) {
            lxb_html_document_destroy(document);
            return QString();
        }
        lxb_html_document_destroy(document);
    }
    // The line breaks of both routes only separate words; here they become single spaces, so the
    // result is one line.
    return collapseWhitespace(QString::fromUtf8(plain));
}

QString truncateForIndex(const QString &text, qsizetype max)
{
    // A negative `max` is treated as 0, where any text with a solid character yields just the cut
    // mark.
    IndexTextWriter writer(std::max<qsizetype>(0, max));
    // Stops reading at the cut, so a long text costs little more than the part that is kept.
    for (QChar c : text)
        if (!writer.feed(c))
            break;
    return writer.finish();
}

QString normalizeForIndex(const QString &text, qsizetype max)
{
    IndexTextWriter writer(std::max<qsizetype>(0, max));
    for (QChar c : text) {
        // Gives what normalizeForFts() followed by truncateForIndex() would, without building the
        // full spaced text. The added spaces count towards `max`: with 3, "中文字" becomes "中 文 …".
        // The chain of && stops at the first refusal, so nothing is fed after the cut.
        const bool more = isIdeographUnit(c) ? writer.feed(QLatin1Char(' ')) && writer.feed(c) && writer.feed(QLatin1Char(' '))
                                             : writer.feed(c);
        if (!more)
            break;
    }
    return writer.finish();
}

QList<std::pair<qsizetype, qsizetype>> highlightRanges(const QString &text, const QStringList &terms)
{
    QList<std::pair<qsizetype, qsizetype>> found;
    const QString lower = text.toLower();
    for (const QString &term : terms) {
        const QString needle = term.toLower();
        if (needle.isEmpty())
            continue;
        qsizetype from = 0;
        while (true) {
            const qsizetype at = lower.indexOf(needle, from);
            if (at < 0)
                break;
            // Lower-casing may change a text's length; never point past the shown text.
            const qsizetype end = std::min(at + needle.size(), text.size());
            if (at < end)
                found.append({at, end});
            // Continues behind the match, so hits of one term never overlap: "aa" in "aaa" gives
            // the single range 0 to 2.
            from = at + needle.size();
        }
    }
    // Stable, so of two ranges with the same start the one from the earlier term comes first and
    // is the one kept below.
    std::stable_sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<std::pair<qsizetype, qsizetype>> kept;
    qsizetype cursor = 0;
    for (const auto &range : found) {
        // Drops a range that begins inside the last one kept. In "search" the terms "sea" and
        // "ear" give 0–3 and 1–4, and only the first survives; ranges that merely touch are both
        // kept. The result is sorted and free of overlaps, with exclusive ends.
        if (range.first < cursor)
            continue;
        kept.append(range);
        cursor = range.second;
    }
    return kept;
}

SearchQuery SearchQuery::parse(const QString &input)
{
    SearchQuery query;
    QString piece;
    auto endPiece = [&] {
        // Terms keep the user's spelling for highlightRanges(); only the match expression below is
        // normalized.
        if (!piece.isEmpty())
            query.terms.append(piece);
        piece.clear();
    };
    for (QChar c : input) {
        if (c.isSpace())
            endPiece();
        else
            piece.append(c);
    }
    endPiece();
    // Blank input gives an empty `match`, which callers must check for, since SearchReaders::run()
    // wants one that is not blank.
    if (query.terms.isEmpty())
        return {};
    QStringList phrases;
    for (const QString &term : std::as_const(query.terms)) {
        QString normalized = normalizeForFts(term).trimmed();
        if (normalized.isEmpty())
            continue;
        // Inside a quoted FTS phrase a quote is written twice. Quoting also makes words such as OR
        // or NEAR plain search text instead of operators. The term "a with its leading quote
        // becomes """a".
        normalized.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        phrases.append(QLatin1Char('"') + normalized + QLatin1Char('"'));
    }
    if (phrases.isEmpty())
        return {};
    // Phrases side by side must all match, while the ideographs within one phrase must follow each
    // other: the input "中文 abc" asks for "中  文" and "abc".
    query.match = phrases.join(QLatin1Char(' '));
    return query;
}

QString SearchQuery::toString() const
{
    return QStringLiteral("SearchQuery(") + match + QStringLiteral(", terms=[") + terms.join(QStringLiteral(", ")) +
           QStringLiteral("])");
}

} // namespace tavrin

QDebug operator<<(QDebug debug, const tavrin::SearchQuery &query)
{
    // Restores the caller's quoting after noquote(), so values streamed later are printed as
    // before.
    QDebugStateSaver saver(debug);
    debug.noquote() << query.toString();
    return debug;
}
