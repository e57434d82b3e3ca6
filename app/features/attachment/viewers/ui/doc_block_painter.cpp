/*
 * Measures document blocks and paints them with the theme's fonts and colours. height() and
 * paint() choose by block type and lead to matching pairs of functions for paragraphs, tables and
 * placeholders; table cells go back through the paragraph functions. Callers ask for the height at
 * some width first, then paint into a rect of that same width. Nothing laid out is kept between
 * calls, so both halves of a pair work out the layout anew, and a change to spacing or insets in
 * one has to be made in the other.
 */
#include "features/attachment/viewers/ui/doc_block_painter.h"

#include "extension/ui/kit/text_styles.h"
#include "features/attachment/viewers/office_view_rules.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetrics>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace {

constexpr int bulletColumn = 16;
constexpr int quoteBar = 3;
constexpr int quoteGap = 12;
constexpr int cellPadH = 8;
constexpr int cellPadV = 6;
constexpr int tableBottom = 12;
constexpr int chipPadH = 8;
constexpr int chipPadV = 3;
constexpr int chipMargin = 6;

QFont paragraphFont(const DocParagraph &p)
{
    QFont font;
    // Levels of 1 and below share the largest size, and levels from 4 on share the smallest.
    if (p.style == DocBlockStyle::heading) {
        const TextStyle style = p.level <= 1   ? TextStyle::headlineSmall
                                : p.level == 2 ? TextStyle::titleLarge
                                : p.level == 3 ? TextStyle::titleMedium
                                               : TextStyle::titleSmall;
        font = textStyleFont(style);
        font.setWeight(QFont::Bold);
    } else {
        font = textStyleFont(TextStyle::bodyMedium);
        font.setItalic(p.style == DocBlockStyle::quote);
    }
    return font;
}

Qt::Alignment alignmentOf(const std::optional<QString> &value)
{
    // An unset value equals none of these strings and so falls through to left, as does an unknown
    // one.
    if (value == QStringLiteral("center"))
        return Qt::AlignHCenter;
    if (value == QStringLiteral("right") || value == QStringLiteral("end"))
        return Qt::AlignRight;
    if (value == QStringLiteral("both") || value == QStringLiteral("justify"))
        return Qt::AlignJustify;
    return Qt::AlignLeft;
}

QColor outlineOf(const ThemeData &theme)
{
    return theme.color(ColorRole::outlineVariant);
}

// Left edges of the grid columns of a table `width` wide with `columns` columns.
int columnEdge(int width, int columns, int column)
{
    // Multiplying before dividing spreads the rounding: 100 wide with 3 columns gives edges 0, 33,
    // 66 and 100, so the last edge meets the table's width exactly. The 64-bit product cannot
    // overflow. Columns must not be zero; both table functions return early in that case.
    return int(qint64(width) * column / columns);
}

} // namespace

// Keeps a copy of the theme, so a painter goes on using the old colours after a theme change; a
// new one has to be made.
DocBlockPainter::DocBlockPainter(const ThemeData &theme) : _theme(theme) {}

// Has to take off the same amounts by which paintParagraph() moves x. With no left inset, a width
// of 300 leaves 284 for a bullet and 285 for a quote. The result is at least 1 because narrow
// table cells can push it below zero, and QTextDocument takes a negative text width as no limit,
// which would turn wrapping off.
int DocBlockPainter::textWidth(const DocParagraph &paragraph, int width)
{
    int left = OfficeView::paragraphLeftInset(paragraph);
    if (paragraph.style == DocBlockStyle::bullet)
        left += bulletColumn;
    else if (paragraph.style == DocBlockStyle::quote)
        left += quoteBar + quoteGap;
    return std::max(1, width - left);
}

