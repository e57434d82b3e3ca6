/*
 * Turns the HTML of a mail into an editor document. The HTML is sanitized and parsed, the tree is
 * rewritten so that the importer can read it, and the imported operations are then repaired and
 * brought into a normal form. Tables and inline code pass through the import as text between
 * private-use characters; tables wait in a list, and the number in the text finds them again. HTML
 * that is nested too deeply or exceeds the parse budget is read as plain text instead. The steps
 * depend on each other's results, so their order matters.
 */
#include "features/compose/html/mail_html_to_delta.h"

#include "core/html/html_dom.h"
#include "features/compose/editor/text_styles.h"
#include "features/compose/html/delta_to_email_html.h"
#include "features/compose/html/email_html_sanitizer.h"
#include "features/compose/html/html_depth_guard.h"
#include "features/mail_detail/mail_parse_budget.h"
#include "features/compose/html/html_import.h"

#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace {

// Private-use characters that bracket placeholders in text. The patterns in restoreTables() and
// restoreInlineCode() spell out the same code points and must change with them.
constexpr QChar kTableMark(0xE000);
constexpr QChar kCodeMark(0xE002);
constexpr int kMaxElementDepth = 200;
constexpr int kMaxQuoteDepth = 64;

bool isKeptElement(const QString &tag)
{
    static const QStringList kept{
        QStringLiteral("br"),    QStringLiteral("p"),     QStringLiteral("a"),     QStringLiteral("img"),
        QStringLiteral("video"), QStringLiteral("span"),  QStringLiteral("strong"), QStringLiteral("b"),
        QStringLiteral("em"),    QStringLiteral("i"),     QStringLiteral("u"),     QStringLiteral("ins"),
        QStringLiteral("s"),     QStringLiteral("del"),   QStringLiteral("sub"),   QStringLiteral("sup"),
        QStringLiteral("h1"),    QStringLiteral("h2"),    QStringLiteral("h3"),    QStringLiteral("h4"),
        QStringLiteral("h5"),    QStringLiteral("h6"),    QStringLiteral("ul"),    QStringLiteral("ol"),
        QStringLiteral("li"),    QStringLiteral("blockquote"), QStringLiteral("pre"), QStringLiteral("code"),
        QStringLiteral("div"),   QStringLiteral("table"), QStringLiteral("tbody"), QStringLiteral("thead"),
        QStringLiteral("tfoot"), QStringLiteral("tr"),    QStringLiteral("td"),    QStringLiteral("th"),
        QStringLiteral("hr"),    QStringLiteral("html"),  QStringLiteral("head"),  QStringLiteral("body")};
    return kept.contains(tag.toLower());
}

// A snapshot of the children, so that callers can unwrap, move or remove nodes while they loop
// over it.
QList<HtmlNode *> elementChildren(const HtmlNode *node)
{
    QList<HtmlNode *> out;
    for (HtmlNode *child = node->firstChild(); child; child = child->nextSibling()) {
        if (child->isElement())
            out.append(child);
    }
    return out;
}

// Lists of found elements are gathered before the tree changes, so an entry may have left the tree
// along with an element around it. This tells such entries apart.
bool isAttached(const HtmlNode *node, const HtmlNode *root)
{
    while (node && node != root)
        node = node->parent();
    return node == root;
}

bool hasAncestor(const HtmlNode *node, QStringView tag)
{
    for (const HtmlNode *up = node->parent(); up; up = up->parent()) {
        if (up->is(tag))
            return true;
    }
    return false;
}

// Elements outside the kept list give way to their content; elements deeper than 200 levels
// are replaced, with their content, by an empty span.
void unwrapUnknownElements(HtmlDocument &document)
{
    // An explicit stack in place of recursion; the children of the root count as level 1.
    std::vector<std::pair<HtmlNode *, int>> stack;
    for (HtmlNode *child : elementChildren(document.root()))
        stack.emplace_back(child, 1);
    while (!stack.empty()) {
        auto [element, depth] = stack.back();
        stack.pop_back();
        // The element is swapped out and its children are not pushed, so nothing below the limit
        // is visited.
        if (depth > kMaxElementDepth) {
            element->replaceWith(document.createElement(QStringLiteral("span")));
            continue;
        }
        if (isKeptElement(element->tagName())) {
            for (HtmlNode *child : elementChildren(element))
                stack.emplace_back(child, depth + 1);
            continue;
        }
        // Listed before unwrap() takes the element away. The children move up into its place and
        // keep its depth: an unknown element at level 5 leaves its children at level 5, and they
        // are tested in turn.
        const QList<HtmlNode *> moved = elementChildren(element);
        element->unwrap();
        for (HtmlNode *child : moved)
            stack.emplace_back(child, depth);
    }
}

