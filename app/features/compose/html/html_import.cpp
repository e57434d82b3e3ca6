/*
 * Turns a parsed HTML tree into the editor's flat list of operations. The walk keeps a stack of
 * contexts, one for each open element; a context starts as a copy of its parent's, so formatting
 * passes down and ends with the element. Text and embeds gather in a line buffer, which is written
 * out with a closing line feed that carries the block attributes. White space that may vanish and
 * the line end of a "br" are held back until what follows shows whether they count.
 */
#include "features/compose/html/html_import.h"

#include "core/html/html_dom.h"
#include "features/mail_detail/display_sanitizer.h"

#include <QRegularExpression>

#include <cmath>
#include <vector>

// The comparison is case sensitive, so names must come in lower case. Rows and cells are not in
// the list: a table's cells run on in one line, parted by the blank that Importer::exit() adds
// after a cell.
bool HtmlImportOperations::standardBlockTest(QStringView tagName)
{
    static const QStringList blocks{
        QStringLiteral("p"),  QStringLiteral("div"), QStringLiteral("section"), QStringLiteral("article"),
        QStringLiteral("blockquote"), QStringLiteral("pre"), QStringLiteral("table"), QStringLiteral("hr"),
        QStringLiteral("ul"), QStringLiteral("ol"),  QStringLiteral("li"),      QStringLiteral("h1"),
        QStringLiteral("h2"), QStringLiteral("h3"),  QStringLiteral("h4"),      QStringLiteral("h5"),
        QStringLiteral("h6")};
    return blocks.contains(tagName);
}

HtmlImportOperations HtmlImportOperations::quoteLines()
{
    HtmlImportOperations operations;
    operations.quoteAsOneLine = true;
    return operations;
}

std::optional<int> HtmlImport::indentLevel(QStringView length)
{
    // Accepts "24", ".5" and "1.5em". A sign, a trailing dot as in "5." or an expression does not
    // match and gives no level.
    static const QRegularExpression pattern(QStringLiteral("^(\\d*\\.?\\d+)\\s*(px|pt|em|rem|pc|%)?$"));
    const QString text = length.trimmed().toString().toLower();
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const double value = match.captured(1).toDouble();
    const QString unit = match.captured(2);
    // A number without a unit counts as pixels. Halves round up: "40px" is 2.5 and gives 3, "30pt"
    // is 2.5 and gives 3, "200%" gives 2.
    double levels = value / 16;
    if (unit == u"pt")
        levels = value / 12;
    else if (unit == u"em" || unit == u"rem" || unit == u"pc")
        levels = value;
    else if (unit == u"%")
        levels = value / 100;
    // A digit run too large for a double reads as infinity; without this check the clamp would
    // turn it into level 5.
    if (!std::isfinite(levels))
        return std::nullopt;
    return int(std::clamp(std::round(levels), 0.0, 5.0));
}

namespace {

// The no-break space is not in the set, so it counts as content and can hold a line open.
bool isHtmlSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

// A font size as a pixel number in text ("17", "17.5"); other values are handed on as written
// for the caller's size check to refuse.
QString sizeText(const QString &value)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d*\\.?\\d+)\\s*(px|pt|em|rem)?$"));
    const QRegularExpressionMatch match = pattern.match(value.trimmed().toLower());
    if (!match.hasMatch())
        return value;
    // An em is a fixed 16 pixels, whatever size surrounds the element: "12pt" gives "16", "1.5em"
    // gives "24".
    double pixels = match.captured(1).toDouble();
    if (match.captured(2) == u"pt")
        pixels = pixels * 4 / 3;
    else if (match.captured(2) == u"em" || match.captured(2) == u"rem")
        pixels *= 16;
    // The default format keeps six significant digits, so "11pt" becomes "14.6667".
    return QString::number(pixels);
}

