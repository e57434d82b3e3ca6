/*
 * Shows a parsed workbook one sheet at a time. start() hands the parser to readDocument() and
 * stores the result; build() then makes the whole content anew from _workbook and _sheet: chips,
 * grid or placeholder, and footer. Choosing a chip goes through showSheet() to the same build(),
 * so no widget is updated in place. SheetModel reads straight from the stored workbook,
 * SheetCellDelegate paints its cells, and a click on a cell whose text was cut opens the full
 * text.
 */
#include "features/attachment/viewers/ui/xlsx_viewer_screen.h"

#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/text_styles.h"
#include "features/attachment/viewers/office_view_rules.h"
#include "features/attachment/viewers/ui/cell_text.h"
#include "features/attachment/viewers/ui/office_views.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// Also subtracted in isTappable(), so a change here moves the painted width and the tap test
// together.
constexpr int cellPadH = 8;
constexpr int cellPadV = 4;

QFont cellFont()
{
    return textStyleFont(TextStyle::bodySmall);
}

class SheetCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const ThemeData &theme = KitTheme::theme();
        painter->save();
        const QRect inner = option.rect.adjusted(cellPadH, cellPadV, -cellPadH, -cellPadV);
        // The model's value combines horizontal and vertical flags; the mask keeps the horizontal
        // part, and a result of 0 falls back to left below.
        const Qt::Alignment align = Qt::Alignment(index.data(Qt::TextAlignmentRole).toInt()) & Qt::AlignHorizontal_Mask;
        drawCellLines(painter, inner, index.data().toString(), cellFont(), theme.color(ColorRole::onSurface), 2,
                      align ? align : Qt::AlignLeft);
        // Each cell draws just its right and bottom edge, so neighbouring cells don't draw a
        // shared line twice.
        painter->setPen(QPen(theme.color(ColorRole::outlineVariant), 0.5));
        painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        painter->restore();
    }
};

} // namespace

// The sheet is borrowed, not copied: it has to outlive the model and stay at the same address. The
// screen passes an element of _workbook.
SheetModel::SheetModel(const Sheet *sheet, QObject *parent) : QAbstractTableModel(parent), _sheet(sheet) {}

int SheetModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent means a cell, and cells have no children in a flat table.
    return parent.isValid() ? 0 : int(_sheet->rows.size());
}

int SheetModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : _sheet->columnCount;
}

QVariant SheetModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    // The pointer is null where the sheet stores no cell; such a place reads as empty text and
    // aligns left.
    const SheetCell *cell = _sheet->rows.at(index.row()).at(index.column());
    if (role == Qt::DisplayRole)
        return cell ? cell->text : QString();
    // The condition is the whole of `cell && cell->numeric`, so the null check guards the read of
    // `numeric`. Vertical centring is added in both cases.
    if (role == Qt::TextAlignmentRole)
        return int((cell && cell->numeric ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    return {};
}

QVariant SheetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Only columns get a label; rows return nothing here.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return OfficeView::columnLabel(section);
}

XlsxViewerScreen::XlsxViewerScreen(ViewerArgs args, QWidget *parent) : OfficePage(std::move(args), parent)
{
    setObjectName(QStringLiteral("xlsx-viewer"));
}

void XlsxViewerScreen::start()
{
    readDocument<Workbook>(&XlsxCodec::parse, [this](Workbook workbook) {
        _workbook = std::move(workbook);
        // Keeps a chosen index that the loaded workbook has and falls back to the first sheet
        // otherwise.
        if (_sheet >= _workbook->sheets.size())
            _sheet = 0;
        build();
    });
}

void XlsxViewerScreen::showSheet(int index)
{
    // Before loading there is nothing to build, and the index is dropped, not remembered for
    // later.
    if (!_workbook)
        return;
    _sheet = index;
    // Rebuilding also matters when the chip of the current sheet is clicked: a checkable button
    // unchecks itself on a second click, and the new chips are checked from the index again.
    build();
}