// Text that already holds the placeholder characters is never taken for a placeholder.
void stripSentinels(HtmlDocument &document)
{
    // Collected first and changed after the walk. This has to run before tables and code are
    // replaced, or it would remove the real marks as well.
    QList<HtmlNode *> texts;
    document.root()->forEachDescendant([&texts](HtmlNode *node) {
        if (node->isText() && (node->data().contains(kTableMark) || node->data().contains(kCodeMark)))
            texts.append(node);
        return true;
    });
    for (HtmlNode *text : texts) {
        QString data = text->data();
        data.remove(kTableMark);
        data.remove(kCodeMark);
        text->setData(data);
    }
}

// A no-break space counts as white space for trimmed(), so an element holding nothing else has no
// visible content. An image counts at any depth.
bool elementHasVisibleContent(const HtmlNode *element)
{
    if (!element->textContent().trimmed().isEmpty() || element->is(u"img"))
        return true;
    bool image = false;
    element->forEachDescendant([&image](HtmlNode *node) {
        if (node->is(u"img"))
            image = true;
        return !image;
    });
    return image;
}

bool hasContent(const HtmlNode *node)
{
    if (node->isText())
        return !node->data().trimmed().isEmpty();
    return node->isElement() && !node->is(u"br") && elementHasVisibleContent(node);
}

// The visible lines of a quote: "br" and block elements end lines; containers give their own
// lines; lines without visible content are dropped.
QList<QList<HtmlNode *>> quoteLines(const HtmlNode *quote)
{
    static const QStringList containers{QStringLiteral("div"), QStringLiteral("section"), QStringLiteral("article"),
                                        QStringLiteral("center"), QStringLiteral("font"), QStringLiteral("ul"),
                                        QStringLiteral("ol"), QStringLiteral("dl")};
    static const QStringList ownLines{
        QStringLiteral("p"),  QStringLiteral("h1"), QStringLiteral("h2"),  QStringLiteral("h3"),
        QStringLiteral("h4"), QStringLiteral("h5"), QStringLiteral("h6"),  QStringLiteral("pre"),
        QStringLiteral("li"), QStringLiteral("blockquote"), QStringLiteral("table"), QStringLiteral("hr"),
        QStringLiteral("dt"), QStringLiteral("dd")};
    QList<QList<HtmlNode *>> lines;
    QList<HtmlNode *> current;
    // The parts are cleared even when the line is dropped, so invisible ones do not slip into the
    // next line.
    auto endLine = [&] {
        if (std::any_of(current.begin(), current.end(), hasContent))
            lines.append(current);
        current.clear();
    };
    // Each entry is the next node to look at within one open container. A null entry means that
    // this container is finished, which also ends the line.
    std::vector<HtmlNode *> stack{quote->firstChild()};
    while (!stack.empty()) {
        HtmlNode *node = stack.back();
        if (!node) {
            stack.pop_back();
            endLine();
            continue;
        }
        // Moved on before the container's first child is pushed, so that the walk resumes behind
        // the container.
        stack.back() = node->nextSibling();
        if (node->isElement()) {
            const QString tag = node->tagName().toLower();
            if (containers.contains(tag)) {
                endLine();
                stack.push_back(node->firstChild());
                continue;
            }
            if (ownLines.contains(tag)) {
                // The whole element is one line, whatever it holds. A nested quote stays intact
                // here and is split later by splitQuoteLines().
                endLine();
                current.append(node);
                endLine();
                continue;
            }
            if (tag == u"br") {
                endLine();
                continue;
            }
        }
        current.append(node);
    }
    endLine();
    return lines;
}

// Every visible line of a quote becomes a quote of its own, down to 64 quote levels.
void splitQuoteLines(HtmlDocument &document)
{
    // Pairs a node with the number of quotes around its children. The importer, in its
    // quoteLines() mode, reads a "blockquote" as one line, so "a<br>b" in a quote has to become
    // two quotes here.
    std::vector<std::pair<HtmlNode *, int>> stack{{document.root(), 0}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        for (HtmlNode *child : elementChildren(node)) {
            if (!child->is(u"blockquote")) {
                stack.emplace_back(child, depth);
                continue;
            }
            // At the limit the quote stays as it is, and its content is not searched for further
            // quotes.
            if (depth >= kMaxQuoteDepth || !child->parent())
                continue;
            for (const QList<HtmlNode *> &line : quoteLines(child)) {
                HtmlNode *quote = document.createElement(QStringLiteral("blockquote"));
                child->parent()->insertBefore(quote, child);
                // The parts go straight under the new quote, without the "div" or list that held
                // them.
                for (HtmlNode *part : line)
                    quote->appendChild(part);
                // Only the children of a pushed node are examined, so the new quote is not split
                // again, while quotes inside it are found one level deeper.
                stack.emplace_back(quote, depth + 1);
            }
            // What is left in the old quote, such as lines without visible content, goes with it.
            child->remove();
        }
    }
}

