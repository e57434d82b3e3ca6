/*
 * Shows a CSV file as a scrolling table with a header row and a footer of notes. start() reads,
 * decodes and parses the file, keeps the results in _decoded and _document, and hands over to
 * showDocument(), which builds the model, the table and the footer from them. The model serves
 * plain strings and the delegate paints them, cut at two lines. Column widths follow the width of
 * the table's viewport and are set again whenever the page is resized. A click on a cell goes
 * through openCell(), which measures the text with the delegate's font and padding before opening
 * a dialog.
 */
#include "features/attachment/viewers/ui/csv_viewer_screen.h"

#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/text_styles.h"
#include "features/attachment/viewers/ui/cell_text.h"
#include "features/attachment/viewers/ui/viewer_footer.h"
#include "features/attachment/viewers/ui/viewer_message.h"
#include "features/attachment/viewers/viewer_file.h"

#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

namespace {
constexpr int csvRowHeight = 46;
constexpr int cellPadding = 8;

// Used both to paint a cell and to measure it in isTappable(); with two different fonts, a text
// could be cut without being offered in full.
QFont cellFont()
{
    return textStyleFont(TextStyle::bodySmall);
}

QFont headerFont()
{
    QFont font = textStyleFont(TextStyle::labelMedium);
    font.setWeight(QFont::DemiBold);
    return font;
}

// Paints body cells: two lines, padding, the grid's right and bottom border.
class CsvCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const ThemeData &theme = KitTheme::theme();
        // drawCellLines() leaves its own font and pen on the painter, so the state is saved here
        // and restored for the next cell.
        painter->save();
        const QRect inner = option.rect.adjusted(cellPadding, 4, -cellPadding, -4);
        drawCellLines(painter, inner, index.data().toString(), cellFont(), theme.color(ColorRole::onSurface), 2);
        painter->setPen(QPen(theme.color(ColorRole::outlineVariant), 0.5));
        // Each cell draws just these two edges; its left and top lines come from its neighbours,
        // so no shared edge is drawn twice.
        painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        painter->restore();
    }
};
} // namespace

// _body is taken from the member _document, which has to be initialised first because the
// parameter has been moved from. That holds as long as _document is declared before _body.
CsvTableModel::CsvTableModel(CsvDocument document, QObject *parent)
    : QAbstractTableModel(parent), _document(std::move(document)), _body(_document.body())
{
}

int CsvTableModel::rowCount(const QModelIndex &parent) const
{
    // A table has no child rows, so a valid parent yields zero here and in columnCount().
    return parent.isValid() ? 0 : int(_body.size());
}

int CsvTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : _document.columns;
}

QVariant CsvTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    if (role == Qt::ToolTipRole)
        return {};
    // value() returns an empty default when out of range, so a row with fewer fields than the
    // document has columns shows blank cells at its end.
    return _body.value(index.row()).value(index.column());
}

QVariant CsvTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return _document.header().value(section);
}

CsvViewerScreen::CsvViewerScreen(ViewerArgs args, QWidget *parent) : ViewerPage(std::move(args), Canvas::themed, parent)
{
    setObjectName(QStringLiteral("csv-viewer"));
}

int CsvViewerScreen::cellWidthFor(int availableWidth)
{
    // A width of 400 gives 160; 300 would give 120 and is raised to 140; 800 would give 320 and is
    // held at 240.
    return qBound(140, int(availableWidth / 2.5), 240);
}

int CsvViewerScreen::cellWidth() const
{
    // Until a table exists, as after a failed read or for an empty file, the width of the page
    // stands in for the viewport.
    return cellWidthFor(_table ? _table->viewport()->width() : width());
}

void CsvViewerScreen::start()
{
    const ViewerFileRead read = readViewerFile(path());
    if (!read.bytes) {
        _failure = read.failure;
        setContent(standardFailureView(_failure, chinese()));
        return;
    }
    // Both results have to be set before showDocument(), which dereferences them without checking.
    _decoded = decodeText(*read.bytes);
    _document = CsvCodec::parse(_decoded->text);
    showDocument();
}

