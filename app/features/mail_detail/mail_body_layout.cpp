#include "features/mail_detail/mail_body_layout.h"

#include "core/text/gated_text_document.h"
#include "features/mail_detail/mail_body_renderer.h"
#include "features/mail_detail/mail_layout_bounds.h"

#include <QAbstractTextDocumentLayout>
#include <QColor>
#include <QFontMetricsF>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextTable>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace {

// The constraints a fitted row had before, kept on its format to give them back.
constexpr int kDeclaredWidths = QTextFormat::UserProperty + 0x60;

bool isLayoutRow(const QTextTable *table)
{
    const QTextTableFormat format = table->format();
    return format.hasProperty(QTextFormat::FrameBorderBrush)
           && format.borderBrush().color() == QColor(QString::fromLatin1(kLayoutRowMarker)) && format.border() == 0;
}

// Whether fitting can change `row`: it declares a fixed cell width, or was fitted before. A row
// whose cells share the width in proportion (a flex container's) always fits.
bool hasFixedWidths(const QTextTable *row)
{
    const QTextTableFormat format = row->format();
    if (format.hasProperty(kDeclaredWidths))
        return true;
    const QList<QTextLength> widths = format.columnWidthConstraints();
    return std::any_of(widths.begin(), widths.end(),
                       [](const QTextLength &length) { return length.type() == QTextLength::FixedLength; });
}

void collectRows(QTextFrame *frame, QList<QTextTable *> &rows, QList<bool> &nested, bool inTable, int fromPosition)
{
    for (QTextFrame *child : frame->childFrames()) {
        if (child->lastPosition() < fromPosition)
            continue;
        auto *table = qobject_cast<QTextTable *>(child);
        if (table && isLayoutRow(table) && table->firstPosition() >= fromPosition && hasFixedWidths(table)) {
            rows.append(table);
            nested.append(inTable);
        }
        collectRows(child, rows, nested, inTable || table, fromPosition);
    }
}

} // namespace

void setUpMailBodyDocument(QTextDocument &document, const EmailBodyStyle &bodyStyle, QFont font)
{
    document.setDocumentMargin(0);
    font.setPixelSize(int(bodyStyle.fontSize.value_or(14)));
    document.setDefaultFont(font);
    const double lineHeight = bodyStyle.lineHeight.value_or(1.5);
    document.setDefaultStyleSheet(
        QStringLiteral("p, div, li, td, th, pre, blockquote { line-height: %1%; }").arg(int(lineHeight * 100)));
}

qreal keepFirstLineInside(QTextDocument &document)
{
    QTextFrame *root = document.rootFrame();
    QTextFrameFormat format = root->frameFormat();
    const qreal margin = format.topMargin();
    QAbstractTextDocumentLayout *layout = document.documentLayout();
    // The top of what is drawn, from the top of the content (under the current margin): the
    // first blocks are enough (a later line overlaps the one above it, not the view's edge).
    qreal top = 0;
    int looked = 0;
    for (QTextBlock block = document.begin(); block.isValid() && looked < 64; block = block.next(), ++looked) {
        if (!block.layout() || block.layout()->lineCount() == 0)
            continue;
        const qreal blockTop = layout->blockBoundingRect(block).top() - margin;
        if (blockTop > 200)
            break;
        top = std::min(top, blockTop);
    }
    const qreal needed = std::ceil(-top);
    if (std::abs(needed - margin) < 0.5)
        return margin;
    format.setTopMargin(needed);
    root->setFrameFormat(format);
    return needed;
}

void keepImageLinesTight(QTextDocument &document, int fromPosition)
{
    const QFont base = document.defaultFont();
    for (QTextBlock block = document.findBlock(fromPosition); block.isValid(); block = block.next()) {
        QTextBlockFormat format = block.blockFormat();
        if (format.lineHeightType() != QTextBlockFormat::ProportionalHeight || format.lineHeight() <= 100)
            continue;
        if (!block.text().contains(QChar::ObjectReplacementCharacter))
            continue;
        const qreal lineHeight = QFontMetricsF(block.charFormat().font().resolve(base)).height();
        format.setLineHeight(lineHeight * (format.lineHeight() - 100) / 100, QTextBlockFormat::LineDistanceHeight);
        // A reading view has nothing to undo.
        document.setUndoRedoEnabled(false);
        QTextCursor(block).setBlockFormat(format);
    }
}

