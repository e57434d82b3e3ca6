/*
 * Turns a table grid into inline-styled HTML and reads such HTML, or foreign table markup, back
 * into a grid. Reading runs from cheap checks on the source through a budgeted parse to the first
 * table, whose rows and cells are picked by `ownRows` and `cellsOf` and then read by `cellText`
 * and `widthOf`. `outgoing` uses both directions at once: it decodes and encodes again to
 * recognise markup in the codec's own form. Nothing is kept between calls except constant patterns
 * and lists.
 */
#include "features/compose/table/table_html_codec.h"

#include "core/html/html_dom.h"
#include "features/compose/html/delta_to_email_html.h"
#include "features/compose/html/email_html_sanitizer.h"
#include "features/compose/html/html_depth_guard.h"
#include "features/mail_detail/mail_layout_bounds.h"
#include "features/mail_detail/mail_parse_budget.h"

#include <QRegularExpression>

#include <vector>

QString TableHtmlCodec::encode(const MailTableModel &model)
{
    QString out = QStringLiteral("<table style=\"border-collapse:collapse;width:100%\">");
    const int columns = model.columnCount();
    for (int row = 0; row < model.rowCount(); ++row) {
        out += QLatin1String("<tr>");
        // Only the first row can be a header row, so a model with the flag set writes "th" cells
        // there and "td" cells everywhere else.
        const bool header = model.hasHeaderRow() && row == 0;
        const QLatin1String tag = header ? QLatin1String("th") : QLatin1String("td");
        for (int column = 0; column < columns; ++column) {
            out += QLatin1Char('<') + tag
                + QLatin1String(" style=\"border:1px solid #CCCCCC;padding:6px 8px;text-align:left;width:")
                + QString::number(model.widths().at(column)) + QLatin1String("px");
            if (header)
                out += QLatin1String(";font-weight:700");
            out += QLatin1String("\">");
            // Line feeds are replaced after the escaping, so the inserted tags do not pass through
            // it themselves: "a", line feed, "b" ends as "a<br>b".
            out += DeltaToEmailHtml::escape(model.cellAt(row, column)).replace(QLatin1Char('\n'), QLatin1String("<br>"));
            out += QLatin1String("</") + tag + QLatin1Char('>');
        }
        out += QLatin1String("</tr>");
    }
    out += QLatin1String("</table>");
    return out;
}

std::optional<MailTableModel> TableHtmlCodec::decode(const QString &html)
{
    // Both checks read the source text alone and come before the parse, so over-deep markup never
    // reaches it.
    if (html.trimmed().isEmpty() || HtmlDepthGuard::exceedsLimit(html))
        return std::nullopt;
    // Read where the window waits (an embed is read as the editor lays it out): the parse builds
    // no more than an ordinary source of its length.
    const auto document = HtmlDocument::parse(html, interactiveParseBudget(html));
    if (document->overBudget())
        return std::nullopt;
    const QList<HtmlNode *> tables = document->root()->elementsByTagNames({QStringLiteral("table")});
    if (tables.isEmpty())
        return std::nullopt;
    const HtmlNode *table = tables.first();

    QList<QStringList> rows;
    QList<std::optional<int>> firstRowWidths;
    bool headerRow = false;
    for (const HtmlNode *row : ownRows(table)) {
        QStringList texts;
        QList<std::optional<int>> widths;
        bool header = false;
        for (const HtmlNode *cell : cellsOf(row)) {
            // One "th" anywhere in a row marks it as a header, but the mark is used for the first
            // kept row only.
            header = header || cell->is(u"th");
            texts.append(cellText(cell));
            widths.append(widthOf(cell));
        }
        // Column widths come from the first kept row; widths given in later rows are not used.
        if (rows.isEmpty()) {
            firstRowWidths = widths;
            headerRow = header;
        }
        rows.append(texts);
    }
    if (rows.isEmpty())
        return std::nullopt;
    // The model fills every row up to the widest (a wide first row over thousands of one-cell
    // rows would make millions of cells): past the cells the reading view lays out as a table,
    // the table is not read as one.
    qsizetype columns = 0;
    for (const QStringList &row : std::as_const(rows))
        columns = std::max(columns, row.size());
    // The product counts the padded grid, not the cells present: one row of 1000 cells followed by
    // 4999 rows of one cell counts as 5,000,000.
    if (columns * rows.size() > MailLayoutBounds::kMaxLayoutCells)
        return std::nullopt;
    QList<int> widths;
    // A cell without a usable width gets 120 here. Columns that reach past the first row get the
    // same default in the model's constructor.
    for (const auto &width : firstRowWidths)
        widths.append(width.value_or(MailTableModel::kDefaultWidth));
    return MailTableModel(rows, widths, headerRow);
}

QList<HtmlNode *> TableHtmlCodec::ownRows(const HtmlNode *table)
{
    QList<HtmlNode *> rows;
    for (HtmlNode *row : table->elementsByTagNames({QStringLiteral("tr")})) {
        // Rows of tables nested in a cell belong to that cell's text.
        const HtmlNode *owner = row->parent();
        // The nearest "table" above the row owns it, however many wrappers such as "tbody" lie
        // between.
        while (owner && !owner->is(u"table"))
            owner = owner->parent();
        // Rows without cells are dropped, so row numbers count only the rows that hold some.
        if (owner == table && !cellsOf(row).isEmpty())
            rows.append(row);
    }
    return rows;
}