std::unique_ptr<QTextDocument> DocBlockPainter::paragraphText(const DocParagraph &paragraph, int width) const
{
    auto doc = std::make_unique<QTextDocument>();
    // The default margin would add to the measured height and shift the text away from its bullet
    // or quote bar.
    doc->setDocumentMargin(0);
    const QFont font = paragraphFont(paragraph);
    doc->setDefaultFont(font);
    QTextOption option = doc->defaultTextOption();
    option.setAlignment(alignmentOf(paragraph.alignment));
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    doc->setDefaultTextOption(option);
    QTextCursor cursor(doc.get());
    QTextBlockFormat blockFormat;
    blockFormat.setAlignment(alignmentOf(paragraph.alignment));
    cursor.setBlockFormat(blockFormat);
    const QColor color = _theme.color(paragraph.style == DocBlockStyle::quote ? ColorRole::onSurfaceVariant : ColorRole::onSurface);
    for (const DocRun &run : paragraph.runs) {
        QTextCharFormat f;
        f.setFont(font);
        f.setForeground(color);
        // Bold and italic are only ever added: a run without them keeps the bold of a heading or
        // the italic of a quote.
        if (run.bold)
            f.setFontWeight(QFont::Bold);
        if (run.italic)
            f.setFontItalic(true);
        f.setFontUnderline(run.underline);
        f.setFontStrikeOut(run.strike);
        if (run.script != DocScript::normal) {
            // Starts from the format's font after the flags above are set, so small text keeps its
            // bold, italic, underline and strike. The 11 pixels hold whatever the size of the
            // paragraph.
            QFont small = f.font();
            small.setPixelSize(11);
            f.setFont(small, QTextCharFormat::FontPropertiesSpecifiedOnly);
            f.setVerticalAlignment(run.script == DocScript::superscript ? QTextCharFormat::AlignSuperScript
                                                                        : QTextCharFormat::AlignSubScript);
        }
        // Line breaks stay inside the paragraph (U+2028), tabs as they are.
        QString text = run.text;
        text.replace(u'\n', QChar(QChar::LineSeparator));
        cursor.insertText(text, f);
    }
    // Takes the full width of the block; the insets come off here, so callers must not subtract
    // them as well.
    doc->setTextWidth(textWidth(paragraph, width));
    return doc;
}

int DocBlockPainter::paragraphHeight(const DocParagraph &paragraph, int width) const
{
    int body = 0;
    if (paragraph.runs.isEmpty()) {
        // A paragraph without runs is a blank line of 1.4 times the font size, with no bottom
        // space added: 14 pixels give 19.6, rounded up to 20. QFontInfo supplies a pixel size even
        // when the font was set in points.
        body = int(std::ceil(QFontInfo(paragraphFont(paragraph)).pixelSize() * 1.4));
        return body;
    }
    body = int(std::ceil(paragraphText(paragraph, width)->size().height()));
    return body + OfficeView::paragraphBottomSpace(paragraph);
}

void DocBlockPainter::paintParagraph(QPainter *painter, const DocParagraph &paragraph, const QRect &rect) const
{
    // The blank line takes up height but paints nothing, not even a bullet or quote bar.
    if (paragraph.runs.isEmpty())
        return;
    const auto doc = paragraphText(paragraph, rect.width());
    const int textHeight = int(std::ceil(doc->size().height()));
    int x = rect.left() + OfficeView::paragraphLeftInset(paragraph);
    painter->save();
    if (paragraph.style == DocBlockStyle::bullet) {
        painter->setFont(paragraphFont(paragraph));
        painter->setPen(_theme.color(ColorRole::onSurface));
        const QFontMetrics fm(paragraphFont(paragraph));
        painter->drawText(QRect(x, rect.top(), bulletColumn, fm.height()), Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("•"));
        x += bulletColumn;
    } else if (paragraph.style == DocBlockStyle::quote) {
        // The bar is as long as the text, not the rect, which also holds the space below the
        // paragraph.
        painter->fillRect(QRect(x, rect.top(), quoteBar, textHeight), outlineOf(_theme));
        x += quoteBar + quoteGap;
    }
    // drawContents() draws from the origin, so the painter is moved to the text's corner;
    // restore() undoes the move for the next paragraph.
    painter->translate(x, rect.top());
    doc->drawContents(painter);
    painter->restore();
}

int DocBlockPainter::paragraphsHeight(const QList<DocParagraph> &paragraphs, int width) const
{
    int h = 0;
    for (const DocParagraph &p : paragraphs)
        h += paragraphHeight(p, width);
    return h;
}

// Stacks the paragraphs from the top of the rect by their measured heights. The height of the rect
// is not consulted, so nothing is clipped if it is too small.
void DocBlockPainter::paintParagraphs(QPainter *painter, const QList<DocParagraph> &paragraphs, const QRect &rect) const
{
    int y = rect.top();
    for (const DocParagraph &p : paragraphs) {
        const int h = paragraphHeight(p, rect.width());
        paintParagraph(painter, p, QRect(rect.left(), y, rect.width(), h));
        y += h;
    }
}

// The tallest cell sets the height of its row, and a row with no content still gets the 12 pixels
// of padding. `used` counts grid columns, not cells: at 300 wide with 4 columns, a cell spanning 2
// after a first single one runs from 75 to 225, leaving 134 for text. A share with a negative cell
// index takes up columns but has no content to measure.
int DocBlockPainter::tableHeight(const DocTable &table, int width) const
{
    const int columns = table.columns();
    if (columns == 0)
        return 0;
    int total = 0;
    for (const DocTableRow &row : table.rows) {
        int rowHeight = 2 * cellPadV;
        int used = 0;
        for (const OfficeView::CellShare &share : OfficeView::rowShares(row, columns)) {
            const int w = columnEdge(width, columns, used + share.span) - columnEdge(width, columns, used);
            used += share.span;
            if (share.cell >= 0)
                rowHeight = std::max(rowHeight, paragraphsHeight(row.cells[share.cell].paragraphs, w - 2 * cellPadH)
                                                    + 2 * cellPadV);
        }
        total += rowHeight;
    }
    return total + tableBottom;
}