void fitMailLayoutRows(QTextDocument &document, int fromPosition)
{
    // Only rows with fixed widths are looked at, and the document is laid out (whole: reading a
    // frame's place lays everything out) only when there is one: a body of proportional rows
    // keeps the view's lazy layout of what shows, at every resize and every appended piece.
    QList<QTextTable *> rows;
    QList<bool> nested;
    collectRows(document.rootFrame(), rows, nested, false, fromPosition);
    if (rows.isEmpty())
        return;
    // The changes of one step are one edit: a row's new format lays out the outermost table
    // around it again, so one per row would lay a nest of rows out once per row.
    QTextCursor edit(&document);
    edit.beginEditBlock();
    for (QTextTable *row : std::as_const(rows)) {
        QTextTableFormat format = row->format();
        if (!format.hasProperty(kDeclaredWidths))
            continue;
        format.setColumnWidthConstraints(qvariant_cast<QList<QTextLength>>(format.property(kDeclaredWidths)));
        format.clearProperty(kDeclaredWidths);
        row->setFormat(format);
    }
    edit.endEditBlock();
    const qreal width = document.textWidth();
    if (width <= 0)
        return;
    QAbstractTextDocumentLayout *layout = document.documentLayout();
    // A row at the top level gives up what sticks out; a row inside a table also widens the
    // tables around it, so it gives up what the document sticks out. A few rounds settle nested
    // rows; content that cannot be narrower (an image) ends them early. Each round reads one
    // layout and cuts every row that sticks out in it.
    for (int round = 0; round < 6; ++round) {
        const qreal over = document.size().width() - width;
        if (over <= 0.5)
            return;
        QList<qreal> rights;
        rights.reserve(rows.size());
        for (QTextTable *row : std::as_const(rows))
            rights.append(layout->frameBoundingRect(row).right());
        // The rows are in document order, each after the rows around it. A row inside one cut
        // this round is taken to move left by that cut (a cut cell beside it, on its right,
        // moves it less: the next round sees that), so it is cut only by what still sticks out,
        // as if laid out again after each cut.
        struct Cut {
            int end;
            qreal shift;
        };
        std::vector<Cut> around;
        bool changed = false;
        edit.beginEditBlock();
        for (qsizetype i = 0; i < rows.size(); ++i) {
            QTextTable *row = rows.at(i);
            while (!around.empty() && around.back().end < row->firstPosition())
                around.pop_back();
            const qreal right = rights.at(i) - (around.empty() ? 0 : around.back().shift);
            if (right <= width + 0.5)
                continue;
            QTextTableFormat format = row->format();
            const QList<QTextLength> widths = format.columnWidthConstraints();
            qreal fixed = 0;
            for (const QTextLength &length : widths)
                fixed += length.type() == QTextLength::FixedLength ? length.rawValue() : 0;
            if (fixed < 1)
                continue;
            const qreal cut = std::min(fixed, nested.at(i) ? std::max(over, right - width) : right - width);
            const qreal scale = (fixed - cut) / fixed;
            QList<QTextLength> fitted;
            for (const QTextLength &length : widths) {
                fitted.append(length.type() == QTextLength::FixedLength
                                  ? QTextLength(QTextLength::FixedLength, length.rawValue() * scale)
                                  : length);
            }
            if (!format.hasProperty(kDeclaredWidths))
                format.setProperty(kDeclaredWidths, QVariant::fromValue(widths));
            format.setColumnWidthConstraints(fitted);
            row->setFormat(format);
            around.push_back({row->lastPosition(), (around.empty() ? 0 : around.back().shift) + cut});
            changed = true;
        }
        edit.endEditBlock();
        if (!changed)
            return;
    }
}

QList<MailTextBox> mailBodyTextBoxes(QTextDocument &document)
{
    QList<MailTextBox> boxes;
    QAbstractTextDocumentLayout *layout = document.documentLayout();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QString text = block.text();
        text.remove(QChar::ObjectReplacementCharacter);
        text = text.simplified();
        const QTextLayout *lines = block.layout();
        if (text.isEmpty() || !lines || lines->lineCount() == 0)
            continue;
        const QRectF blockRect = layout->blockBoundingRect(block);
        const QPointF offset = blockRect.topLeft() - lines->boundingRect().topLeft();
        boxes.append({lines->lineAt(0).naturalTextRect().translated(offset), text});
    }
    return boxes;
}