QList<HtmlNode *> TableHtmlCodec::cellsOf(const HtmlNode *row)
{
    QList<HtmlNode *> cells;
    for (HtmlNode *cell = row->firstChild(); cell; cell = cell->nextSibling()) {
        if (cell->is(u"td") || cell->is(u"th"))
            cells.append(cell);
    }
    return cells;
}

QString TableHtmlCodec::outgoing(const QString &tableHtml)
{
    const auto model = decode(tableHtml);
    // The codec's own form is recognised by a round trip: one foreign attribute or a different
    // spacing makes the strings differ, and the value goes on to the subset check.
    if (model && encode(*model) == tableHtml)
        return tableHtml;
    const QString safe = EmailHtmlSanitizer::toSafeSubset(tableHtml);
    if (safe == tableHtml)
        return tableHtml;
    if (model)
        return encode(*model);
    // A table past the bounds `decode` keeps goes as its safe subset (its text, when the subset
    // is past its own bounds): what it says is not lost.
    return tableHtml.contains(QLatin1String("<table"), Qt::CaseInsensitive) ? safe : QString();
}

// Collects the text into a list of lines while walking the cell's nodes, then trims the lines,
// drops empty ones at both ends and joins the rest with line feeds.
QString TableHtmlCodec::cellText(const HtmlNode *cell)
{
    static const QStringList boundaries{
        QStringLiteral("p"),       QStringLiteral("div"),    QStringLiteral("li"),     QStringLiteral("ul"),
        QStringLiteral("ol"),      QStringLiteral("tr"),     QStringLiteral("table"),  QStringLiteral("blockquote"),
        QStringLiteral("pre"),     QStringLiteral("h1"),     QStringLiteral("h2"),     QStringLiteral("h3"),
        QStringLiteral("h4"),      QStringLiteral("h5"),     QStringLiteral("h6"),     QStringLiteral("section"),
        QStringLiteral("article"), QStringLiteral("header"), QStringLiteral("footer"), QStringLiteral("figure"),
        QStringLiteral("figcaption"), QStringLiteral("address"), QStringLiteral("dl"), QStringLiteral("dt"),
        QStringLiteral("dd")};
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    QStringList lines;
    // Starts a new line only when the last one has text, so nested blocks do not pile up empty
    // lines: "<div><p>a</p></div>b" gives "a" and "b" with nothing between.
    auto boundary = [&lines] {
        if (lines.isEmpty() || !lines.last().isEmpty())
            lines.append(QString());
    };
    // Pre-order walk; a null entry marks the end of a boundary element.
    std::vector<const HtmlNode *> stack;
    // Children are pushed last to first, so the first one is popped first and the text comes out
    // in document order.
    for (const HtmlNode *child = cell->lastChild(); child; child = child->previousSibling())
        stack.push_back(child);
    while (!stack.empty()) {
        const HtmlNode *node = stack.back();
        stack.pop_back();
        if (!node) {
            boundary();
            continue;
        }
        if (node->isText()) {
            const QString text = QString(node->data()).replace(whiteSpace, QStringLiteral(" "));
            if (lines.isEmpty())
                lines.append(text);
            else
                lines.last() += text;
            continue;
        }
        if (!node->isElement())
            continue;
        const QString tag = node->tagName().toLower();
        // Unlike a block boundary, each "br" adds a line even after an empty one, which keeps
        // deliberate blank lines: "a<br><br>b" gives "a", an empty line and "b".
        if (tag == u"br") {
            lines.append(QString());
            continue;
        }
        const bool isBoundary = boundaries.contains(tag);
        if (isBoundary) {
            boundary();
            // Pushed before the children, the null entry is popped after all of them and closes
            // the line at the element's end.
            stack.push_back(nullptr);
        }
        for (const HtmlNode *child = node->lastChild(); child; child = child->previousSibling())
            stack.push_back(child);
    }

    for (QString &line : lines)
        line = line.trimmed();
    while (!lines.isEmpty() && lines.first().isEmpty())
        lines.removeFirst();
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    QStringList kept;
    for (const QString &line : lines) {
        // A run of empty lines shrinks to one.
        if (line.isEmpty() && !kept.isEmpty() && kept.last().isEmpty())
            continue;
        kept.append(line);
    }
    return kept.join(QLatin1Char('\n'));
}

std::optional<int> TableHtmlCodec::widthOf(const HtmlNode *cell)
{
    // The look-behind keeps out "max-width" and "border-width"; the look-ahead refuses "50%" and
    // "12pt", also when the match backs up to fewer digits.
    static const QRegularExpression styleWidth(QStringLiteral("(?<![-\\w])width\\s*:\\s*(\\d+)(px)?(?![-\\w%])"));
    static const QRegularExpression wholeNumber(QStringLiteral("^\\d+$"));
    auto inRange = [](const QString &digits) -> std::optional<int> {
        bool ok = false;
        // At most six digits are converted, so the number cannot overflow an int; longer ones, 0
        // and values above 10000 give none.
        const int value = digits.size() <= 6 ? digits.toInt(&ok) : 0;
        if (ok && value >= 1 && value <= 10000)
            return value;
        return std::nullopt;
    };
    const QRegularExpressionMatch match = styleWidth.match(cell->attribute(QStringLiteral("style")));
    // A pixel width in the style decides alone: with "width:0px" the result is none, even beside a
    // usable width attribute.
    if (match.hasMatch())
        return inRange(match.captured(1));
    const QString attribute = cell->attribute(QStringLiteral("width"));
    if (wholeNumber.match(attribute).hasMatch())
        return inRange(attribute);
    return std::nullopt;
}
