#pragma once

#include "features/attachment/codecs/csv.h"
#include "features/attachment/codecs/text_codec.h"
#include "features/attachment/viewers/ui/viewer_page.h"

#include <QAbstractTableModel>
#include <QFont>

#include <optional>

class QTableView;

// The rows of a CSV document under its first row as header; every row shows `columns` cells.
class CsvTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit CsvTableModel(CsvDocument document, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    const CsvDocument &document() const { return _document; }

private:
    CsvDocument _document;
    QList<QStringList> _body;
};

// A CSV attachment as a table: the first row as header, the body scrolling below, cells of a
// width between 140 and 240 (W / 2.5) cut at two lines, and a footer naming the delimiter and
// what was left out. A cell whose text needs more than two lines opens it whole when tapped.
class CsvViewerScreen : public ViewerPage {
    Q_OBJECT
public:
    explicit CsvViewerScreen(ViewerArgs args, QWidget *parent = nullptr);

    const std::optional<CsvDocument> &document() const { return _document; }
    const QString &failure() const { return _failure; }
    QTableView *table() const { return _table; }
    QStringList footerNotes() const { return _notes; }
    // The cell width at the view's current width.
    int cellWidth() const;
    // Whether the body cell is tappable (its text needs more than two lines).
    bool isTappable(const QModelIndex &index) const;
    // Opens the whole text of a tappable cell; false for one that fits.
    bool openCell(const QModelIndex &index);

    static int cellWidthFor(int availableWidth);

protected:
    void start() override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void showDocument();
    void layoutColumns();

    std::optional<CsvDocument> _document;
    std::optional<DecodedText> _decoded;
    QString _failure;
    QTableView *_table = nullptr;
    CsvTableModel *_model = nullptr;
    QStringList _notes;
};