// Gives the same "---" text that the importer writes for "hr". As this runs before
// extractTables(), a rule inside a cell is stored in that form too.
void markDividers(HtmlDocument &document)
{
    for (HtmlNode *rule : document.root()->elementsByTagNames({QStringLiteral("hr")})) {
        HtmlNode *line = document.createElement(QStringLiteral("p"));
        line->setTextContent(QStringLiteral("---"));
        rule->replaceWith(line);
    }
}

QString tablePlaceholder(qsizetype index)
{
    return kTableMark + QString::number(index) + kTableMark;
}

QStringList extractTables(HtmlDocument &document)
{
    QStringList tables;
    const QList<HtmlNode *> found = document.root()->elementsByTagNames({QStringLiteral("table")});
    for (HtmlNode *table : found) {
        // A table inside one that was already replaced is no longer in the tree; its markup is
        // part of the outer table's HTML.
        if (!isAttached(table, document.root()))
            continue;
        // Without a cell there is nothing to keep as a table, so the element goes and takes no
        // number.
        if (table->elementsByTagNames({QStringLiteral("td"), QStringLiteral("th")}).isEmpty()) {
            table->remove();
            continue;
        }
        tables.append(table->outerHtml());
        // A paragraph gives the placeholder a line of its own, except within a one-line quote. The
        // number is the position just appended: the first table gets 0.
        HtmlNode *line = document.createElement(QStringLiteral("p"));
        line->setTextContent(tablePlaceholder(tables.size() - 1));
        table->replaceWith(line);
    }
    return tables;
}

void markInlineCode(HtmlDocument &document)
{
    const QList<HtmlNode *> found = document.root()->elementsByTagNames({QStringLiteral("code")});
    for (HtmlNode *code : found) {
        // Code inside "pre" keeps its element, since the importer already turns that text into
        // code lines. Nested "code" may have left the tree with the outer one.
        if (!isAttached(code, document.root()) || hasAncestor(code, u"pre"))
            continue;
        // Only the text is kept, so formatting inside the code is lost, while formatting around it
        // still reaches the text through the import.
        code->replaceWith(document.createText(kCodeMark + code->textContent() + kCodeMark));
    }
}

// Cuts text inserts around every match; `replace` gives the operations for one match.
template <typename Replace>
QList<DeltaOp> cutAround(const QList<DeltaOp> &ops, QChar mark, const QRegularExpression &pattern, Replace replace)
{
    // `at` is the end of the last match. A text of "a", a placeholder and "b" gives three
    // operations: "a", the replacement and "b". Matches that touch, or sit at either end, leave no
    // empty insert.
    QList<DeltaOp> out;
    for (const DeltaOp &op : ops) {
        if (!op.isText() || !op.insertText().contains(mark)) {
            out.append(op);
            continue;
        }
        const QString &text = op.insertText();
        qsizetype at = 0;
        auto matches = pattern.globalMatch(text);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            if (match.capturedStart() > at)
                out.append(op.withText(text.mid(at, match.capturedStart() - at)));
            out.append(replace(op, match));
            at = match.capturedEnd();
        }
        if (at < text.size())
            out.append(op.withText(text.mid(at)));
    }
    return out;
}

QList<DeltaOp> restoreTables(const QList<DeltaOp> &ops, const QStringList &tables)
{
    if (tables.isEmpty())
        return ops;
    static const QRegularExpression marker(QStringLiteral("\\x{E000}(\\d+)\\x{E000}"));
    return cutAround(ops, kTableMark, marker, [&tables](const DeltaOp &op, const QRegularExpressionMatch &match) {
        const QString digits = match.captured(1);
        bool ok = false;
        // Nine digits fit an int, as 999999999 is below 2147483647. A longer number leaves `ok`
        // false, and the text stays as it was, as it does for a number without a table.
        const int index = digits.size() <= 9 ? digits.toInt(&ok) : -1;
        if (ok && index >= 0 && index < tables.size())
            return DeltaOp::embed(QStringLiteral("x-email-table"), tables.at(index));
        return op.withText(match.captured(0));
    });
}