void DocBlockPainter::paintTable(QPainter *painter, const DocTable &table, const QRect &rect) const
{
    const int columns = table.columns();
    if (columns == 0)
        return;
    painter->save();
    QPen pen(outlineOf(_theme));
    pen.setWidthF(0.5);
    painter->setPen(pen);
    const int width = rect.width();
    int y = rect.top();
    painter->drawLine(QPointF(rect.left(), y), QPointF(rect.left() + width, y));
    for (const DocTableRow &row : table.rows) {
        const QList<OfficeView::CellShare> shares = OfficeView::rowShares(row, columns);
        // The row is measured in full before its cells are painted, because their side borders run
        // the whole row height. The sum has to match tableHeight(), or the rows outgrow the space
        // reserved for them.
        int rowHeight = 2 * cellPadV;
        int used = 0;
        for (const OfficeView::CellShare &share : shares) {
            const int w = columnEdge(width, columns, used + share.span) - columnEdge(width, columns, used);
            used += share.span;
            if (share.cell >= 0)
                rowHeight = std::max(rowHeight, paragraphsHeight(row.cells[share.cell].paragraphs, w - 2 * cellPadH)
                                                    + 2 * cellPadV);
        }
        used = 0;
        for (const OfficeView::CellShare &share : shares) {
            const int x0 = rect.left() + columnEdge(width, columns, used);
            const int x1 = rect.left() + columnEdge(width, columns, used + share.span);
            used += share.span;
            if (share.cell >= 0)
                paintParagraphs(painter, row.cells[share.cell].paragraphs,
                                QRect(x0 + cellPadH, y + cellPadV, x1 - x0 - 2 * cellPadH, rowHeight - 2 * cellPadV));
            painter->setPen(pen);
            // Half the pen width of 0.5, so the line lies just inside the cell's edge. Cells draw
            // their right and bottom borders; the top and left borders of the table are single
            // lines drawn before and after the rows.
            painter->drawLine(QPointF(x1 - 0.25, y), QPointF(x1 - 0.25, y + rowHeight));
            painter->drawLine(QPointF(x0, y + rowHeight - 0.25), QPointF(x1, y + rowHeight - 0.25));
        }
        y += rowHeight;
    }
    painter->drawLine(QPointF(rect.left() + 0.25, rect.top()), QPointF(rect.left() + 0.25, y));
    painter->restore();
}

int DocBlockPainter::placeholderHeight() const
{
    // With a font height of 16 this is 34: a chip of 22 and a margin of 6 above and below it.
    return QFontMetrics(textStyleFont(TextStyle::labelSmall)).height() + 2 * chipPadV + 2 * chipMargin;
}

void DocBlockPainter::paintPlaceholder(QPainter *painter, const QString &label, const QRect &rect) const
{
    const QFont font = textStyleFont(TextStyle::labelSmall);
    const QFontMetrics fm(font);
    // The chip is as wide as its label and is not held to the width of the rect.
    const QRect chip(rect.left(), rect.top() + chipMargin, fm.horizontalAdvance(label) + 2 * chipPadH,
                     fm.height() + 2 * chipPadV);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(_theme.color(ColorRole::surfaceContainerHighest));
    painter->drawRoundedRect(chip, 4, 4);
    painter->setFont(font);
    painter->setPen(_theme.color(ColorRole::onSurfaceVariant));
    painter->drawText(chip, Qt::AlignCenter, label);
    painter->restore();
}

int DocBlockPainter::height(const DocBlock &block, int width) const
{
    if (const auto *p = std::get_if<DocParagraphBlock>(&block))
        return paragraphHeight(p->paragraph, width);
    if (const auto *t = std::get_if<DocTableBlock>(&block))
        return tableHeight(t->table, width);
    return placeholderHeight();
}

void DocBlockPainter::paint(QPainter *painter, const DocBlock &block, const QRect &rect) const
{
    // The last branch takes whatever is left to be a placeholder, and std::get throws if it is
    // not; a new block type needs its own branch here and in height().
    if (const auto *p = std::get_if<DocParagraphBlock>(&block))
        paintParagraph(painter, p->paragraph, rect);
    else if (const auto *t = std::get_if<DocTableBlock>(&block))
        paintTable(painter, t->table, rect);
    else
        paintPlaceholder(painter, std::get<DocPlaceholderBlock>(block).label, rect);
}
