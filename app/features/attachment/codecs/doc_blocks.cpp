/*
 * Derives text and sizes from the office blocks: a run's diagnostic label, a paragraph's joined
 * text, a table's width and the marker run for content that is not shown.
 */
#include "features/attachment/codecs/doc_blocks.h"

#include <algorithm>
#include <limits>

QString DocRun::describe() const
{
    QString out = QStringLiteral("DocRun(%1 chars").arg(text.size());
    if (bold)
        out += QStringLiteral(" b");
    if (italic)
        out += QStringLiteral(" i");
    if (underline)
        out += QStringLiteral(" u");
    if (strike)
        out += QStringLiteral(" s");
    return out + u')';
}

QString DocParagraph::text() const
{
    QString out;
    for (const DocRun &r : runs)
        out += r.text;
    return out;
}

int DocTable::columns() const
{
    // Summed in 64 bits and capped on return, so adding spans cannot overflow an int; rows with
    // spans 2+1 and 1+1 give 3.
    qint64 widest = 0;
    for (const DocTableRow &row : rows) {
        qint64 sum = 0;
        for (const DocCell &c : row.cells)
            sum += c.span;
        widest = std::max(widest, sum);
    }
    return int(std::min<qint64>(widest, std::numeric_limits<int>::max()));
}

DocRun DocMarkers::run(const QString &label)
{
    DocRun r;
    r.text = label;
    r.italic = true;
    return r;
}