std::optional<int> headingLevel(const QString &tag)
{
    if (tag.size() == 2 && tag.at(0) == u'h' && tag.at(1) >= u'1' && tag.at(1) <= u'6')
        return tag.at(1).unicode() - '0';
    return std::nullopt;
}

// What an open element hands to its children. Attributes, list state, preDepth and flat are
// inherited through the copy in enter(); boundary, ownsFlat, emptyLine and cell belong to one
// element and are reset there.
struct Context {
    DeltaAttributes inlineAttributes;
    DeltaAttributes lineAttributes;
    QString listType;
    int listDepth = 0;
    int preDepth = 0;
    bool flat = false;        // inside a one-line reading: blocks are inline content
    bool boundary = false;    // this element starts and ends lines
    bool ownsFlat = false;    // this element started the one-line reading
    bool emptyLine = false;   // writes an empty line when it produced none
    bool cell = false;
    // Value of _lines when the element was entered; if it is still the same on exit, nothing
    // inside has written a line.
    int linesAtEntry = 0;
};

struct Piece {
    DeltaOp op;
    bool soft = false;        // white space that collapses at line ends and next to blanks
};

class Importer {
public:
    // The empty context at the bottom stands for the container, so top() is valid before the first
    // element is entered and after the last one is left.
    explicit Importer(const HtmlImportOperations &operations) : _operations(operations) { _stack.emplace_back(); }

    // Walks depth first without recursion, so deep nesting costs no call stack. When visit()
    // returns true a context is on the stack, and the climb below must pop it with exit() once the
    // element's last child is done.
    QList<DeltaOp> run(const HtmlNode *container)
    {
        const HtmlNode *node = container->firstChild();
        while (node) {
            if (visit(node)) {
                node = node->firstChild();
                continue;
            }
            while (node) {
                if (node->nextSibling()) {
                    node = node->nextSibling();
                    break;
                }
                node = node->parent();
                // The container was never entered, so reaching it ends the walk without an exit().
                if (!node || node == container) {
                    node = nullptr;
                    break;
                }
                exit();
            }
        }
        // A "br" at the very end adds nothing, but a line opened by an earlier one counts: "a<br>"
        // gives one line, "a<br><br>" gives the line "a" and an empty one.
        _pendingBreak = false;
        if (lineHasContent() || _lineStarted)
            endLine({});
        if (_out.isEmpty() || !_out.ops().last().isText() || !_out.ops().last().insertText().endsWith(u'\n'))
            _out.insert(QStringLiteral("\n"));
        return _out.ops();
    }

private:
    const Context &top() const { return _stack.back(); }

    // Handles one node; true when it opened a context whose children come next.
    bool visit(const HtmlNode *node)
    {
        if (node->isText()) {
            text(node->data());
            return false;
        }
        if (!node->isElement())
            return false;
        const QString &tag = node->tagName();
        static const QStringList skipped{QStringLiteral("head"),   QStringLiteral("script"), QStringLiteral("style"),
                                         QStringLiteral("template"), QStringLiteral("title"),
                                         QStringLiteral("noscript")};
        if (skipped.contains(tag))
            return false;
        if (tag == u"br") {
            lineBreak();
            return false;
        }
        if (tag == u"img" || tag == u"video") {
            const QString source = node->attribute(QStringLiteral("src"));
            if (!source.isEmpty())
                addContent(DeltaOp::embed(tag == u"img" ? QStringLiteral("image") : QStringLiteral("video"), source));
            return false;
        }
        // Ends the open line with the enclosing attributes and writes "---" as a line without
        // attributes. Inside a one-line reading it is left out, as it would split the line.
        if (tag == u"hr") {
            if (!top().flat) {
                boundaryBefore();
                addContent(DeltaOp::text(QStringLiteral("---")));
                endLine({});
            }
            return false;
        }
        enter(node);
        if (node->hasChildren())
            return true;
        // With no children there is nothing for run() to climb back from, so the context is closed
        // here. This is also how "<p></p>" gets its empty line.
        exit();
        return false;
    }