QList<MailTextBox> layOutMailBody(const QString &html, const EmailBodyStyle &bodyStyle, qreal width,
                                  qreal *documentWidth)
{
    GatedTextDocument document;
    setUpMailBodyDocument(document, bodyStyle, QFont());
    document.setHtml(html);
    document.setTextWidth(width);
    fitMailLayoutRows(document);
    QList<MailTextBox> boxes = mailBodyTextBoxes(document);
    if (documentWidth)
        *documentWidth = document.size().width();
    return boxes;
}

namespace {

bool isName(QStringView name, QStringView wanted)
{
    // The names asked for are ASCII, which nothing of another length folds to: most names are
    // told apart by their length alone.
    return name.size() == wanted.size() && name.compare(wanted, Qt::CaseInsensitive) == 0;
}

bool isAnyOf(QStringView name, std::initializer_list<QStringView> names)
{
    for (QStringView wanted : names)
        if (isName(name, wanted))
            return true;
    return false;
}

// Elements a cut may lie inside: they are opened again in the next piece.
bool canReopen(QStringView name)
{
    return isAnyOf(name, {u"table", u"tbody", u"thead", u"tfoot", u"tr", u"td", u"th", u"div", u"blockquote",
                          u"center", u"ul", u"body", u"html"});
}

// Elements after whose end a cut may lie.
bool endsBlock(QStringView name)
{
    return isAnyOf(name, {u"tr", u"table", u"div", u"p", u"ul", u"ol", u"li", u"h1", u"h2", u"h3", u"h4", u"h5",
                          u"h6", u"blockquote", u"pre", u"center", u"hr"});
}

bool isVoid(QStringView name)
{
    return isAnyOf(name, {u"img", u"br", u"hr", u"col", u"wbr"});
}

bool isCell(QStringView name)
{
    return isName(name, u"td") || isName(name, u"th");
}

// Whether the cell whose start tag ends at `from` is the last of its row: what follows its end
// tag (the one that closes it, past nested tables) is the row's end.
bool lastCellOfRow(const QString &html, qsizetype from)
{
    int depth = 1;
    qsizetype i = from;
    while (depth > 0) {
        const qsizetype lt = html.indexOf(u'<', i);
        if (lt < 0 || lt + 1 >= html.size())
            return false;
        const bool closing = html.at(lt + 1) == u'/';
        const QStringView name = QStringView(html).mid(lt + (closing ? 2 : 1), 2);
        if (name == u"td" || name == u"th") {
            const qsizetype after = lt + (closing ? 4 : 3);
            if (after < html.size() && !html.at(after).isLetterOrNumber())
                depth += closing ? -1 : 1;
        }
        i = html.indexOf(u'>', lt);
        if (i < 0)
            return false;
        ++i;
    }
    return QStringView(html).mid(i).startsWith(u"</tr>");
}

// An element open where the piece being written ends. The views point into the HTML being cut.
struct OpenElement {
    QStringView name;
    QStringView original;     // the start tag as the renderer wrote it
    QString rewritten;        // the start tag as written in the piece, when not the original
    qsizetype tagEnd = 0;     // where that ends in the piece
    qsizetype contentFrom = 0; // in the HTML, right after the start tag
    int rowsSpanned = 0;      // a table: rows a cell above still spans
    int cells = 0;            // a row: the cells opened in it so far
    int columns = 0;          // a table: its columns (tableColumns)
    bool firstCell = false;   // a cell: the first of its row
    mutable std::optional<bool> loneCell; // a cell: the only one of its row (found when asked)

