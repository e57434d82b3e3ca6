/*
 * Shows a mail table inside the compose editor as a widget laid over its embed, and keeps the two
 * in step. The block paints its cells and lends one text field to the selected cell; typing goes
 * from the field through `editCell` and the callbacks to the builder's `writeBack`, which stores
 * the HTML in the document and hands new content to the block. Geometry comes from cached text
 * sizes and metrics, which must be reset when text, font or live cell change. The builder's `sync`
 * matches the document's tables to blocks, then sizes and places them.
 */
#include "features/compose/table/ui/table_block.h"

#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/kit_style_sheets.h"
#include "extension/ui/kit/kit_theme.h"
#include "features/compose/editor/delta_controller.h"
#include "features/compose/editor/ui/delta_text_edit.h"
#include "features/compose/table/table_html_codec.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QCoreApplication>
#include <QContextMenuEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>

#include <limits>

namespace {

constexpr int kCellPaddingX = 8;
constexpr int kCellPaddingY = 6;
constexpr int kGridMarginY = 8;
constexpr int kBarSpacing = 4;
// Both limits apply to a column's text area; `measureGrid` adds the padding and the border lines
// to it.
constexpr int kMinTextWidth = 40;
constexpr int kMaxTextWidth = 320;

// The numbers are counted from 0 here, unlike in the accessible names: the third cell of the first
// row ends in "0,2".
QString cellName(const char *prefix, int row, int column)
{
    return QString::fromLatin1(prefix) + QString::number(row) + QLatin1Char(',') + QString::number(column);
}

QString actionName(TableAction action)
{
    switch (action) {
    case TableAction::insertRowAbove: return QStringLiteral("table-row-above");
    case TableAction::insertRowBelow: return QStringLiteral("table-row-below");
    case TableAction::removeRow: return QStringLiteral("table-row-remove");
    case TableAction::insertColumnLeft: return QStringLiteral("table-column-left");
    case TableAction::insertColumnRight: return QStringLiteral("table-column-right");
    case TableAction::removeColumn: return QStringLiteral("table-column-remove");
    case TableAction::toggleHeader: return QStringLiteral("table-header");
    }
    return {};
}

// What the table format reads back from a cell written with `text` (blank runs joined,
// lines trimmed, empty edge lines dropped).
QString readBack(const QString &text)
{
    const auto model = TableHtmlCodec::decode(TableHtmlCodec::encode(MailTableModel({{text}})));
    return model ? model->cellAt(0, 0) : QString();
}

} // namespace

QAccessibleInterface *tableGridAccessible(const QString &, QObject *object);

// The painted grid: borders, cell backgrounds and the text of every cell but the live one.
// Clicks on a painted cell make it the live text field and go on to it.
class TableCellGrid : public QWidget {
public:
    explicit TableCellGrid(MailTableBlock *block) : _block(block)
    {
        // The static initialiser runs once per process, when the first grid is made, so the
        // factory is not installed again for each table.
        static const bool installed = [] {
            QAccessible::installFactory(tableGridAccessible);
            return true;
        }();
        Q_UNUSED(installed);
    }
    MailTableBlock *block() const { return _block; }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        _block->paintGrid(painter, event->rect());
    }
    void mousePressEvent(QMouseEvent *event) override { _block->gridMouseEvent(event); }
    void mouseMoveEvent(QMouseEvent *event) override { _block->gridMouseEvent(event); }
    void mouseReleaseEvent(QMouseEvent *event) override { _block->gridMouseEvent(event); }
    void mouseDoubleClickEvent(QMouseEvent *event) override { _block->gridMouseEvent(event); }
    void contextMenuEvent(QContextMenuEvent *event) override { _block->gridContextMenu(event); }

private:
    MailTableBlock *_block;
};

// Assistive technology sees the painted grid as a table whose children are its cells, named as
// the live field is ("表格单元格 row,column", counted from 1) and valued with their text; the
// live cell is the field itself.
class TableCellAccessible : public QAccessibleInterface {
public:
    TableCellAccessible(MailTableBlock *block, int row, int column) : _block(block), _row(row), _column(column) {}

    // Validity is worked out at each call from the block's present grid, so an interface kept for
    // a removed row turns invalid by itself.
    bool isValid() const override { return _block && !_block->cellRect(_row, _column).isEmpty(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return _block ? _block->window()->windowHandle() : nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override
    {
        return _block ? QAccessible::queryAccessibleInterface(_block->grid()) : nullptr;
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name)
            return QStringLiteral("表格单元格 %1,%2").arg(_row + 1).arg(_column + 1);
        if (kind == QAccessible::Value && _block)
            return _block->cellText(_row, _column);
        return {};
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        if (!_block)
            return {};
        // `cellRect` is in the grid's coordinates, while assistive technology expects screen
        // coordinates.
        const QRect box = _block->cellRect(_row, _column);
        return QRect(_block->grid()->mapToGlobal(box.topLeft()), box.size());
    }
    QAccessible::Role role() const override { return QAccessible::Cell; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.focusable = true;
        state.selectable = true;
        // `selectedCell` gives "row,column" counted from 0, or none, which never equals a text.
        state.selected = _block && _block->selectedCell() == QStringLiteral("%1,%2").arg(_row).arg(_column);
        state.readOnly = _block && _block->content().isCellReadOnly(_row, _column);
        state.invalid = !isValid();
        return state;
    }

private:
    // A guarded pointer, because a registered interface can still be asked after the block is
    // gone.
    QPointer<MailTableBlock> _block;
    int _row;
    int _column;
};

// Numbers the cells row by row and makes a cell's interface when it is first asked for. Interfaces
// of painted cells are kept by id in `_cells` and reused; the live cell is answered by its field
// instead.
class TableGridAccessible : public QAccessibleWidget {
public:
    TableGridAccessible(QWidget *grid, MailTableBlock *block)
        : QAccessibleWidget(grid, QAccessible::Table, QStringLiteral("表格")), _block(block)
    {
    }
    ~TableGridAccessible() override
    {
        // Registered interfaces belong to Qt's accessibility cache, so they are given back by id
        // here rather than deleted directly.
        for (const QAccessible::Id id : std::as_const(_cells))
            QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override
    {
        const MailTableModel &model = _block->content().model();
        return model.rowCount() * model.columnCount();
    }
    QAccessibleInterface *child(int index) const override
    {
        const int columns = _block->content().model().columnCount();
        if (index < 0 || index >= childCount() || columns == 0)
            return nullptr;
        const int row = index / columns;
        const int column = index % columns;
        // The live cell comes before the cache, because the same position may have been registered
        // as a painted cell before it was selected.
        if (TableCellEditor *field = _block->cellEditor(row, column))
            return QAccessible::queryAccessibleInterface(field);
        // Row in the upper 32 bits, column in the lower: row 1, column 2 gives 4294967298, so no
        // two positions share a key.
        const quint64 key = (quint64(quint32(row)) << 32) | quint32(column);
        if (const auto found = _cells.constFind(key); found != _cells.constEnd())
            return QAccessible::accessibleInterface(*found);
        auto *cell = new TableCellAccessible(_block, row, column);
        _cells.insert(key, QAccessible::registerAccessibleInterface(cell));
        return cell;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        for (int i = 0; i < childCount(); ++i) {
            // `child` returns the same interface for the same cell each time, which is what makes
            // this pointer comparison work; cells not asked for before are registered on the way.
            if (this->child(i) == child)
                return i;
        }
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        const QPoint point = _block->grid()->mapFromGlobal(QPoint(x, y));
        const int columns = _block->content().model().columnCount();
        // With no columns `childCount` is 0, so the division below is never reached.
        for (int i = 0; i < childCount(); ++i) {
            if (_block->cellRect(i / columns, i % columns).contains(point))
                return child(i);
        }
        return nullptr;
    }

private:
    MailTableBlock *_block;
    mutable QHash<quint64, QAccessible::Id> _cells;
};

QAccessibleInterface *tableGridAccessible(const QString &, QObject *object)
{
    // `dynamic_cast`, because the grid class declares no Q_OBJECT, which `qobject_cast` needs.
    // Null for other objects leaves them to other factories.
    if (auto *grid = dynamic_cast<TableCellGrid *>(object))
        return new TableGridAccessible(grid, grid->block());
    return nullptr;
}

TableCellEditor::TableCellEditor(const QString &text, bool bold, QWidget *parent) : QPlainTextEdit(parent)
{
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    // Without the margin the text would start lower and further right than the painted text it
    // replaces.
    document()->setDocumentMargin(0);
    setBold(bold);
    // Runs before the connection below, so the first text is not reported as an edit.
    replaceText(text, int(text.size()));
    _lastKnown = text;
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        // The cached size is dropped for every change, those made by code included; only the
        // report below is kept for the user's edits.
        _textSize.reset();
        if (_replacing)
            return;
        // Recorded before the signal, because its handler can bring the same text back to
        // `takeText`, which must recognise it as already shown.
        _lastKnown = toPlainText();
        emit edited(_lastKnown);
    });
}