    void enter(const HtmlNode *element)
    {
        Context context = top();
        context.boundary = context.ownsFlat = context.emptyLine = context.cell = false;
        const QString &tag = element->tagName();
        const auto styles = parseCssDeclarations(element->attribute(QStringLiteral("style")));

        if (tag == u"pre") {
            // A "pre" that starts its own reading replaces the inherited line attributes, so a
            // surrounding list item or heading does not mix with "code-block". Inside a flat
            // reading only preDepth changes.
            if (!context.flat) {
                boundaryBefore();
                context.flat = context.ownsFlat = true;
                context.lineAttributes = {{QStringLiteral("code-block"), true}};
            }
            ++context.preDepth;
        } else if (tag == u"blockquote" && _operations.quoteAsOneLine && !context.flat) {
            boundaryBefore();
            // From here on nested blocks fail the test for block elements and act as inline
            // content: with quoteAsOneLine, a quote holding "<p>a</p><p>b</p>" reads as the single
            // line "ab". Callers that want separate lines must split the quote beforehand.
            context.flat = context.ownsFlat = true;
            context.lineAttributes = {{QStringLiteral("blockquote"), true}};
        } else if (!context.flat && _operations.isBlock(tag)) {
            boundaryBefore();
            context.boundary = true;
            const bool list = tag == u"ul" || tag == u"ol";
            context.emptyLine = !list && tag != u"table";
            if (const auto level = headingLevel(tag))
                context.lineAttributes.insert(QStringLiteral("header"), *level);
            if (tag == u"blockquote")
                context.lineAttributes.insert(QStringLiteral("blockquote"), true);
            if (list) {
                context.listType = tag == u"ol" ? QStringLiteral("ordered") : QStringLiteral("bullet");
                ++context.listDepth;
            }
            if (tag == u"li" && !context.listType.isEmpty()) {
                context.lineAttributes.insert(QStringLiteral("list"), context.listType);
                // The copy may hold the indent of an outer item or a padded block; the nesting
                // replaces it. An item in a list within a list has listDepth 2 and gets indent 1,
                // and a first-level item gets none.
                context.lineAttributes.remove(u"indent");
                if (const int indent = std::min(context.listDepth - 1, 5); indent > 0)
                    context.lineAttributes.insert(QStringLiteral("indent"), indent);
            }
            for (const auto &[name, value] : styles) {
                if (name == u"text-align") {
                    const QString align = value.toLower();
                    if (align == u"left" || align == u"center" || align == u"right" || align == u"justify")
                        context.lineAttributes.insert(QStringLiteral("align"), align);
                } else if (name == u"padding-left" && !list && tag != u"li") {
                    if (const auto level = HtmlImport::indentLevel(value)) {
                        // Level 0 clears an inherited indent instead of storing a zero: "4px" is
                        // 0.25, which rounds to 0.
                        context.lineAttributes.remove(u"indent");
                        if (*level > 0)
                            context.lineAttributes.insert(QStringLiteral("indent"), *level);
                    }
                }
            }
        }
        context.cell = tag == u"td" || tag == u"th";

        // Filled for block elements too, so a colour set on a paragraph reaches its text. Styles
        // come after the tag and replace an inherited value of the same name.
        DeltaAttributes &inlineAttributes = context.inlineAttributes;
        if (tag == u"b" || tag == u"strong")
            inlineAttributes.insert(QStringLiteral("bold"), true);
        else if (tag == u"i" || tag == u"em")
            inlineAttributes.insert(QStringLiteral("italic"), true);
        else if (tag == u"u" || tag == u"ins")
            inlineAttributes.insert(QStringLiteral("underline"), true);
        else if (tag == u"s" || tag == u"del" || tag == u"strike")
            inlineAttributes.insert(QStringLiteral("strike"), true);
        else if (tag == u"sub")
            inlineAttributes.insert(QStringLiteral("script"), QStringLiteral("sub"));
        else if (tag == u"sup")
            inlineAttributes.insert(QStringLiteral("script"), QStringLiteral("super"));
        else if (tag == u"code" && context.preDepth == 0)
            inlineAttributes.insert(QStringLiteral("code"), true);
        else if (tag == u"a") {
            const QString href = element->attribute(QStringLiteral("href"));
            if (!href.isEmpty())
                inlineAttributes.insert(QStringLiteral("link"), href);
        }
        for (const auto &[name, value] : styles) {
            // A link's own colour is its look, not the text's.
            if (name == u"color" && tag != u"a")
                inlineAttributes.insert(QStringLiteral("color"), value);
            else if (name == u"background-color")
                inlineAttributes.insert(QStringLiteral("background"), value);
            else if (name == u"font-size" && !headingLevel(tag))
                inlineAttributes.insert(QStringLiteral("size"), sizeText(value));
        }
        // Must follow boundaryBefore(), which may end a line of the enclosing context. Read
        // earlier, the empty block in "a<p></p>" would seem to have produced that line and would
        // lose its own.
        context.linesAtEntry = _lines;
        _stack.push_back(std::move(context));
    }

