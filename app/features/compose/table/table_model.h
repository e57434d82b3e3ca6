#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The editable form of a table block: an immutable, always rectangular grid of plain-text
// cells (a cell may hold line feeds), one width per column in CSS pixels (at least 1, default
// 120) and a header-row flag. Every edit returns a new model.
class MailTableModel {
public:
    static constexpr int kDefaultWidth = 120;

    // Rows are filled up at their end to the longest row; width i is widths[i] when given and
    // at least 1, else 120; extra widths are dropped.
    explicit MailTableModel(const QList<QStringList> &cells, const std::optional<QList<int>> &widths = std::nullopt,
                            bool hasHeaderRow = false);

    const QList<QStringList> &cells() const { return _cells; }
    const QList<int> &widths() const { return _widths; }
    bool hasHeaderRow() const { return _hasHeaderRow; }
    int rowCount() const { return int(_cells.size()); }
    int columnCount() const { return _cells.isEmpty() ? 0 : int(_cells.first().size()); }

    // Empty for a position outside the grid.
    QString cellAt(int row, int column) const;
    // The same model for a position outside the grid.
    MailTableModel withCell(int row, int column, const QString &text) const;
    MailTableModel copyWith(const std::optional<QList<QStringList>> &cells = std::nullopt,
                            const std::optional<bool> &hasHeaderRow = std::nullopt,
                            const std::optional<QList<int>> &widths = std::nullopt) const;
    // The index is clamped to 0..rowCount.
    MailTableModel insertRow(int index) const;
    // Unchanged with fewer than 2 rows or an index outside.
    MailTableModel removeRow(int index) const;
    // The index is clamped to 0..columnCount; the new column is 120 wide.
    MailTableModel insertColumn(int index) const;
    // Unchanged with 1 column or less or an index outside.
    MailTableModel removeColumn(int index) const;

    bool operator==(const MailTableModel &other) const = default;

private:
    bool inGrid(int row, int column) const;

    QList<QStringList> _cells;
    QList<int> _widths;
    bool _hasHeaderRow = false;
};
