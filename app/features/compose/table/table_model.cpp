/*
 * Holds a table as padded rows of text with one width per column, and makes each edit by building
 * a changed copy. Row and column edits change copies of the lists and go through `copyWith` to the
 * constructor, which restores the rectangular shape and the widths; `withCell` changes a copy
 * directly, since one text cannot alter the shape.
 */
#include "features/compose/table/table_model.h"

#include <algorithm>

MailTableModel::MailTableModel(const QList<QStringList> &cells, const std::optional<QList<int>> &widths,
                               bool hasHeaderRow)
    : _hasHeaderRow(hasHeaderRow)
{
    qsizetype columns = 0;
    for (const auto &row : cells)
        columns = std::max(columns, row.size());
    _cells.reserve(cells.size());
    for (QStringList row : cells) {
        // `columnCount` looks at the first row only, so it holds for the grid just because every
        // row is padded here.
        while (row.size() < columns)
            row.append(QString());
        _cells.append(row);
    }
    _widths.reserve(columns);
    for (qsizetype i = 0; i < columns; ++i) {
        const bool given = widths && i < widths->size() && widths->at(i) >= 1;
        _widths.append(given ? widths->at(i) : kDefaultWidth);
    }
}

bool MailTableModel::inGrid(int row, int column) const
{
    return row >= 0 && column >= 0 && row < rowCount() && column < columnCount();
}

QString MailTableModel::cellAt(int row, int column) const
{
    return inGrid(row, column) ? _cells.at(row).at(column) : QString();
}

MailTableModel MailTableModel::withCell(int row, int column, const QString &text) const
{
    if (!inGrid(row, column))
        return *this;
    MailTableModel copy = *this;
    copy._cells[row][column] = text;
    return copy;
}

MailTableModel MailTableModel::copyWith(const std::optional<QList<QStringList>> &cells,
                                        const std::optional<bool> &hasHeaderRow,
                                        const std::optional<QList<int>> &widths) const
{
    return MailTableModel(cells.value_or(_cells), widths.value_or(_widths), hasHeaderRow.value_or(_hasHeaderRow));
}

MailTableModel MailTableModel::insertRow(int index) const
{
    QList<QStringList> rows = _cells;
    // The index is clamped: 9 in a table of 3 rows inserts at 3, the end.
    rows.insert(std::clamp(index, 0, rowCount()), QStringList(QList<QString>(columnCount())));
    return copyWith(rows);
}

MailTableModel MailTableModel::removeRow(int index) const
{
    // The last remaining row cannot be removed.
    if (rowCount() < 2 || index < 0 || index >= rowCount())
        return *this;
    QList<QStringList> rows = _cells;
    rows.removeAt(index);
    return copyWith(rows);
}

MailTableModel MailTableModel::insertColumn(int index) const
{
    const int at = std::clamp(index, 0, columnCount());
    QList<QStringList> rows = _cells;
    // Every row gets the new cell at the same place, so the texts stay under their columns.
    for (auto &row : rows)
        row.insert(at, QString());
    QList<int> widths = _widths;
    widths.insert(at, kDefaultWidth);
    return copyWith(rows, std::nullopt, widths);
}

MailTableModel MailTableModel::removeColumn(int index) const
{
    if (columnCount() <= 1 || index < 0 || index >= columnCount())
        return *this;
    QList<QStringList> rows = _cells;
    for (auto &row : rows)
        row.removeAt(index);
    QList<int> widths = _widths;
    widths.removeAt(index);
    // The shortened widths must go along; with the old list, the columns after the removed one
    // would take their left neighbour's width.
    return copyWith(rows, std::nullopt, widths);
}
