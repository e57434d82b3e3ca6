#pragma once

#include "features/attachment/codecs/xlsx_codec.h"
#include "features/attachment/viewers/ui/office_views.h"

#include <QAbstractTableModel>

#include <optional>

class QTableView;
class QAbstractButton;

// One sheet for the grid: its rows, `columnCount` columns lettered A, B, …; numbers right.
class SheetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit SheetModel(const Sheet *sheet, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    const Sheet *_sheet;
};

// An Excel attachment: one sheet at a time as a read-only grid of 120-wide cells cut at two
// lines (a longer cell opens its whole text), a bar of sheet chips when there is more than one
// sheet, and a footer of what the preview leaves out.
class XlsxViewerScreen : public OfficePage {
    Q_OBJECT
public:
    explicit XlsxViewerScreen(ViewerArgs args, QWidget *parent = nullptr);

    const std::optional<Workbook> &workbook() const { return _workbook; }
    int sheetIndex() const { return _sheet; }
    void showSheet(int index);
    // The grid of the shown sheet (null for an empty sheet or before loading).
    QTableView *grid() const { return _grid; }
    QList<QAbstractButton *> sheetChips() const { return _chips; }
    QStringList footerNotes() const { return _notes; }
    // Whether a cell's text needs more than two lines (it opens "Preview" when tapped).
    bool isTappable(const QModelIndex &index) const;
    bool openCell(const QModelIndex &index);

    static constexpr int cellWidth = 120;
    static constexpr int rowHeight = 46;
    static constexpr int headerHeight = 28;

protected:
    void start() override;

private:
    void build();

    std::optional<Workbook> _workbook;
    int _sheet = 0;
    QTableView *_grid = nullptr;
    QList<QAbstractButton *> _chips;
    QStringList _notes;
};