void TableCellEditor::setBold(bool bold)
{
    QFont f = font();
    f.setPixelSize(14);
    f.setWeight(bold ? QFont::Bold : QFont::Normal);
    // An unchanged font is not set again, so the measured text size stays usable.
    if (f != font()) {
        setFont(f);
        _textSize.reset();
    }
}

// Takes the model's text unless the field already stands for it. After typing "a " the table
// format gives back "a"; `readBack` finds the two equal, and the field keeps the blank and the
// caret. Replacing the text there would swallow each blank as it is typed.
void TableCellEditor::takeText(const QString &text)
{
    const QString shown = toPlainText();
    if (text == _lastKnown || text == shown || readBack(shown) == text)
        return;
    replaceText(text, int(text.size()));
    _lastKnown = text;
}

void TableCellEditor::restoreText(const QString &text)
{
    // The caret is read before the text is replaced and held within the new text: at 4 with "abc"
    // restored, it goes to 3.
    replaceText(text, std::min(textCursor().position(), int(text.size())));
    _lastKnown = text;
}

void TableCellEditor::startOver(const QString &text)
{
    replaceText(text, int(text.size()));
    // The one field serves cell after cell; an undo must not bring the previous cell's text into
    // this one.
    document()->clearUndoRedoStacks();
    horizontalScrollBar()->setValue(0);
}

// Sets text and caret without emitting `edited`: `_replacing` silences the handler of
// `textChanged` meanwhile. `caret` must lie within 0 and the text's length.
void TableCellEditor::replaceText(const QString &text, int caret)
{
    _replacing = true;
    setPlainText(text);
    QTextCursor cursor = textCursor();
    cursor.setPosition(caret);
    setTextCursor(cursor);
    _replacing = false;
    _lastKnown = text;
}

QSize TableCellEditor::textSize() const
{
    // Measured on first use and kept until the text or the font changes.
    if (!_textSize)
        _textSize = textSizeFor(toPlainText(), font());
    return *_textSize;
}

// The widest line sets the width, the number of lines the height. Empty text still counts as one
// line, so an empty cell keeps its height; two lines with a spacing of 18 give 2 * 18 + 2 = 38.
// Painted cells and the live field are both measured here, so a cell does not jump when it is
// selected.
QSize TableCellEditor::textSizeFor(const QString &text, const QFont &font)
{
    const QFontMetrics metrics(font);
    int width = 0;
    int lines = 0;
    for (const QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        width = std::max(width, metrics.horizontalAdvance(line.toString()));
        ++lines;
    }
    // Room for the caret (a field draws it one pixel wide), so the field never scrolls its
    // text sideways.
    return {width + 1 + 8, lines * metrics.lineSpacing() + 2};
}

void TableCellEditor::keyPressEvent(QKeyEvent *event)
{
    // The keypad flag is ignored, so arrow keys that carry it still count as plain ones.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() == Qt::Key_Escape && modifiers == Qt::NoModifier) {
        emit leaveRequested();
        event->accept();
        return;
    }
    // The body editor keeps Tab for itself, so the usual focus chain stops there.
    if ((event->key() == Qt::Key_Tab && modifiers == Qt::NoModifier) || event->key() == Qt::Key_Backtab) {
        // True moves to the next cell, false to the previous one; the block decides what happens
        // at the ends.
        emit tabbed(event->key() == Qt::Key_Tab);
        event->accept();
        return;
    }
    // Arrows go on into the neighbouring cell where the caret cannot move any further.
    if (modifiers == Qt::NoModifier && !textCursor().hasSelection()) {
        // `step` is 0 to 3 for Left, Right, Up and Down and indexes the two tables below; -1
        // stands for any other key and matches none of the edge tests.
        const QTextCursor cursor = textCursor();
        const int step = event->key() == Qt::Key_Left    ? 0
                         : event->key() == Qt::Key_Right ? 1
                         : event->key() == Qt::Key_Up    ? 2
                         : event->key() == Qt::Key_Down  ? 3
                                                         : -1;
        // Left and Right need the very start or end of the text, while Up and Down leave from
        // anywhere in the first or last line.
        const bool atEdge = (step == 0 && cursor.atStart()) || (step == 1 && cursor.atEnd())
                            || (step == 2 && cursor.blockNumber() == 0)
                            || (step == 3 && cursor.blockNumber() == document()->blockCount() - 1);
        if (atEdge) {
            static constexpr int rows[] = {0, 0, -1, 1};
            static constexpr int columns[] = {-1, 1, 0, 0};
            // Sent as a row step and a column step: Left gives (0, -1), Down gives (1, 0).
            emit crossed(rows[step], columns[step]);
            event->accept();
            return;
        }
    }
    QPlainTextEdit::keyPressEvent(event);
}

void TableCellEditor::mousePressEvent(QMouseEvent *event)
{
    // Sent before the base class places the caret.
    emit tapped();
    QPlainTextEdit::mousePressEvent(event);
}