    QStringView written() const { return rewritten.isNull() ? original : QStringView(rewritten); }
};

// Whether the text right inside an element keeps its line ends: a pre, or an element whose
// style says white-space: pre, pre-wrap or pre-line (the renderer writes the declaration as
// "white-space:VALUE").
bool keepsLineEnds(const OpenElement &element)
{
    const QStringView tag = element.written();
    const qsizetype at = tag.indexOf(u"white-space:");
    if (at >= 0)
        return tag.mid(at + 12).startsWith(u"pre");
    return isName(element.name, u"pre");
}

// The columns of every table in `html`, in the order their start tags come: the widest of its
// own rows, spans counted. Qt gives each row of a table a cell in every column, laid out whether
// it holds anything or not, so a table's cost is its rows times this (`gridCells`, summed).
struct TableColumns {
    std::vector<int> columns;
    qint64 gridCells = 0;
};

TableColumns tableColumns(const QString &html)
{
    struct Open {
        size_t ordinal = 0;
        int row = 0;
        int widest = 0;
        qint64 rows = 0;
    };
    TableColumns found;
    std::vector<int> &columns = found.columns;
    const auto close = [&](const Open &table) {
        const int widest = std::max(table.widest, table.row);
        columns[table.ordinal] = widest;
        found.gridCells += widest * std::max<qint64>(1, table.rows);
    };
    std::vector<Open> tables;
    static const QRegularExpression colspan(QStringLiteral("\\bcolspan=\"\\s*(\\d+)"));
    for (qsizetype lt = html.indexOf(u'<'); lt >= 0 && lt + 1 < html.size(); lt = html.indexOf(u'<', lt + 1)) {
        const bool closing = html.at(lt + 1) == u'/';
        const QStringView rest = QStringView(html).mid(lt + (closing ? 2 : 1));
        const auto named = [&](QStringView name) {
            return rest.size() > name.size() && rest.startsWith(name, Qt::CaseInsensitive)
                   && !rest.at(name.size()).isLetterOrNumber();
        };
        if (named(u"table")) {
            if (!closing) {
                tables.push_back({columns.size(), 0, 0});
                columns.push_back(0);
            } else if (!tables.empty()) {
                close(tables.back());
                tables.pop_back();
            }
        } else if (tables.empty()) {
            continue;
        } else if (named(u"tr")) {
            Open &table = tables.back();
            table.widest = std::max(table.widest, table.row);
            table.row = 0;
            table.rows += closing ? 0 : 1;
        } else if (!closing && (named(u"td") || named(u"th"))) {
            int span = 1;
            const qsizetype gt = html.indexOf(u'>', lt);
            const QStringView tag = QStringView(html).mid(lt, gt < 0 ? -1 : gt - lt + 1);
            if (tag.contains(u"colspan", Qt::CaseInsensitive)) {
                const QRegularExpressionMatch match = colspan.match(tag);
                if (match.hasMatch())
                    span = MailLayoutBounds::spanOf(match.capturedView(1), MailLayoutBounds::kMaxColSpan);
            }
            tables.back().row = int(std::min<qint64>(qint64(tables.back().row) + span, std::numeric_limits<int>::max()));
        }
    }
    for (const Open &table : tables)
        close(table);
    return found;
}

} // namespace

// The state of one cut, kept between pieces.
struct MailBodyCutter::State {
    // A piece's table rows hold at most about this many cells (rows times their table's columns):
    // a wide table of a few short rows is little HTML but much layout.
    static constexpr qint64 kPieceCells = 500;

    QString html;
    qsizetype pieceChars = 0;
    // A plain-text body: `html` is written before the first piece, the writer writes the text.
    std::optional<MailLayoutBounds::PlainTextBlockWriter> plain;
    TableColumns tables;
    bool whole = false;  // a short body with a small grid: one piece, the HTML itself
    bool done = false;
    std::vector<OpenElement> open;
    QString piece;
    qsizetype target = 0;
    qint64 pieceCells = 0;
    qsizetype pieceLines = 0;  // line ends of text that keeps them, in the piece
    bool startsBetweenLines = false;  // the piece being written starts between two lines
    bool handedBetweenLines = false;  // so did the piece handed out last
    size_t nextTable = 0;
    qsizetype i = 0;
    qsizetype written = 0;  // pieces handed out

    // `betweenLines`: the cut lies between two lines of a text that keeps its line ends, which a
    // pre may hold too (it opens again without the line end the import drops after a start tag).
    bool cutAllowed(bool betweenLines = false) const
    {
        for (const OpenElement &element : open) {
            if (!(canReopen(element.name) || (betweenLines && isName(element.name, u"pre"))) || element.rowsSpanned > 0)
                return false;
            if (isCell(element.name)) {
                if (!element.loneCell)
                    element.loneCell = element.firstCell && lastCellOfRow(html, element.contentFrom);
                if (!*element.loneCell)
                    return false;
            }
        }
        return true;
    }