void XlsxViewerScreen::build()
{
    const bool zh = chinese();
    const int shown = std::clamp(_sheet, 0, int(_workbook->sheets.size()) - 1);
    // A reference into _workbook, not a copy, because the grid's model keeps its address after
    // this method returns.
    const Sheet &sheet = _workbook->sheets[shown];
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The pointers belong to the previous content, which this build replaces.
    _chips.clear();
    if (_workbook->sheets.size() > 1) {
        auto *strip = new QScrollArea(box);
        strip->setObjectName(QStringLiteral("xlsx-sheet-bar"));
        strip->setFixedHeight(44);
        strip->setFrameShape(QFrame::NoFrame);
        strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Lets the row of chips fill a wide strip; when the chips need more room than that, the
        // strip scrolls sideways.
        strip->setWidgetResizable(true);
        auto *chips = new QWidget(strip);
        auto *row = new QHBoxLayout(chips);
        row->setContentsMargins(12, 6, 12, 6);
        row->setSpacing(8);
        for (int i = 0; i < _workbook->sheets.size(); ++i) {
            const QString name = _workbook->sheets[i].name;
            auto *chip = new QPushButton(chips);
            chip->setObjectName(QStringLiteral("xlsx-sheet-%1").arg(i));
            chip->setCheckable(true);
            chip->setChecked(i == shown);
            chip->setMaximumWidth(200);
            // The 24 is the 12 px padding on each side from the style sheet below, which leaves
            // 200 - 24 = 176 px for the name. The accessible name and the tooltip keep it uncut.
            chip->setText(chip->fontMetrics().elidedText(name, Qt::ElideRight, 200 - 24));
            chip->setAccessibleName(name);
            chip->setToolTip(name);
            // `i` is captured by value; a reference would dangle once the loop ends.
            connect(chip, &QPushButton::clicked, this, [this, i] { showSheet(i); });
            row->addWidget(chip);
            _chips.append(chip);
        }
        row->addStretch(1);
        // Set on the container, the style sheet covers all its chips. The colours are written into
        // it as text, so it is composed again from the theme each time the callback runs.
        KitTheme::watch(chips, [chips](const ThemeData &theme) {
            chips->setStyleSheet(QStringLiteral("QPushButton { border: 0.5px solid %1; border-radius: 8px; padding: 4px 12px; }"
                                                " QPushButton:checked { background: %2; color: %3; border-color: %2; }")
                                     .arg(cssColor(theme.color(ColorRole::outlineVariant)),
                                          cssColor(theme.color(ColorRole::secondaryContainer)),
                                          cssColor(theme.color(ColorRole::onSecondaryContainer))));
        });
        strip->setWidget(chips);
        column->addWidget(strip);
    }

    // Stays null in the two branches without a grid, so grid() never returns the one from the
    // previous sheet.
    _grid = nullptr;
    if (sheet.isEmpty()) {
        auto *empty = new QLabel(OfficeView::emptySheetText(zh), box);
        empty->setObjectName(QStringLiteral("xlsx-empty-sheet"));
        empty->setAlignment(Qt::AlignCenter);
        applyTextStyle(empty, TextStyle::bodyMedium);
        KitTheme::bindColor(empty, ColorRole::onSurfaceVariant);
        column->addWidget(empty, 1);
    } else if (sheet.columnCount == 0) {
        column->addStretch(1); // rows without a stored cell: a blank area
    } else {
        _grid = new QTableView(box);
        _grid->setObjectName(QStringLiteral("xlsx-grid"));
        _grid->setAccessibleName(sheet.name);
        // The grid is the parent of both model and delegate, so they go when it goes; the view
        // itself takes ownership of neither.
        _grid->setModel(new SheetModel(&sheet, _grid));
        _grid->setItemDelegate(new SheetCellDelegate(_grid));
        setUpCellGrid(_grid, rowHeight);
        QHeaderView *header = _grid->horizontalHeader();
        header->setDefaultSectionSize(cellWidth);
        header->setFixedHeight(headerHeight);
        header->setDefaultAlignment(Qt::AlignCenter);
        header->setHighlightSections(false);
        header->setFont(textStyleFont(TextStyle::labelSmall));
        KitTheme::watch(header, [header](const ThemeData &theme) {
            header->setStyleSheet(QStringLiteral("QHeaderView::section { background: %1; color: %2; border: none;"
                                                 " border-right: 0.5px solid %3; border-bottom: 0.5px solid %3; }")
                                      .arg(cssColor(theme.color(ColorRole::surfaceContainerHighest)),
                                           cssColor(theme.color(ColorRole::onSurfaceVariant)),
                                           cssColor(theme.color(ColorRole::outlineVariant))));
        });
        // The result of openCell() is ignored: a click on a cell that fits does nothing.
        connect(_grid, &QTableView::clicked, this, [this](const QModelIndex &index) { openCell(index); });
        column->addWidget(_grid, 1);
    }
    // Worked out per sheet, so the footer changes along with the grid.
    _notes = OfficeView::xlsxNotes(*_workbook, shown, zh);
    showAboveFooter(box, _notes);
}

bool XlsxViewerScreen::isTappable(const QModelIndex &index) const
{
    // Measures with the delegate's font, width and limit of two lines: 120 - 2 * 8 = 104 px of
    // text. If these drift apart, cut cells stop opening or complete ones start to.
    return index.isValid() && cellNeedsMoreLines(index.data().toString(), cellFont(), cellWidth - 2 * cellPadH, 2);
}

bool XlsxViewerScreen::openCell(const QModelIndex &index)
{
    if (!isTappable(index))
        return false;
    showCellText(this, index.data().toString(), chinese(), QStringLiteral("xlsx-cell"));
    return true;
}