void TableCellEditor::focusInEvent(QFocusEvent *event)
{
    // Focus that returns with the window or after a popup closes is not a new choice of this
    // field, so it is not reported.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        emit tapped();
    QPlainTextEdit::focusInEvent(event);
}

MailTableBlock::MailTableBlock(TableBlockContent content, TableBlockCallbacks callbacks, QWidget *parent)
    : QWidget(parent), _content(std::move(content)), _callbacks(std::move(callbacks))
{
    setObjectName(QStringLiteral("table-block"));
    // Any border or padding would shift the field's text away from where the painted text stood.
    setStyleSheet(QStringLiteral("TableCellEditor, TableCellEditor:focus { border: none; padding: 0; background: transparent; }"));

    _bar = new QWidget(this);
    _bar->setObjectName(QStringLiteral("table-actions"));
    for (TableAction action : TableBlockContent::actions()) {
        // Made without a label; `refreshBar` fills in text and state from the content.
        QPushButton *button = makeButton(ButtonVariant::text, QString(), {}, _bar);
        button->setObjectName(actionName(action));
        QFont f = button->font();
        f.setPixelSize(12);
        button->setFont(f);
        button->setMinimumHeight(32);
        setButtonStyleSheet(button, QStringLiteral("padding: 0 8px;"));
        // A click on an action must not take the focus out of the cell being edited.
        button->setFocusPolicy(Qt::NoFocus);
        connect(button, &QPushButton::clicked, this, [this, action] { runAction(action); });
        _actions.append({action, button});
    }

    _scroll = new QScrollArea(this);
    _scroll->setProperty("kitTransparent", true);
    _scroll->setFrameShape(QFrame::NoFrame);
    // The block is as high as its grid, so only the width can need scrolling.
    _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The grid keeps the size that `placeChildren` gives it, also when that is wider than the
    // view.
    _scroll->setWidgetResizable(false);
    _scroll->setFocusPolicy(Qt::NoFocus);
    _grid = new TableCellGrid(this);
    _grid->setObjectName(QStringLiteral("table-grid"));
    _grid->setAccessibleName(QStringLiteral("表格"));
    _scroll->setWidget(_grid);

    KitTheme::watch(this, [this](const ThemeData &) {
        update();
        _grid->update();
    });
    // The field waits hidden until a cell is chosen; the painted cells take its text colour.
    ensureEditor()->hide();
    // The order matters: `refreshBar` places the children and so measures the grid, which needs
    // the texts measured here and reads `_editor` without a null check.
    remeasure(std::nullopt);
    refreshBar();
}

MailTableBlock::~MailTableBlock() = default;

// Takes over a new table while the selection keeps its row and column numbers. The text sizes are
// renewed first, then the live field, then the bar, whose refresh places the children and reports
// a possible change of size.
void MailTableBlock::setContent(TableBlockContent content)
{
    const MailTableModel previous = _content.model();
    // A copy, not a reference: `remeasure` resets the cached metrics before they are compared.
    const GridMetrics before = gridMetrics();
    _content = std::move(content);
    const QList<std::pair<int, int>> changed = remeasure(previous);
    refreshLiveCell();
    // While the grid keeps its lines, only the cells whose text changed are painted again.
    const GridMetrics &after = gridMetrics();
    // From 64 changed cells on, a single full update replaces the separate ones.
    if (after.columnWidths == before.columnWidths && after.rowHeights == before.rowHeights && changed.size() < 64) {
        for (const auto &[row, column] : changed)
            _grid->update(cellRect(row, column));
    } else {
        _grid->update();
    }
    refreshBar();
}

// Hands out the content that `cellEdited` had prepared for exactly this HTML, once; for any other
// HTML the table is read afresh.
TableBlockContent MailTableBlock::contentFor(const QString &html)
{
    if (_pending && _pending->html() == html)
        return *std::exchange(_pending, std::nullopt);
    return TableBlockContent(html);
}

std::optional<QString> MailTableBlock::selectedCell() const
{
    if (!_selected)
        return std::nullopt;
    return QString::number(_selected->first) + QLatin1Char(',') + QString::number(_selected->second);
}

// Moves the single text field to another cell. A position outside the grid is recorded too;
// `refreshLiveCell` then hides the field.
void MailTableBlock::selectCell(int row, int column)
{
    // Selecting the same cell again leaves its text, caret and undo history alone.
    if (_selected == std::make_pair(row, column))
        return;
    _selected = {row, column};
    if (hasCell(row, column)) {
        TableCellEditor *editor = ensureEditor();
        editor->setObjectName(cellName("table-cell-content-", row, column));
        editor->setAccessibleName(QStringLiteral("表格单元格 %1,%2").arg(row + 1).arg(column + 1));
        editor->setBold(isBold(row));
        editor->setReadOnly(_content.isCellReadOnly(row, column));
        // `startOver` and not `takeText`: the field still shows the former cell's text, which
        // `takeText` would keep whenever it reads back the same.
        editor->startOver(_content.model().cellAt(row, column));
    }
    refreshLiveCell();
    // Both the cell left and the cell chosen change their look, so the whole grid is painted
    // again.
    _grid->update();
    refreshBar();
}

TableCellEditor *MailTableBlock::openCell(int row, int column)
{
    // Outside the grid the selection stays as it was, which lets callers try a neighbouring
    // position and stop on null.
    if (!hasCell(row, column))
        return nullptr;
    selectCell(row, column);
    return cellEditor(row, column);
}

TableCellEditor *MailTableBlock::cellEditor(int row, int column) const
{
    // `isHidden` is true only when the field itself was hidden, so a field in a block that is not
    // on screen yet is still found.
    if (!_editor || _editor->isHidden() || _selected != std::make_pair(row, column) || !hasCell(row, column))
        return nullptr;
    return _editor;
}

QPushButton *MailTableBlock::actionButton(TableAction action) const
{
    for (const auto &[a, button] : _actions) {
        if (a == action)
            return button;
    }
    return nullptr;
}

QWidget *MailTableBlock::grid() const
{
    return _grid;
}

QRect MailTableBlock::cellRect(int row, int column) const
{
    const GridMetrics &grid = gridMetrics();
    if (row < 0 || row >= grid.rowHeights.size() || column < 0 || column >= grid.columnWidths.size())
        return {};
    return {grid.columnLefts.at(column), grid.rowTops.at(row), grid.columnWidths.at(column), grid.rowHeights.at(row)};
}

QString MailTableBlock::cellText(int row, int column) const
{
    // The field goes first, since its text may hold more than the model, such as a blank still
    // being typed.
    if (TableCellEditor *editor = cellEditor(row, column))
        return editor->toPlainText();
    return hasCell(row, column) ? _content.model().cellAt(row, column) : QString();
}

bool MailTableBlock::hasCell(int row, int column) const
{
    const MailTableModel &model = _content.model();
    return row >= 0 && row < model.rowCount() && column >= 0 && column < model.columnCount();
}