    // Ends the piece being written and returns it; the next one starts with the elements open.
    QString cut()
    {
        static const QString keepTop = QStringLiteral("padding-top:0;margin-top:0;border-top:0");
        static const QString keepBottom = QStringLiteral("padding-bottom:0;margin-bottom:0;border-bottom:0");
        // The elements still open lose their bottom edge here, then close.
        for (auto it = open.rbegin(); it != open.rend(); ++it) {
            const QStringView tag = it->written();
            const qsizetype start = it->tagEnd - tag.size();
            piece.replace(start, tag.size(), MailLayoutBounds::withStyle(tag, keepBottom));
        }
        for (auto it = open.rbegin(); it != open.rend(); ++it) {
            piece += u"</";
            piece += it->name;
            piece += u'>';
        }
        QString finished = std::exchange(piece, QString());
        piece.reserve(std::min(html.size() - i, pieceChars) + 4096);
        pieceCells = 0;
        pieceLines = 0;
        startsBetweenLines = false;
        // ... and open again without their top edge.
        for (OpenElement &element : open) {
            element.rewritten = MailLayoutBounds::withStyle(element.original, keepTop);
            piece += element.rewritten;
            element.tagEnd = piece.size();
        }
        // The pieces grow from the first one's size to the others', so the start of the body
        // can be laid out to just the height on screen, a small piece at a time.
        target = std::min(pieceChars, target * 2);
        return finished;
    }

    // A text of many lines inside an element that keeps its line ends (a pre, a block whose
    // style says so) is cut between two of its lines once the piece is full, or holds
    // kMaxPieceLines of them: Qt makes a block of each line. The text runs from `i` to `end`; the
    // cut piece, or a null string when none is due (the text is the caller's to write).
    QString cutBetweenLines(qsizetype end)
    {
        const QStringView text = QStringView(html).mid(i, end - i);
        for (qsizetype at = text.indexOf(u'\n'); at >= 0 && at + 1 < text.size(); at = text.indexOf(u'\n', at + 1)) {
            ++pieceLines;
            if (at == 0 || (piece.size() + at < target && pieceLines < kMaxPieceLines))
                continue;
            if (!cutAllowed(true))
                return {};
            // The import drops a line end right before an end tag and right after a start tag:
            // an empty line on either side of the cut keeps its own. The next piece goes in a
            // block of its own, even after an empty one (startsOwnBlock).
            piece += text.first(at);
            if (text.at(at - 1) == u'\n')
                piece += u'\n';
            QString finished = cut();
            startsBetweenLines = true;
            i += at + 1;
            if (text.at(at + 1) == u'\n')
                piece += u'\n';
            return finished;
        }
        return {};
    }

    // Writes on from where the last piece ended up to the next cut, or to the end.
    QString next()
    {
        const qsizetype n = html.size();
        while (i < n) {
            const qsizetype lt = html.indexOf(u'<', i);
            if (lt != i && !open.empty() && keepsLineEnds(open.back())) {
                if (QString finished = cutBetweenLines(lt < 0 ? n : lt); !finished.isNull())
                    return finished;
            }
            if (lt < 0) {
                piece += QStringView(html).mid(i);
                i = n;
                break;
            }
            piece += QStringView(html).mid(i, lt - i);
            const qsizetype gt = html.indexOf(u'>', lt);
            if (gt < 0) {
                piece += QStringView(html).mid(lt);
                i = n;
                break;
            }
            const QStringView tag = QStringView(html).mid(lt, gt - lt + 1);
            i = gt + 1;
            const bool closing = tag.size() > 2 && tag.at(1) == u'/';
            const qsizetype nameStart = closing ? 2 : 1;
            qsizetype nameEnd = nameStart;
            while (nameEnd < tag.size() && (tag.at(nameEnd).isLetterOrNumber()))
                ++nameEnd;
            const QStringView name = tag.mid(nameStart, nameEnd - nameStart);
            piece += tag;
            if (!closing) {
                bool firstCell = false;
                if (isCell(name)) {
                    if (!open.empty() && isName(open.back().name, u"tr"))
                        firstCell = open.back().cells++ == 0;
                    if (tag.contains(u"rowspan", Qt::CaseInsensitive)) {
                        static const QRegularExpression rowspan(QStringLiteral("\\browspan=\"\\s*(\\d+)"));
                        const QRegularExpressionMatch match = rowspan.match(tag);
                        if (match.hasMatch()) {
                            for (auto it = open.rbegin(); it != open.rend(); ++it) {
                                if (isName(it->name, u"table")) {
                                    it->rowsSpanned = std::max(it->rowsSpanned, match.captured(1).toInt());
                                    break;
                                }
                            }
                        }
                    }
                }
                if (!isVoid(name) && !tag.endsWith(u"/>")) {
                    OpenElement element;
                    if (isName(name, u"table") && nextTable < tables.columns.size())
                        element.columns = tables.columns[nextTable++];
                    element.name = name;
                    element.original = tag;
                    element.tagEnd = piece.size();
                    element.contentFrom = i;
                    element.firstCell = firstCell;
                    open.push_back(std::move(element));
                } else if (isName(name, u"hr") && piece.size() >= target && cutAllowed() && html.indexOf(u'<', i) == i) {
                    return cut();
                }
                continue;
            }
            // End tags close what they name (the renderer writes well-formed markup).
            if (!open.empty() && isName(open.back().name, name))
                open.pop_back();
            if (isName(name, u"tr")) {
                for (auto it = open.rbegin(); it != open.rend(); ++it) {
                    if (isName(it->name, u"table")) {
                        it->rowsSpanned = std::max(0, it->rowsSpanned - 1);
                        pieceCells += std::max(1, it->columns);
                        break;
                    }
                }
            }
            // A cut right before the next element starts, at a block's end.
            if ((piece.size() >= target || pieceCells >= kPieceCells || pieceLines >= kMaxPieceLines) && endsBlock(name) && i < n && html.at(i) == u'<'
                && cutAllowed() && !(i + 1 < n && html.at(i + 1) == u'/'))
                return cut();
        }
        // The rest is the last piece (a cut never leaves it empty: an element follows it).
        done = true;
        open.clear();
        return std::exchange(piece, QString());
    }
};