void CsvViewerScreen::showDocument()
{
    const bool zh = chinese();
    if (_document->isEmpty()) {
        setContent(new ViewerMessage(QStringLiteral("table_chart"), zh ? QStringLiteral("（空文件）") : QStringLiteral("(empty file)")));
        return;
    }
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The model gets its own copy of the document. The box is the parent of model, table and
    // footer, so they go away together with it; setModel() and setItemDelegate() do not take
    // ownership.
    _model = new CsvTableModel(*_document, box);
    _table = new QTableView(box);
    _table->setObjectName(QStringLiteral("csv-table"));
    _table->setModel(_model);
    _table->setItemDelegate(new CsvCellDelegate(_table));
    setUpCellGrid(_table, csvRowHeight);
    QHeaderView *header = _table->horizontalHeader();
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setFixedHeight(csvRowHeight);
    header->setFont(headerFont());
    header->setHighlightSections(false);
    KitTheme::watch(header, [header](const ThemeData &theme) {
        header->setStyleSheet(QStringLiteral("QHeaderView::section { background: %1; color: %2; padding: 4px 8px;"
                                             " border: none; border-right: 0.5px solid %3; border-bottom: 0.5px solid %3; }")
                                  .arg(cssColor(theme.color(ColorRole::surfaceContainerHighest)),
                                       cssColor(theme.color(ColorRole::onSurface)),
                                       cssColor(theme.color(ColorRole::outlineVariant))));
    });
    connect(_table, &QTableView::clicked, this, [this](const QModelIndex &index) { openCell(index); });
    column->addWidget(_table, 1);
    _notes.clear();
    // Two separate limits can apply: this flag is about rows and columns, while
    // _decoded->truncated below is about the text before it was parsed. The delimiter note is
    // added in either case, so the footer has at least one entry.
    if (_document->truncated)
        _notes << (zh ? QStringLiteral("只显示前 5000 行、100 列") : QStringLiteral("Showing the first 5000 rows and 100 columns"));
    _notes << (zh ? QStringLiteral("分隔符：") : QStringLiteral("Delimiter: ")) + _document->delimiterLabel();
    if (_decoded->encoding == QLatin1String("utf-8-lossy"))
        _notes << ViewerNotes::unusualEncoding(zh, _decoded->encoding);
    if (_decoded->truncated)
        _notes << ViewerNotes::textCut(zh);
    column->addWidget(new ViewerFooter(_notes, nullptr, box));
    setContent(box);
    layoutColumns();
}

void CsvViewerScreen::layoutColumns()
{
    // A resize can arrive before the table is built, or when there is none because the file was
    // empty or unreadable.
    if (!_table || !_model)
        return;
    const int available = _table->viewport()->width();
    const int columns = _model->columnCount();
    // Also keeps the division below from dividing by zero.
    if (columns == 0)
        return;
    // At 1000 wide the cell width is 240. Three columns need 720, so each is widened to 333; ten
    // columns need 2400, keep 240 and scroll sideways.
    int width = cellWidthFor(available);
    // A narrow table fills the width.
    if (columns * width < available)
        width = available / columns;
    for (int i = 0; i < columns; ++i)
        _table->setColumnWidth(i, width);
}

void CsvViewerScreen::resizeEvent(QResizeEvent *event)
{
    ViewerPage::resizeEvent(event);
    layoutColumns();
}

bool CsvViewerScreen::isTappable(const QModelIndex &index) const
{
    // The padding comes off both sides: a cell 160 wide leaves 144 for the text.
    return index.isValid() && cellNeedsMoreLines(index.data().toString(), cellFont(), cellWidth() - 2 * cellPadding, 2);
}

bool CsvViewerScreen::openCell(const QModelIndex &index)
{
    if (!isTappable(index))
        return false;
    showCellText(this, index.data().toString(), chinese(), QStringLiteral("csv-cell"));
    return true;
}