bool MailTableBlock::isBold(int row) const
{
    return _content.model().hasHeaderRow() && row == 0;
}

// Must agree with `TableCellEditor::setBold` in size and weight; otherwise a text would change its
// look and measured size when its cell goes live.
QFont MailTableBlock::cellFont(bool bold) const
{
    QFont f = _grid->font();
    f.setPixelSize(14);
    f.setWeight(bold ? QFont::Bold : QFont::Normal);
    return f;
}

TableCellEditor *MailTableBlock::ensureEditor()
{
    if (_editor)
        return _editor;
    // As a child of the grid, the field uses the grid's coordinates and scrolls along with the
    // painted cells.
    _editor = new TableCellEditor(QString(), false, _grid);
    connect(_editor, &TableCellEditor::edited, this, &MailTableBlock::cellEdited);
    connect(_editor, &TableCellEditor::leaveRequested, this, &MailTableBlock::leaveRequested);
    connect(_editor, &TableCellEditor::tabbed, this, &MailTableBlock::moveFocus);
    connect(_editor, &TableCellEditor::crossed, this, &MailTableBlock::moveAcross);
    return _editor;
}

// Measures the texts and returns the cells it measured anew. A cell is compared with the one at
// the same position in `previous`, so after a row is inserted the rows below it are compared with
// their former neighbours. Without `previous` every cell is measured.
QList<std::pair<int, int>> MailTableBlock::remeasure(const std::optional<MailTableModel> &previous)
{
    QList<std::pair<int, int>> changed;
    const MailTableModel &model = _content.model();
    const QFont regular = cellFont(false);
    const QFont bold = cellFont(true);
    QList<QList<QSize>> sizes;
    sizes.reserve(model.rowCount());
    for (int r = 0; r < model.rowCount(); ++r) {
        QList<QSize> row;
        row.reserve(model.columnCount());
        // A row that turned into a header or back must be measured again even with the same text,
        // since bold is wider.
        const bool sameWeight = previous && r < previous->rowCount() && isBold(r) == (previous->hasHeaderRow() && r == 0);
        for (int c = 0; c < model.columnCount(); ++c) {
            const QString &text = model.cellAt(r, c);
            // `_textSizes` is checked too, as it is empty before the first pass and after a font
            // change.
            if (sameWeight && c < previous->columnCount() && r < _textSizes.size() && c < _textSizes.at(r).size()
                && previous->cellAt(r, c) == text)
                row.append(_textSizes.at(r).at(c));
            else {
                row.append(TableCellEditor::textSizeFor(text, isBold(r) ? bold : regular));
                changed.append({r, c});
            }
        }
        sizes.append(row);
    }
    _textSizes = std::move(sizes);
    // The metrics are built from these sizes and would be stale now.
    _metrics.reset();
    return changed;
}

void MailTableBlock::refreshLiveCell()
{
    if (!_editor)
        return;
    if (!_selected || !hasCell(_selected->first, _selected->second)) {
        // The chosen cell is gone (its row or column was removed): no field stands anywhere.
        const bool hadFocus = _editor->hasFocus();
        // The focus was read before this line, because hiding the field takes it away.
        _editor->hide();
        _editor->setObjectName(QString());
        if (hadFocus)
            emit leaveRequested();
        return;
    }
    const auto [row, column] = *_selected;
    _editor->setObjectName(cellName("table-cell-content-", row, column));
    _editor->setAccessibleName(QStringLiteral("表格单元格 %1,%2").arg(row + 1).arg(column + 1));
    _editor->setBold(isBold(row));
    _editor->setReadOnly(_content.isCellReadOnly(row, column));
    // `takeText` keeps caret and typed blanks when this content is only the echo of the field's
    // own edit.
    _editor->takeText(_content.model().cellAt(row, column));
    // The live cell is measured from the field, whose text or weight may just have changed.
    _metrics.reset();
    placeChildren();
    // Shown only after it has been placed, so it does not appear at its former cell first.
    _editor->show();
}

// Walks the cells in reading order. With 3 columns, forward from (0, 2) gives 0 * 3 + 2 + 1 = 3,
// which is row 1, column 0. Before the first cell or after the last the table is left.
void MailTableBlock::moveFocus(bool forward)
{
    if (!_selected)
        return;
    const int columns = _content.model().columnCount();
    const int next = _selected->first * columns + _selected->second + (forward ? 1 : -1);
    if (next < 0 || next >= _content.model().rowCount() * columns) {
        emit leaveRequested();
        return;
    }
    if (TableCellEditor *editor = openCell(next / columns, next % columns)) {
        editor->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        _scroll->ensureWidgetVisible(editor, 0, 0);
    }
}

// Unlike `moveFocus`, this stays in the table: when no cell lies in that direction, `openCell`
// gives null and nothing changes. Up and Down keep the column. With 3 columns, Left from (1, 0)
// gives 2, which is row 0, column 2.
void MailTableBlock::moveAcross(int rowStep, int columnStep)
{
    if (!_selected)
        return;
    const int columns = _content.model().columnCount();
    int row = _selected->first + rowStep;
    int column = _selected->second;
    if (columnStep != 0) {
        // Left and right run on through the rows, as the text does.
        const int next = _selected->first * columns + _selected->second + columnStep;
        row = columns > 0 ? next / columns : -1;
        column = columns > 0 ? next % columns : -1;
        // -1 / 3 is 0 in C++, which would look like a valid row, so the row is set outside by
        // hand.
        if (next < 0)
            row = -1;
    }
    TableCellEditor *editor = openCell(row, column);
    if (!editor)
        return;
    // `startOver` leaves the caret at the end, which suits coming from the right; coming from the
    // left, the text continues at its start.
    if (columnStep > 0) {
        QTextCursor cursor = editor->textCursor();
        cursor.movePosition(QTextCursor::Start);
        editor->setTextCursor(cursor);
    }
    editor->setFocus(Qt::OtherFocusReason);
    _scroll->ensureWidgetVisible(editor, 0, 0);
}

// Brings the labels and enabled states in line with the content and places everything again. The
// signal goes out last, since showing or hiding the bar changes the block's height.
void MailTableBlock::refreshBar()
{
    for (const auto &[action, button] : _actions) {
        button->setText(_content.actionLabel(action));
        button->setAccessibleName(button->text());
        button->setEnabled(_content.isActionEnabled(action));
    }
    _bar->setVisible(_selected.has_value());
    placeChildren();
    emit sizeMayHaveChanged();
}

// The reference is good only until `_metrics` is reset and filled again, so a caller that changes
// content in between needs a copy.
const MailTableBlock::GridMetrics &MailTableBlock::gridMetrics() const
{
    if (!_metrics)
        _metrics = measureGrid();
    return *_metrics;
}