MailBodyCutter::MailBodyCutter(const QString &html, qsizetype firstChars, qsizetype pieceChars)
    : _state(std::make_unique<State>())
{
    State &state = *_state;
    state.html = html;
    state.pieceChars = pieceChars;
    state.target = firstChars;
    if (html.contains(u"<table"))
        state.tables = tableColumns(html);
    state.whole = html.size() <= firstChars && state.tables.gridCells <= State::kPieceCells;
    if (!state.whole)
        state.piece.reserve(std::min(html.size(), pieceChars) + 4096);
}

MailBodyCutter::MailBodyCutter() : _state(std::make_unique<State>()) {}

MailBodyCutter MailBodyCutter::ofPlainText(const QString &leadingHtml, const QString &text, qsizetype firstChars,
                                           qsizetype pieceChars)
{
    MailBodyCutter cutter;
    State &state = *cutter._state;
    state.html = leadingHtml;
    state.pieceChars = pieceChars;
    state.target = firstChars;
    state.plain.emplace(plainTextBlockWriter(text));
    return cutter;
}

bool MailBodyCutter::startsOwnBlock() const
{
    return _state && (_state->plain || _state->handedBetweenLines);
}

MailBodyCutter::MailBodyCutter(MailBodyCutter &&) noexcept = default;
MailBodyCutter &MailBodyCutter::operator=(MailBodyCutter &&) noexcept = default;
MailBodyCutter::~MailBodyCutter() = default;

bool MailBodyCutter::atEnd() const
{
    return !_state || _state->done;
}

void MailBodyCutter::finish()
{
    if (_state)
        _state->done = true;
}

qsizetype MailBodyCutter::piecesTaken() const
{
    return _state ? _state->written : 0;
}

QString MailBodyCutter::next()
{
    if (atEnd())
        return {};
    State &state = *_state;
    ++state.written;
    if (state.whole) {
        state.done = true;
        return state.html;
    }
    if (state.plain) {
        QString piece = state.written == 1 ? state.html : QString();
        state.plain->writeNext(piece, state.target, kMaxPieceLines);
        state.target = std::min(state.pieceChars, state.target * 2);
        state.done = state.plain->atEnd();
        return piece;
    }
    const bool betweenLines = state.startsBetweenLines;
    QString piece = state.next();
    state.handedBetweenLines = betweenLines;
    return piece;
}

QStringList splitMailBodyHtml(const QString &html, qsizetype firstChars, qsizetype pieceChars)
{
    QStringList pieces;
    MailBodyCutter cutter(html, firstChars, pieceChars);
    while (!cutter.atEnd())
        pieces.append(cutter.next());
    return pieces;
}

void appendMailBodyPiece(QTextDocument &document, const QString &piece, bool ownBlock)
{
    QTextCursor end(&document);
    end.movePosition(QTextCursor::End);
    // After a paragraph the piece starts a block of its own (after a table the document ends in
    // an empty one already).
    if (ownBlock || end.block().length() > 1)
        end.insertBlock();
    end.insertHtml(piece);
}
