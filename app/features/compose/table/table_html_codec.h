#pragma once

#include "features/compose/table/table_model.h"

#include <QString>

#include <optional>

class HtmlNode;

// The table HTML inside "x-email-table" embeds. `encode` writes inline styles only, so a
// table shows the same in every mail program; `decode` reads the first table of any HTML back
// into a model, tolerant of foreign markup.
class TableHtmlCodec {
public:
    // One pass of appends; a line feed in a cell is written as "<br>", so multi-line cells
    // survive a re-read.
    static QString encode(const MailTableModel &model);
    // The first table's own rows (rows of tables nested in its cells stay inside their cell's
    // text); none when the HTML holds no table with cells, when its parse would build more than
    // an ordinary source of its length (interactiveParseBudget) or when the model, every row
    // filled up to the widest, would hold more than MailLayoutBounds::kMaxLayoutCells cells.
    static std::optional<MailTableModel> decode(const QString &html);
    // What a table embed may send: the value itself when it is this codec's own form or
    // already inside the edit sanitiser's safe subset, else the re-encoding of what `decode`
    // reads from it, else, for a table `decode` does not read, that subset, else nothing.
    static QString outgoing(const QString &tableHtml);

    // The rows of `table` that belong to it (not to a table nested in one of its cells) and hold
    // at least one cell, in document order: the rows `decode` reads and cell edits count.
    static QList<HtmlNode *> ownRows(const HtmlNode *table);
    // The "td" and "th" children of a row.
    static QList<HtmlNode *> cellsOf(const HtmlNode *row);

    // Plain text of a cell: "br" and block boundaries make lines, white space runs collapse.
    static QString cellText(const HtmlNode *cell);
    // The pixel width of a cell from its style, else its width attribute; none outside 1..10000.
    static std::optional<int> widthOf(const HtmlNode *cell);
};