// Works out widths, heights and positions of all cells in one pass over the text sizes, then in
// one pass over the columns and one over the rows.
MailTableBlock::GridMetrics MailTableBlock::measureGrid() const
{
    GridMetrics metrics;
    const int columns = _content.model().columnCount();
    // The live cell is measured from what its field shows (a blank being typed included).
    const bool hasLive = !_editor->isHidden() && _selected && hasCell(_selected->first, _selected->second);
    // -1 matches no position, so without a live cell every size comes from `_textSizes`.
    const int liveRow = hasLive ? _selected->first : -1;
    const int liveColumn = hasLive ? _selected->second : -1;
    metrics.columnWidths = QList<int>(columns, kMinTextWidth);
    metrics.rowHeights.reserve(_textSizes.size());
    for (int r = 0; r < _textSizes.size(); ++r) {
        int height = 0;
        for (int c = 0; c < _textSizes.at(r).size() && c < columns; ++c) {
            const QSize text = r == liveRow && c == liveColumn ? _editor->textSize() : _textSizes.at(r).at(c);
            // The present width is the lower bound, so a column only grows: from 40, texts of 90
            // and 60 leave it at 90, and one of 500 takes it to 320. The lower bound never passes
            // the upper one.
            metrics.columnWidths[c] = std::clamp(text.width(), metrics.columnWidths.at(c), kMaxTextWidth);
            height = std::max(height, text.height());
        }
        metrics.rowHeights.append(height + 2 * kCellPaddingY);
    }
    // Starts at 1 for the outer border. Two columns with 40 of text are 56 wide each: their lefts
    // are 1 and 58, and the grid is 115 wide.
    int width = 1;
    metrics.columnLefts.reserve(columns);
    for (int &column : metrics.columnWidths) {
        column += 2 * kCellPaddingX;
        metrics.columnLefts.append(width);
        width += column + 1;
    }
    int height = 1;
    metrics.rowTops.reserve(metrics.rowHeights.size());
    for (int row : std::as_const(metrics.rowHeights)) {
        metrics.rowTops.append(height);
        height += row + 1;
    }
    metrics.size = {width, height};
    return metrics;
}

// Lays the buttons out in lines and returns the height used. Measuring and placing share this
// loop, so the height promised by `sizeFor` is the one `placeChildren` uses. Three buttons of 60
// by 32 in a width of 130 put two on the first line and the third at y 36, which makes 68.
int MailTableBlock::barHeight(int width, bool place) const
{
    int x = 0;
    int y = 0;
    int line = 0;
    for (const auto &[action, button] : _actions) {
        const QSize size = button->sizeHint().expandedTo(QSize(0, 32));
        // A button wider than the bar stays first on its line, so no empty line comes before it.
        if (x > 0 && x + size.width() > width) {
            x = 0;
            y += line + kBarSpacing;
            line = 0;
        }
        if (place)
            button->setGeometry(QRect(QPoint(x, y), size));
        x += size.width() + kBarSpacing;
        line = std::max(line, size.height());
    }
    return y + line;
}

// Adds up the same parts that `placeChildren` lays out: bar, margins, grid and, when the grid is
// too wide, the scroll bar. A change in one of the two methods needs the same change in the other.
QSize MailTableBlock::sizeFor(int width) const
{
    const GridMetrics &grid = gridMetrics();
    int height = _selected ? barHeight(width, false) + kBarSpacing : 0;
    height += kGridMarginY + grid.size.height() + kGridMarginY;
    if (grid.size.width() > width)
        height += style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, _scroll);
    return {width, height};
}

void MailTableBlock::placeChildren()
{
    int y = 0;
    if (_selected) {
        const int bar = barHeight(width(), true);
        _bar->setGeometry(0, 0, width(), bar);
        y = bar + kBarSpacing;
    }
    y += kGridMarginY;
    const GridMetrics &grid = gridMetrics();
    _grid->setFixedSize(grid.size);
    placeEditor();
    const int scrollBar = grid.size.width() > width() ? style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, _scroll) : 0;
    // The scroll bar gets room of its own below the grid; otherwise it would cover the last row.
    _scroll->setGeometry(0, y, width(), grid.size.height() + scrollBar);
}

void MailTableBlock::placeEditor()
{
    if (!_editor || !_selected || !hasCell(_selected->first, _selected->second))
        return;
    const QRect box = cellRect(_selected->first, _selected->second);
    // The field covers only the text area, so the cell's painted padding stays visible around it.
    _editor->setGeometry(box.adjusted(kCellPaddingX, kCellPaddingY, -kCellPaddingX, -kCellPaddingY));
}

void MailTableBlock::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The width decides how the bar wraps and whether a horizontal scroll bar is needed.
    placeChildren();
}

void MailTableBlock::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // Sizes measured with the old font must not be reused, so they go before everything is
        // measured again.
        _textSizes.clear();
        remeasure(std::nullopt);
        placeChildren();
        emit sizeMayHaveChanged();
    }
}

void MailTableBlock::paintGrid(QPainter &painter, const QRect &exposed) const
{
    const ThemeData &theme = KitTheme::theme();
    const QColor base = _grid->palette().color(QPalette::Base);
    // The grid's background shows between the cells as their borders, in the divider colour.
    painter.fillRect(exposed, base);
    // The divider colour is laid over the base with its opacity, so the base has to be painted
    // first.
    painter.fillRect(exposed, withOpacity(theme.color(ColorRole::outlineVariant), theme.components().dividerOpacity));

    const GridMetrics &grid = gridMetrics();
    if (grid.rowTops.isEmpty() || grid.columnLefts.isEmpty())
        return;
    // Only the rows in the exposed part: a long table costs what its visible rows cost.
    const auto firstRow = std::upper_bound(grid.rowTops.begin(), grid.rowTops.end(), exposed.top());
    // `upper_bound` finds the first row that starts below the exposed top, and the row before it
    // is where painting starts: with tops 1, 52 and 103 and an exposed top of 60 that is row 1.
    // Above the first row the result is held at 0.
    const int first = std::max(0, int(firstRow - grid.rowTops.begin()) - 1);
    const QColor chosen = withOpacity(theme.color(ColorRole::primaryContainer), 0.35);
    // The field may never have been shown; polishing applies its style before its text colour is
    // read.
    _editor->ensurePolished();
    const QColor text = _editor->palette().color(QPalette::Text);
    const QFont regular = cellFont(false);
    const QFont bold = cellFont(true);
    painter.setPen(text);
    for (int r = first; r < grid.rowTops.size() && grid.rowTops.at(r) <= exposed.bottom(); ++r) {
        for (int c = 0; c < grid.columnLefts.size(); ++c) {
            const QRect box(grid.columnLefts.at(c), grid.rowTops.at(r), grid.columnWidths.at(c), grid.rowHeights.at(r));
            if (!box.intersects(exposed))
                continue;
            painter.fillRect(box, base);
            const bool selected = _selected == std::make_pair(r, c);
            if (selected)
                painter.fillRect(box, chosen);
            // The live field draws its own text over this cell.
            if (selected && !_editor->isHidden())
                continue;
            const QString &cell = _content.model().cellAt(r, c);
            if (cell.isEmpty())
                continue;
            // Laid out as the field lays out its lines: no wrapping, leading included, from
            // the top left of the text area.
            const QRect area = box.adjusted(kCellPaddingX, kCellPaddingY, -kCellPaddingX, -kCellPaddingY);
            painter.save();
            // A column stops at 320, so longer text is cut at the text area; the restore below
            // lifts the clip for the next cell.
            painter.setClipRect(area, Qt::IntersectClip);
            qreal y = 0;
            for (const QStringView line : QStringView(cell).split(QLatin1Char('\n'))) {
                QTextLayout layout(line.toString(), isBold(r) ? bold : regular);
                QTextOption option;
                option.setWrapMode(QTextOption::NoWrap);
                layout.setTextOption(option);
                layout.beginLayout();
                QTextLine textLine = layout.createLine();
                if (textLine.isValid()) {
                    textLine.setLeadingIncluded(true);
                    // 8388607 after the integer division, far wider than a column, so the line's
                    // width does not limit the text.
                    textLine.setLineWidth(std::numeric_limits<int>::max() / 256);
                    textLine.setPosition(QPointF(0, y));
                }
                layout.endLayout();
                layout.draw(&painter, area.topLeft());
                // Each line moves the next one down by its own height, so a line feed in the cell
                // starts a new painted line.
                y += textLine.isValid() ? textLine.height() : 0;
            }
            painter.restore();
        }
    }
}