QList<DeltaOp> restoreInlineCode(const QList<DeltaOp> &ops)
{
    // The lazy match pairs each opening mark with the nearest closing one, so two pieces of code
    // in one text stay separate.
    static const QRegularExpression marker(QStringLiteral("\\x{E002}(.*?)\\x{E002}"),
                                           QRegularExpression::DotMatchesEverythingOption);
    return cutAround(ops, kCodeMark, marker, [](const DeltaOp &op, const QRegularExpressionMatch &match) {
        // Starts from the attributes of the surrounding text, so a link or bold around the code
        // survives.
        DeltaAttributes attributes = op.attributes();
        attributes.insert(QStringLiteral("code"), true);
        return DeltaOp::text(match.captured(1), attributes);
    });
}

// Afterwards a line feed stands alone in its operation, which normalize() relies on when it
// compares neighbours. "a\nb" with bold and header becomes "a" and "b" in bold, with a line feed
// carrying the header between them.
QList<DeltaOp> splitLines(const QList<DeltaOp> &ops)
{
    QList<DeltaOp> out;
    for (const DeltaOp &op : ops) {
        if (!op.isText() || !op.insertText().contains(u'\n')) {
            out.append(op);
            continue;
        }
        DeltaAttributes inlineAttributes;
        DeltaAttributes blockAttributes;
        for (const auto &[key, value] : op.attributes().entries())
            (MailHtmlToDelta::isBlockAttribute(key) ? blockAttributes : inlineAttributes).insert(key, value);
        const QStringList pieces = op.insertText().split(u'\n');
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            if (i > 0)
                out.append(DeltaOp::text(QStringLiteral("\n"), blockAttributes));
            if (!pieces.at(i).isEmpty())
                out.append(DeltaOp::text(pieces.at(i), inlineAttributes));
        }
    }
    return out;
}

bool isTableEmbed(const DeltaOp &op)
{
    return op.isEmbed() && op.embedType() == u"x-email-table";
}

// A line feed with attributes does not count, so an empty list item or an aligned empty line is
// not taken for spare space after a table.
bool isPlainLineFeed(const DeltaOp &op)
{
    return op.isText() && op.insertText() == u"\n" && op.attributes().isEmpty();
}

QList<DeltaOp> minimalDocument()
{
    return {DeltaOp::text(QStringLiteral("\n"))};
}

QList<DeltaOp> normalize(const QList<DeltaOp> &ops)
{
    static const QStringList dropped{QStringLiteral("font"), QStringLiteral("line-height"),
                                     QStringLiteral("direction"), QStringLiteral("marker")};
    QList<DeltaOp> cleaned;
    for (const DeltaOp &op : ops) {
        DeltaOp kept = op;
        // Other embeds, such as "video", turn into an empty text, which is skipped further down.
        if (op.isEmbed() && op.embedType() != u"image" && op.embedType() != u"x-email-table")
            kept = DeltaOp::text(QString(), op.attributes());
        DeltaAttributes &attributes = kept.attributes();
        for (const QString &key : dropped)
            attributes.remove(key);
        if (attributes.contains(u"link")) {
            const auto link = attributes.text(u"link");
            // Only the attribute goes; the linked text stays.
            if (!link || DeltaToEmailHtml::isDangerousLink(*link))
                attributes.remove(u"link");
        }
        // An empty text holds nothing, whatever its attributes.
        if (kept.isText() && kept.insertText().isEmpty())
            continue;
        cleaned.append(kept);
    }

    // Puts each table on a line of its own: a line feed goes before it unless the previous text
    // ends with one, and another goes after it. At the very start none is needed before it.
    QList<DeltaOp> lined;
    for (const DeltaOp &op : cleaned) {
        if (isTableEmbed(op) && !lined.isEmpty()) {
            const DeltaOp &previous = lined.last();
            if (previous.isEmbed() || !previous.insertText().endsWith(u'\n'))
                lined.append(DeltaOp::text(QStringLiteral("\n")));
        }
        lined.append(op);
        if (isTableEmbed(op))
            lined.append(DeltaOp::text(QStringLiteral("\n")));
    }
    // From here on `out` cannot be empty: the first operation is kept below, and the trimming
    // removes one only while at least two remain, so last() is valid.
    if (lined.isEmpty())
        return minimalDocument();

    QList<DeltaOp> out;
    for (qsizetype i = 0; i < lined.size(); ++i) {
        // The line feed added after a table may meet the one that ended the placeholder's
        // paragraph, and the second is dropped. The test reads `lined`, not `out`, so of three in
        // a row the third stays as an empty line.
        if (i >= 2 && isPlainLineFeed(lined.at(i)) && isPlainLineFeed(lined.at(i - 1)) && isTableEmbed(lined.at(i - 2)))
            continue;
        out.append(lined.at(i));
    }

    // Trims plain empty lines at the end. The line feed right after a table or image stays,
    // because the operation before it is not text.
    while (!out.isEmpty()) {
        const DeltaOp &last = out.last();
        if (last.isText() && last.attributes().isEmpty() && last.insertText().endsWith(QLatin1String("\n\n"))) {
            out.last() = last.withText(last.insertText().chopped(1));
        } else if (out.size() >= 2 && isPlainLineFeed(last) && out.at(out.size() - 2).isText()
                   && out.at(out.size() - 2).insertText().endsWith(u'\n')) {
            out.removeLast();
        } else {
            break;
        }
    }
    if (out.last().isEmbed() || !out.last().insertText().endsWith(u'\n'))
        out.append(DeltaOp::text(QStringLiteral("\n")));
    return out;
}