    // Undoes enter() and, for an element that owns its lines, ends the open one. For "<p><br></p>"
    // the held break is dropped and the emptyLine rule writes exactly one line; a "div" around a
    // filled "p" adds none, because _lines has moved on.
    void exit()
    {
        const Context context = std::move(_stack.back());
        _stack.pop_back();
        // Keeps neighbouring cells apart: "a" and "b" read as "a b". After the last cell of a line
        // the blank is trimmed by endLine().
        if (context.cell)
            addSoft(context.inlineAttributes);
        if (!context.boundary && !context.ownsFlat)
            return;
        _pendingBreak = false;
        if (lineHasContent() || _lineStarted) {
            endLine(context.lineAttributes);
            return;
        }
        _line.clear();
        if (_lines == context.linesAtEntry && (context.emptyLine || context.ownsFlat))
            endLine(context.lineAttributes);
    }

    // A block starts: what came before it is a line of the enclosing context; a "br" right
    // before it adds nothing.
    void boundaryBefore()
    {
        _pendingBreak = false;
        if (lineHasContent() || _lineStarted)
            endLine(top().lineAttributes);
        else
            _line.clear();
    }

    void text(const QString &data)
    {
        if (data.isEmpty())
            return;
        const Context &context = top();
        if (context.preDepth > 0) {
            QString text = data;
            // The pair goes first; otherwise "\r\n" would become two line feeds and give an extra
            // empty line.
            text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
            text.replace(u'\r', u'\n');
            const QStringList pieces = text.split(u'\n');
            // Lines end between the pieces, not after the last: "a\n" splits into "a" and an empty
            // piece, ends one line and leaves nothing open.
            for (qsizetype i = 0; i < pieces.size(); ++i) {
                if (i > 0) {
                    // A "br" ahead of a "pre" within a one-line quote may still be held back, and
                    // its line has to end first.
                    materializePending();
                    endLine(context.lineAttributes);
                }
                if (!pieces.at(i).isEmpty())
                    addContent(DeltaOp::text(pieces.at(i), context.inlineAttributes));
            }
            return;
        }
        if (std::all_of(data.begin(), data.end(), isHtmlSpace)) {
            addSoft(context.inlineAttributes);
            return;
        }
        // Runs of white space that hold a line break are soft; other blanks stay as written.
        qsizetype start = 0;
        // `start` marks the text not yet written. In "a  b\n  c" the blanks at 1 and 2 stay; the
        // run from 4 holds a line feed, so "a  b" is written, a soft blank follows, and `start`
        // moves to 7.
        qsizetype i = 0;
        while (i < data.size()) {
            if (!isHtmlSpace(data.at(i))) {
                ++i;
                continue;
            }
            qsizetype end = i;
            bool breaks = false;
            while (end < data.size() && isHtmlSpace(data.at(end))) {
                breaks = breaks || data.at(end) == u'\n' || data.at(end) == u'\r';
                ++end;
            }
            if (breaks) {
                if (i > start)
                    addContent(DeltaOp::text(data.mid(start, i - start), context.inlineAttributes));
                addSoft(context.inlineAttributes);
                start = end;
            }
            i = end;
        }
        if (start < data.size())
            addContent(DeltaOp::text(data.mid(start), context.inlineAttributes));
    }