// Takes the last row and column that start at or before the point: with row tops 1 and 52, y 51
// gives row 0 and y 52 gives row 1. Points beyond an edge give the nearest outer cell, so none is
// returned only for an empty grid.
std::optional<std::pair<int, int>> MailTableBlock::cellAt(const QPoint &point) const
{
    const GridMetrics &grid = gridMetrics();
    if (grid.rowTops.isEmpty() || grid.columnLefts.isEmpty())
        return std::nullopt;
    // A border belongs to the cell after it; the outer ones to the cells along them.
    const auto row = std::upper_bound(grid.rowTops.begin(), grid.rowTops.end(), point.y());
    const auto column = std::upper_bound(grid.columnLefts.begin(), grid.columnLefts.end(), point.x());
    return std::make_pair(std::max(0, int(row - grid.rowTops.begin()) - 1),
                          std::max(0, int(column - grid.columnLefts.begin()) - 1));
}

// A press opens the cell under it and is sent on to the field. The grid took that press, so Qt
// keeps delivering the drag and the release to the grid, and they are sent on as well until no
// button is down.
void MailTableBlock::gridMouseEvent(QMouseEvent *event)
{
    const auto forward = [&] {
        QWidget *target = _editor->viewport();
        // The field's viewport has its own origin, so only the local position is mapped; scene and
        // global positions stay as they are.
        const QPointF local = target->mapFrom(_grid, event->position());
        QMouseEvent copy(event->type(), local, event->scenePosition(), event->globalPosition(), event->button(),
                         event->buttons(), event->modifiers(), event->pointingDevice());
        QCoreApplication::sendEvent(target, &copy);
        event->setAccepted(copy.isAccepted());
    };
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
        const auto cell = cellAt(event->position().toPoint());
        TableCellEditor *editor = cell ? openCell(cell->first, cell->second) : nullptr;
        if (!editor) {
            event->ignore();
            return;
        }
        // The press goes on to the field, so the caret lands where the click was and a drag
        // selects from there.
        editor->setFocus(Qt::MouseFocusReason);
        _forwardingMouse = true;
        forward();
        return;
    }
    // Moves and releases that did not begin with a forwarded press are not the field's business.
    if (!_forwardingMouse || !_editor) {
        event->ignore();
        return;
    }
    forward();
    // On a release `buttons` no longer holds the released one, so forwarding goes on while another
    // button is still down.
    if (event->type() == QEvent::MouseButtonRelease && event->buttons() == Qt::NoButton)
        _forwardingMouse = false;
}

void MailTableBlock::gridContextMenu(QContextMenuEvent *event)
{
    const auto cell = cellAt(event->pos());
    // The cell is opened first, so that the menu belongs to the text field and not to the painted
    // grid.
    TableCellEditor *editor = cell ? openCell(cell->first, cell->second) : nullptr;
    if (!editor) {
        event->ignore();
        return;
    }
    editor->setFocus(Qt::MouseFocusReason);
    QContextMenuEvent copy(event->reason(), editor->viewport()->mapFrom(_grid, event->pos()), event->globalPos(),
                           event->modifiers());
    QCoreApplication::sendEvent(editor->viewport(), &copy);
}

// Runs for each change the user makes in the field. The edit goes out through the callbacks, which
// may call `setContent` before `editCell` returns.
void MailTableBlock::cellEdited(const QString &text)
{
    if (!_selected)
        return;
    const auto [row, column] = *_selected;
    // The callbacks hand a new content back while this runs: work on a copy.
    const TableBlockContent content = _content;
    const auto result = content.editCell(row, column, text, _callbacks, &_pending);
    // Content that `contentFor` did not pick up belongs to this edit only and must not answer a
    // later one.
    _pending.reset();
    // Only a refusal puts the old text back; for an unchanged result the field keeps what was
    // typed, since the text may differ just in blanks.
    if (result == TableBlockContent::CellEditResult::refused) {
        if (TableCellEditor *editor = cellEditor(row, column))
            editor->restoreText(content.model().cellAt(row, column));
    }
    // Done for every result, because even a blank that the model does not keep can widen the
    // column.
    _metrics.reset();
    placeChildren();
    emit sizeMayHaveChanged();
}

void MailTableBlock::runAction(TableAction action)
{
    if (!_selected)
        return;
    // A copy, because the callback can replace `_content` while this runs. `_selected` is not
    // moved and afterwards names whatever cell stands at that position.
    const TableBlockContent content = _content;
    if (const auto next = content.applyAction(action, _selected->first, _selected->second); next && _callbacks.onModelChanged)
        _callbacks.onModelChanged(*next);
}

MailTableEmbedBuilder::MailTableEmbedBuilder(DeltaTextEdit *editor) : _editor(editor)
{
    _syncTimer = new QTimer(this);
    _syncTimer->setSingleShot(true);
    // An interval of 0 runs `sync` once control is back in the event loop, so a burst of document
    // signals costs one pass.
    _syncTimer->setInterval(0);
    connect(_syncTimer, &QTimer::timeout, this, &MailTableEmbedBuilder::sync);
    if (DeltaController *controller = editor->controller()) {
        connect(controller, &DeltaController::contentChanged, this, &MailTableEmbedBuilder::scheduleSync);
        // The view is left on an empty document: its blocks go.
        connect(controller, &QObject::destroyed, this, &MailTableEmbedBuilder::scheduleSync);
    }
    QAbstractTextDocumentLayout *layout = editor->document()->documentLayout();
    connect(layout, &QAbstractTextDocumentLayout::documentSizeChanged, this, &MailTableEmbedBuilder::scheduleSync);
    connect(layout, &QAbstractTextDocumentLayout::update, this, &MailTableEmbedBuilder::scheduleSync);
    // Scrolling calls `sync` directly, without the timer, so the blocks move together with the
    // text.
    connect(editor->verticalScrollBar(), &QScrollBar::valueChanged, this, &MailTableEmbedBuilder::sync);
    connect(editor->horizontalScrollBar(), &QScrollBar::valueChanged, this, &MailTableEmbedBuilder::sync);
    _viewportObject = editor->viewport();
    _editorObject = editor;
    editor->viewport()->installEventFilter(this);
    editor->installEventFilter(this);
    scheduleSync();
}