// The importer passes on sizes it cannot read as they were written. Here clampFontSize() decides:
// its result replaces the value, and without a result the text loses the attribute.
QList<DeltaOp> normalizeSizes(QList<DeltaOp> ops)
{
    for (DeltaOp &op : ops) {
        DeltaAttributes &attributes = op.attributes();
        if (!attributes.contains(u"size"))
            continue;
        const auto size = attributes.text(u"size");
        const auto step = size ? clampFontSize(*size) : std::nullopt;
        if (step)
            attributes.insert(QStringLiteral("size"), *step);
        else
            attributes.remove(u"size");
    }
    return ops;
}

Delta toDocument(QList<DeltaOp> ops)
{
    return Delta(std::move(ops));
}

Delta plainTextDocument(const QString &html)
{
    const QString text = HtmlDepthGuard::plainText(html);
    if (text.trimmed().isEmpty())
        return toDocument(minimalDocument());
    // The text has no attributes; the added line feed closes its last line before splitLines()
    // takes it apart.
    return toDocument(normalize(splitLines({DeltaOp::text(text + QLatin1Char('\n'))})));
}

} // namespace

// Decides in splitLines() whether an attribute goes to the line feed or to the text. A block key
// missing from this list would end up on the text.
bool MailHtmlToDelta::isBlockAttribute(QStringView key)
{
    static const QStringList keys{QStringLiteral("header"), QStringLiteral("list"),  QStringLiteral("blockquote"),
                                  QStringLiteral("code-block"), QStringLiteral("align"), QStringLiteral("direction"),
                                  QStringLiteral("indent"), QStringLiteral("mail-quote")};
    return keys.contains(key);
}

bool MailHtmlToDelta::isBlockElement(QStringView tagName)
{
    return HtmlImportOperations::standardBlockTest(tagName);
}

Delta MailHtmlToDelta::convert(const QString &html)
{
    // Measured on the raw HTML, before the sanitizer or the parser gets to see it.
    if (HtmlDepthGuard::exceedsLimit(html))
        return plainTextDocument(html);
    const QString safe = EmailHtmlSanitizer::toSafeSubset(html);
    if (safe.trimmed().isEmpty())
        return toDocument(minimalDocument());
    // The safe subset is a tree written out, which parses back within an ordinary budget; the
    // bound holds the import to it all the same.
    const auto document = HtmlDocument::parse(safe, interactiveParseBudget(safe));
    if (document->overBudget())
        return plainTextDocument(safe);
    // Old marks must go before new ones are set. Quotes are split while tables are still elements,
    // so a table in a quote forms its own line. Tables are stored before inline code is marked, so
    // that code in cells stays as markup and no marks end up in the stored HTML.
    unwrapUnknownElements(*document);
    stripSentinels(*document);
    splitQuoteLines(*document);
    markDividers(*document);
    const QStringList tables = extractTables(*document);
    markInlineCode(*document);

    HtmlImportOperations operations = HtmlImportOperations::quoteLines();
    operations.isBlock = &MailHtmlToDelta::isBlockElement;
    QList<DeltaOp> ops = HtmlImport::convert(document->body(), operations);
    // Placeholders are resolved before the lines are split, and normalize() comes after that, as
    // it needs both the table embeds and the separate line feeds.
    ops = restoreTables(ops, tables);
    ops = restoreInlineCode(ops);
    ops = splitLines(ops);
    ops = normalize(ops);
    return toDocument(normalizeSizes(std::move(ops)));
}