    // Holds the line end back, as only later content shows that it counts. In "a<br><br>b" the
    // second "br" writes the line "a", and "b" then forces the empty line between them.
    void lineBreak()
    {
        materializePending();
        if (top().preDepth > 0)
            endLine(top().lineAttributes);
        else
            _pendingBreak = true;
    }

    void materializePending()
    {
        if (!_pendingBreak)
            return;
        _pendingBreak = false;
        endLine({});
        // Set after endLine(), which clears it. It makes the new line count even if it stays
        // empty.
        _lineStarted = true;
    }

    void addContent(const DeltaOp &op)
    {
        materializePending();
        _line.append({op, false});
    }

    // Leaves a held "br" alone, so white space between it and the end of the block does not make
    // it count.
    void addSoft(const DeltaAttributes &attributes)
    {
        _line.append({DeltaOp::text(QStringLiteral(" "), attributes), true});
    }

    bool lineHasContent() const
    {
        return std::any_of(_line.begin(), _line.end(), [](const Piece &piece) { return !piece.soft; });
    }

    static bool endsWithSpace(const DeltaOp &op)
    {
        return op.isText() && !op.insertText().isEmpty() && isHtmlSpace(op.insertText().back());
    }
    static bool startsWithSpace(const DeltaOp &op)
    {
        return op.isText() && !op.insertText().isEmpty() && isHtmlSpace(op.insertText().front());
    }

    // Writes the buffer and its line feed. Soft pieces at both ends are trimmed, a run of them
    // inside gives at most one blank, and that is left out when a neighbour already has white
    // space on that side.
    void endLine(const DeltaAttributes &attributes)
    {
        qsizetype first = 0;
        qsizetype last = _line.size() - 1;
        while (first <= last && _line.at(first).soft)
            ++first;
        while (last >= first && _line.at(last).soft)
            --last;
        const DeltaOp *previous = nullptr;
        for (qsizetype i = first; i <= last; ++i) {
            const Piece &piece = _line.at(i);
            if (!piece.soft) {
                _out.append(piece.op);
                previous = &piece.op;
                continue;
            }
            // Safe to look back, because the piece at `first` is not soft; likewise the search for
            // `next` stops at `last` at the latest.
            if (_line.at(i - 1).soft)
                continue;
            qsizetype next = i + 1;
            while (_line.at(next).soft)
                ++next;
            if ((previous && endsWithSpace(*previous)) || startsWithSpace(_line.at(next).op))
                continue;
            _out.append(piece.op);
        }
        _out.append(DeltaOp::text(QStringLiteral("\n"), attributes));
        _line.clear();
        _lineStarted = false;
        ++_lines;
    }

    const HtmlImportOperations &_operations;
    std::vector<Context> _stack;
    QList<Piece> _line;
    Delta _out;
    // A "br" has opened this line, so it is written even without content.
    bool _lineStarted = false;
    bool _pendingBreak = false;
    int _lines = 0;
};

} // namespace

QList<DeltaOp> HtmlImport::convert(const HtmlNode *container, const HtmlImportOperations &operations)
{
    // A document without a body is walked from its own children; a null container gives a single
    // line feed.
    if (container && container->type() == HtmlNodeType::Document && container->document()->body())
        container = container->document()->body();
    Importer importer(operations);
    if (!container)
        return {DeltaOp::text(QStringLiteral("\n"))};
    return importer.run(container);
}