MailTableEmbedBuilder::~MailTableEmbedBuilder()
{
    // The blocks are children of the view, not of this builder, and their callbacks capture it, so
    // they must go first. Blocks already destroyed are null here, and deleting null does nothing.
    for (const Hosted &hosted : std::as_const(_hosted))
        delete hosted.block.data();
}

bool MailTableEmbedBuilder::eventFilter(QObject *watched, QEvent *event)
{
    // Compared as plain objects: events also come while the view is being destroyed, when it
    // is no longer a DeltaTextEdit.
    if (watched == _viewportObject && event->type() == QEvent::Resize)
        scheduleSync();
    // The key is swallowed only when a cell took the focus; any other key goes on to the editor.
    if (watched == _editorObject && event->type() == QEvent::KeyPress && _editor)
        return enterTable(static_cast<QKeyEvent *>(event));
    return QObject::eventFilter(watched, event);
}

// Lets Tab and Shift+Tab enter a table next to the caret. For a table at position 5, Tab works
// with the caret at 5 or 6 and opens the first cell; Shift+Tab works at 6 and opens the last.
bool MailTableEmbedBuilder::enterTable(QKeyEvent *event)
{
    DeltaController *controller = _editor->controller();
    const bool forward = event->key() == Qt::Key_Tab && event->modifiers() == Qt::NoModifier;
    const bool backward = event->key() == Qt::Key_Backtab;
    // With a selection the key keeps its usual meaning in the editor.
    if (!controller || (!forward && !backward) || !controller->selection().isCollapsed())
        return false;
    const int caret = controller->selection().start();
    MailTableBlock *block = forward ? blockAt(caret) : nullptr;
    if (!block)
        block = blockAt(caret - 1);
    if (!block || block->content().model().rowCount() == 0)
        return false;
    const MailTableModel &model = block->content().model();
    TableCellEditor *cell = forward ? block->openCell(0, 0) : block->openCell(model.rowCount() - 1, model.columnCount() - 1);
    if (!cell)
        return false;
    cell->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void MailTableEmbedBuilder::leaveTable(MailTableBlock *block)
{
    for (const Hosted &hosted : std::as_const(_hosted)) {
        if (hosted.block != block || !_editor || !_editor->controller())
            continue;
        // The embed takes one position, so a table at 5 leaves the caret at 6, whichever end of
        // the table was left.
        const int after = hosted.anchor.position() + 1;
        _editor->controller()->setSelection(after, after);
        _editor->setFocus(Qt::OtherFocusReason);
        return;
    }
}

// While `sync` runs, its own layout changes emit the signals connected here; without this test
// each pass would ask for another.
void MailTableEmbedBuilder::scheduleSync()
{
    if (!_syncing)
        _syncTimer->start();
}

std::optional<QSizeF> MailTableEmbedBuilder::knownSizeAt(int position, qreal availableWidth) const
{
    for (const Hosted &hosted : _hosted) {
        if (hosted.block && hosted.anchor.position() == position)
            return QSizeF(hosted.block->sizeFor(int(availableWidth)));
    }
    return std::nullopt;
}

// Asks from cheap to dear: the block at this position, then a block holding the same value, and
// only then the table's own markup.
QSizeF MailTableEmbedBuilder::sizeAt(const DeltaOp &embed, int position, qreal availableWidth) const
{
    if (const std::optional<QSizeF> known = knownSizeAt(position, availableWidth))
        return *known;
    // A table being written back stands for a moment where its block's anchor is not yet: the
    // block that holds the same table answers without reading it again.
    for (const Hosted &hosted : _hosted) {
        if (hosted.block && hosted.value == embed.embedValue())
            return hosted.block->sizeFor(int(availableWidth));
    }
    return sizeOf(unhostedModel(embed.embedValue()), availableWidth);
}

// Keeps tables that were read before they have a block, so that sizing and `createBlock` share one
// reading. The reference is good only until the list changes, at the next new value or the next
// `sync`.
const std::optional<MailTableModel> &MailTableEmbedBuilder::unhostedModel(const QJsonValue &value) const
{
    for (const Unhosted &read : _unhosted) {
        if (read.value == value)
            return read.model;
    }
    // A few at most: the tables of a document opened or pasted before the next sync.
    constexpr int kKept = 8;
    // The oldest entry goes before the ninth is added.
    if (_unhosted.size() >= kKept)
        _unhosted.removeFirst();
    _unhosted.append({value, modelOf(DeltaOp::embed(QStringLiteral("x-email-table"), value))});
    return _unhosted.constLast().model;
}

// Draws nothing, because the block widget lies over the space the embed keeps free.
void MailTableEmbedBuilder::paint(QPainter *, const QRectF &, const DeltaOp &) const {}

QList<MailTableBlock *> MailTableEmbedBuilder::blocks() const
{
    QList<MailTableBlock *> out;
    for (const Hosted &hosted : _hosted) {
        if (hosted.block)
            out.append(hosted.block);
    }
    return out;
}

MailTableBlock *MailTableEmbedBuilder::blockAt(int position) const
{
    for (const Hosted &hosted : _hosted) {
        if (hosted.block && hosted.anchor.position() == position)
            return hosted.block;
    }
    return nullptr;
}

// Lists position and value of each table embed in document order, an order that `sync` relies on
// when it hands out blocks.
QList<std::pair<int, QJsonValue>> MailTableEmbedBuilder::tables() const
{
    QList<std::pair<int, QJsonValue>> found;
    DeltaController *controller = _editor ? _editor->controller() : nullptr;
    if (!controller)
        return found;
    const QTextDocument *document = controller->textDocument();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (format.objectType() != DeltaController::kEmbedObjectType
                || format.property(DeltaController::kEmbedType).toString() != QLatin1String("x-email-table"))
                continue;
            // Equal neighbouring embeds share one fragment.
            for (int i = 0; i < fragment.length(); ++i) {
                // One entry per character: a fragment at 10 of length 2 holds the tables at 10 and
                // 11.
                if (const auto embed = controller->embedAt(fragment.position() + i))
                    found.append({fragment.position() + i, embed->embedValue()});
            }
        }
    }
    return found;
}

MailTableBlock *MailTableEmbedBuilder::createBlock(const QJsonValue &value)
{
    // The callbacks need the block, which does not exist until its constructor has run. They share
    // this holder, filled right after, and do nothing while it is empty or once the block is gone.
    auto holder = std::make_shared<QPointer<MailTableBlock>>();
    TableBlockCallbacks callbacks;
    callbacks.onModelChanged = [this, holder](const MailTableModel &model) {
        if (*holder)
            writeBack(*holder, TableHtmlCodec::encode(model));
    };
    callbacks.onHtmlChanged = [this, holder](const QString &html, const MailTableModel &) {
        if (*holder)
            writeBack(*holder, html);
    };
    auto *block = new MailTableBlock(TableBlockContent::fromValue(value, unhostedModel(value)), std::move(callbacks),
                                     _editor->viewport());
    *holder = block;
    connect(block, &MailTableBlock::sizeMayHaveChanged, this, &MailTableEmbedBuilder::scheduleSync);
    connect(block, &MailTableBlock::leaveRequested, this, [this, holder] {
        if (*holder)
            leaveTable(*holder);
    });
    return block;
}

// Stores a block's new HTML in the document at its anchor. Block and entry are updated before the
// document, so whatever the replacement sets off already finds them in agreement.
void MailTableEmbedBuilder::writeBack(MailTableBlock *block, const QString &html)
{
    DeltaController *controller = _editor ? _editor->controller() : nullptr;
    if (!controller)
        return;
    for (Hosted &hosted : _hosted) {
        if (hosted.block != block)
            continue;
        const int offset = hosted.anchor.position();
        const auto embed = controller->embedAt(offset);
        // The document changed and the blocks have not caught up, so the anchor no longer marks a
        // table: the text there is left alone and a `sync` is asked for.
        if (!embed || embed->embedType() != QLatin1String("x-email-table")) {
            scheduleSync();
            return;
        }
        // With the value already equal, `sync` does not read the table again, and `sizeAt` can
        // find this block by value during the replacement.
        hosted.value = QJsonValue(html);
        block->setContent(block->contentFor(html));
        // The anchor keeps its place across the replacement (it keeps its position on inserts).
        // The caret after the table must not scroll the view away from the cell being typed in.
        const int scrolled = _editor->verticalScrollBar()->value();
        // `hosted` must not be used after this call: a scroll during the replacement runs `sync`,
        // which replaces the list it refers to.
        controller->replaceEmbed(offset, 1, QStringLiteral("x-email-table"), html,
                                 DeltaController::Selection{offset + 1, offset + 1});
        if (_editor)
            _editor->verticalScrollBar()->setValue(scrolled);
        return;
    }
}

// Brings the blocks in line with the document: it finds the tables, gives each a block, drops the
// blocks left over, renews changed contents, and then sizes and places them all.
void MailTableEmbedBuilder::sync()
{
    if (_syncing || !_editor)
        return;
    _syncing = true;
    // This pass does what a waiting timer would have done.
    _syncTimer->stop();
    const QList<std::pair<int, QJsonValue>> found = tables();

    // Blocks stay with their tables: first by position, then the rest in document order.
    QList<int> owner(found.size(), -1);
    QList<bool> taken(_hosted.size(), false);
    for (int i = 0; i < found.size(); ++i) {
        for (int j = 0; j < _hosted.size(); ++j) {
            // A matching anchor means the same table, so its block keeps selection and caret even
            // when the value changed.
            if (!taken.at(j) && _hosted.at(j).block && _hosted.at(j).anchor.position() == found.at(i).first) {
                owner[i] = j;
                taken[j] = true;
                break;
            }
        }
    }
    int candidate = 0;
    for (int i = 0; i < found.size(); ++i) {
        if (owner.at(i) >= 0)
            continue;
        // A block that is taken or gone is passed over. `candidate` never goes back, so the free
        // blocks are handed out in their old order.
        while (candidate < _hosted.size() && (taken.at(candidate) || !_hosted.at(candidate).block))
            ++candidate;
        if (candidate < _hosted.size()) {
            owner[i] = candidate;
            taken[candidate] = true;
        }
    }
    for (int j = 0; j < _hosted.size(); ++j) {
        if (!taken.at(j) && _hosted.at(j).block) {
            // Hidden at once but deleted later, because this can run while a call from that block
            // is still on the stack.
            _hosted.at(j).block->hide();
            _hosted.at(j).block->deleteLater();
        }
    }

    QTextDocument *document = _editor->document();
    QList<Hosted> hosted;
    for (int i = 0; i < found.size(); ++i) {
        const auto &[position, value] = found.at(i);
        Hosted entry;
        if (owner.at(i) >= 0) {
            entry = _hosted.at(owner.at(i));
            // Equal values are left alone; for an edit that came from the block itself `writeBack`
            // has already set the content.
            if (entry.value != value) {
                entry.value = value;
                entry.block->setContent(TableBlockContent::fromValue(value));
            }
        } else {
            entry.block = createBlock(value);
            entry.anchor = QTextCursor(document);
            // Without this, text inserted exactly at the anchor would push it along, and the
            // replacement in `writeBack` would lose its table.
            entry.anchor.setKeepPositionOnInsert(true);
            entry.value = value;
        }
        // Reused anchors are set as well, since the second matching pass pairs blocks with tables
        // at other positions.
        entry.anchor.setPosition(position);
        hosted.append(entry);
    }
    _hosted = hosted;
    // Every table has its block now, which answers for its size.
    _unhosted.clear();

    // Sizes first (a changed one is laid out again), then the places.
    const int width = int(DeltaTextEdit::embedWidth(document));
    for (Hosted &entry : _hosted) {
        const QSize size = entry.block->sizeFor(width);
        if (size != entry.size) {
            entry.size = size;
            // Makes the document lay out this one character again, so that it asks for the new
            // size; an unchanged size costs no layout.
            document->markContentsDirty(entry.anchor.position(), 1);
        }
    }
    const QPoint scroll(_editor->horizontalScrollBar()->value(), _editor->verticalScrollBar()->value());
    for (const Hosted &entry : std::as_const(_hosted)) {
        const int position = entry.anchor.position();
        const QTextBlock line = document->findBlock(position);
        document->documentLayout()->blockBoundingRect(line); // lays the document out up to here
        const QTextLayout *layout = line.layout();
        const QTextLine row = layout ? layout->lineForTextPosition(position - line.position()) : QTextLine();
        // Without a laid-out line there is no place for the block, so it stays hidden until a
        // later pass finds one.
        if (!row.isValid()) {
            entry.block->hide();
            continue;
        }
        const QPointF origin = layout->position();
        // The block's bottom edge stands on the baseline: a line at y 100 with an ascent of 90 and
        // a block 80 high puts the top at 110.
        const QPoint topLeft(qRound(origin.x() + row.cursorToX(position - line.position())),
                             qRound(origin.y() + row.y() + row.ascent() - entry.size.height()));
        // Positions so far are in document coordinates; taking off the scroll values turns them
        // into the viewport's, where the blocks live.
        entry.block->setGeometry(QRect(topLeft - scroll, entry.size));
        entry.block->show();
    }
    // Cleared only now, so that signals set off by resizing and placing above do not start another
    // pass.
    _syncing = false;
}
