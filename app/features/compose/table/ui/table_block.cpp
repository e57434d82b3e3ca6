#include "features/compose/table/ui/table_block.h"

#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/kit_theme.h"
#include "features/compose/editor/delta_controller.h"
#include "features/compose/editor/ui/delta_text_edit.h"
#include "features/compose/table/table_html_codec.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>

namespace {

constexpr int kCellPaddingX = 8;
constexpr int kCellPaddingY = 6;
constexpr int kGridMarginY = 8;
constexpr int kBarSpacing = 4;
constexpr int kMinTextWidth = 40;
constexpr int kMaxTextWidth = 320;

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

// One cell's box: the base colour, tinted with the primary container colour when chosen.
class TableCellFrame : public QWidget {
public:
    using QWidget::QWidget;
    void setSelected(bool selected)
    {
        if (_selected != selected) {
            _selected = selected;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Base));
        if (_selected)
            painter.fillRect(rect(), withOpacity(KitTheme::theme().color(ColorRole::primaryContainer), 0.35));
    }

private:
    bool _selected = false;
};

// The grid's background shows between the cells as their borders, in the divider colour.
class TableGrid : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const ThemeData &theme = KitTheme::theme();
        painter.fillRect(rect(), palette().color(QPalette::Base));
        painter.fillRect(rect(), withOpacity(theme.color(ColorRole::outlineVariant), theme.components().dividerOpacity));
    }
};

} // namespace

TableCellEditor::TableCellEditor(const QString &text, bool bold, QWidget *parent) : QPlainTextEdit(parent)
{
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    document()->setDocumentMargin(0);
    setBold(bold);
    replaceText(text, int(text.size()));
    _lastKnown = text;
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        _textSize.reset();
        if (_replacing)
            return;
        _lastKnown = toPlainText();
        emit edited(_lastKnown);
    });
}

void TableCellEditor::setBold(bool bold)
{
    QFont f = font();
    f.setPixelSize(14);
    f.setWeight(bold ? QFont::Bold : QFont::Normal);
    if (f != font()) {
        setFont(f);
        _textSize.reset();
    }
}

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
    replaceText(text, std::min(textCursor().position(), int(text.size())));
    _lastKnown = text;
}

void TableCellEditor::replaceText(const QString &text, int caret)
{
    _replacing = true;
    setPlainText(text);
    QTextCursor cursor = textCursor();
    cursor.setPosition(caret);
    setTextCursor(cursor);
    _replacing = false;
}

QSize TableCellEditor::textSize() const
{
    if (_textSize)
        return *_textSize;
    const QFontMetrics metrics(font());
    const QStringList lines = toPlainText().split(QLatin1Char('\n'));
    int width = 0;
    for (const QString &line : lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    // Room for the caret, so the field never scrolls its text sideways.
    _textSize = QSize(width + cursorWidth() + 8, int(lines.size()) * metrics.lineSpacing() + 2);
    return *_textSize;
}

void TableCellEditor::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        emit leaveRequested();
        event->accept();
        return;
    }
    // The body editor keeps Tab for itself, so the usual focus chain stops there.
    if ((event->key() == Qt::Key_Tab && event->modifiers() == Qt::NoModifier) || event->key() == Qt::Key_Backtab) {
        emit tabbed(event->key() == Qt::Key_Tab);
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void TableCellEditor::mousePressEvent(QMouseEvent *event)
{
    emit tapped();
    QPlainTextEdit::mousePressEvent(event);
}

void TableCellEditor::focusInEvent(QFocusEvent *event)
{
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        emit tapped();
    QPlainTextEdit::focusInEvent(event);
}

MailTableBlock::MailTableBlock(TableBlockContent content, TableBlockCallbacks callbacks, QWidget *parent)
    : QWidget(parent), _content(std::move(content)), _callbacks(std::move(callbacks))
{
    setObjectName(QStringLiteral("table-block"));
    setStyleSheet(QStringLiteral("TableCellEditor, TableCellEditor:focus { border: none; padding: 0; background: transparent; }"));

    _bar = new QWidget(this);
    _bar->setObjectName(QStringLiteral("table-actions"));
    for (TableAction action : TableBlockContent::actions()) {
        QPushButton *button = makeButton(ButtonVariant::text, QString(), {}, _bar);
        button->setObjectName(actionName(action));
        QFont f = button->font();
        f.setPixelSize(12);
        button->setFont(f);
        button->setMinimumHeight(32);
        button->setStyleSheet(QStringLiteral("padding: 0 8px;"));
        button->setFocusPolicy(Qt::NoFocus);
        connect(button, &QPushButton::clicked, this, [this, action] { runAction(action); });
        _actions.append({action, button});
    }

    _scroll = new QScrollArea(this);
    _scroll->setProperty("kitTransparent", true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _scroll->setWidgetResizable(false);
    _scroll->setFocusPolicy(Qt::NoFocus);
    _grid = new TableGrid;
    _grid->setObjectName(QStringLiteral("table-grid"));
    _scroll->setWidget(_grid);

    KitTheme::watch(this, [this](const ThemeData &) { update(); });
    rebuildCells();
    refreshBar();
}

void MailTableBlock::setContent(TableBlockContent content)
{
    _content = std::move(content);
    rebuildCells();
    refreshBar();
}

std::optional<QString> MailTableBlock::selectedCell() const
{
    if (!_selected)
        return std::nullopt;
    return QString::number(_selected->first) + QLatin1Char(',') + QString::number(_selected->second);
}

void MailTableBlock::selectCell(int row, int column)
{
    if (_selected == std::make_pair(row, column))
        return;
    _selected = {row, column};
    for (int r = 0; r < _cells.size(); ++r) {
        for (int c = 0; c < _cells.at(r).size(); ++c)
            static_cast<TableCellFrame *>(_cells.at(r).at(c))->setSelected(r == row && c == column);
    }
    refreshBar();
}

TableCellEditor *MailTableBlock::cellEditor(int row, int column) const
{
    if (row < 0 || row >= _cells.size() || column < 0 || column >= _cells.at(row).size())
        return nullptr;
    return _cells.at(row).at(column)->findChild<TableCellEditor *>();
}

QPushButton *MailTableBlock::actionButton(TableAction action) const
{
    for (const auto &[a, button] : _actions) {
        if (a == action)
            return button;
    }
    return nullptr;
}

void MailTableBlock::rebuildCells()
{
    const MailTableModel &model = _content.model();
    while (_cells.size() > model.rowCount()) {
        for (QWidget *cell : _cells.takeLast())
            cell->deleteLater();
    }
    for (int r = 0; r < model.rowCount(); ++r) {
        if (r == _cells.size())
            _cells.append(QList<QWidget *>());
        QList<QWidget *> &row = _cells[r];
        while (row.size() > model.columnCount())
            row.takeLast()->deleteLater();
        for (int c = 0; c < model.columnCount(); ++c) {
            const bool bold = model.hasHeaderRow() && r == 0;
            if (c == row.size()) {
                auto *frame = new TableCellFrame(_grid);
                frame->setObjectName(cellName("table-cell-", r, c));
                frame->setSelected(_selected == std::make_pair(r, c));
                auto *editor = new TableCellEditor(model.cellAt(r, c), bold, frame);
                editor->setObjectName(cellName("table-cell-content-", r, c));
                editor->setAccessibleName(QStringLiteral("表格单元格 %1,%2").arg(r + 1).arg(c + 1));
                connect(editor, &TableCellEditor::edited, this, [this, r, c](const QString &text) { cellEdited(r, c, text); });
                connect(editor, &TableCellEditor::tapped, this, [this, r, c] { selectCell(r, c); });
                connect(editor, &TableCellEditor::leaveRequested, this, &MailTableBlock::leaveRequested);
                connect(editor, &TableCellEditor::tabbed, this, [this, r, c](bool forward) { moveFocus(r, c, forward); });
                frame->show();
                row.append(frame);
            }
            TableCellEditor *editor = cellEditor(r, c);
            editor->setBold(bold);
            editor->setReadOnly(_content.isCellReadOnly(r, c));
            editor->takeText(model.cellAt(r, c));
        }
    }
    _metrics.reset();
    placeChildren();
    emit sizeMayHaveChanged();
}

void MailTableBlock::moveFocus(int row, int column, bool forward)
{
    const int columns = _content.model().columnCount();
    const int next = row * columns + column + (forward ? 1 : -1);
    if (next < 0 || next >= _content.model().rowCount() * columns) {
        emit leaveRequested();
        return;
    }
    if (TableCellEditor *editor = cellEditor(next / columns, next % columns))
        editor->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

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

const MailTableBlock::GridMetrics &MailTableBlock::gridMetrics() const
{
    if (!_metrics)
        _metrics = measureGrid();
    return *_metrics;
}

MailTableBlock::GridMetrics MailTableBlock::measureGrid() const
{
    GridMetrics metrics;
    const int columns = _cells.isEmpty() ? 0 : int(_cells.first().size());
    metrics.columnWidths = QList<int>(columns, kMinTextWidth);
    for (int r = 0; r < _cells.size(); ++r) {
        int height = 0;
        for (int c = 0; c < _cells.at(r).size() && c < columns; ++c) {
            const QSize text = cellEditor(r, c)->textSize();
            metrics.columnWidths[c] = std::clamp(text.width(), metrics.columnWidths.at(c), kMaxTextWidth);
            height = std::max(height, text.height());
        }
        metrics.rowHeights.append(height + 2 * kCellPaddingY);
    }
    int width = 1;
    for (int &column : metrics.columnWidths) {
        column += 2 * kCellPaddingX;
        width += column + 1;
    }
    int height = 1;
    for (int row : std::as_const(metrics.rowHeights))
        height += row + 1;
    metrics.size = {width, height};
    return metrics;
}

int MailTableBlock::barHeight(int width, bool place) const
{
    int x = 0;
    int y = 0;
    int line = 0;
    for (const auto &[action, button] : _actions) {
        const QSize size = button->sizeHint().expandedTo(QSize(0, 32));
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
    int top = 1;
    for (int r = 0; r < _cells.size(); ++r) {
        int left = 1;
        for (int c = 0; c < _cells.at(r).size() && c < grid.columnWidths.size(); ++c) {
            const QRect box(left, top, grid.columnWidths.at(c), grid.rowHeights.at(r));
            _cells.at(r).at(c)->setGeometry(box);
            cellEditor(r, c)->setGeometry(kCellPaddingX, kCellPaddingY, box.width() - 2 * kCellPaddingX,
                                          box.height() - 2 * kCellPaddingY);
            left += box.width() + 1;
        }
        top += grid.rowHeights.at(r) + 1;
    }
    _grid->setFixedSize(grid.size);
    const int scrollBar = grid.size.width() > width() ? style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, _scroll) : 0;
    _scroll->setGeometry(0, y, width(), grid.size.height() + scrollBar);
}

void MailTableBlock::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeChildren();
}

void MailTableBlock::cellEdited(int row, int column, const QString &text)
{
    // The callbacks hand a new content back while this runs: work on a copy.
    const TableBlockContent content = _content;
    if (content.editCell(row, column, text, _callbacks) == TableBlockContent::CellEditResult::refused) {
        if (TableCellEditor *editor = cellEditor(row, column))
            editor->restoreText(content.model().cellAt(row, column));
    }
    _metrics.reset();
    placeChildren();
    emit sizeMayHaveChanged();
}

void MailTableBlock::runAction(TableAction action)
{
    if (!_selected)
        return;
    const TableBlockContent content = _content;
    if (const auto next = content.applyAction(action, _selected->first, _selected->second); next && _callbacks.onModelChanged)
        _callbacks.onModelChanged(*next);
}

MailTableEmbedBuilder::MailTableEmbedBuilder(DeltaTextEdit *editor) : _editor(editor)
{
    _syncTimer = new QTimer(this);
    _syncTimer->setSingleShot(true);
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
    for (const Hosted &hosted : std::as_const(_hosted))
        delete hosted.block.data();
}

bool MailTableEmbedBuilder::eventFilter(QObject *watched, QEvent *event)
{
    // Compared as plain objects: events also come while the view is being destroyed, when it
    // is no longer a DeltaTextEdit.
    if (watched == _viewportObject && event->type() == QEvent::Resize)
        scheduleSync();
    if (watched == _editorObject && event->type() == QEvent::KeyPress && _editor)
        return enterTable(static_cast<QKeyEvent *>(event));
    return QObject::eventFilter(watched, event);
}

bool MailTableEmbedBuilder::enterTable(QKeyEvent *event)
{
    DeltaController *controller = _editor->controller();
    const bool forward = event->key() == Qt::Key_Tab && event->modifiers() == Qt::NoModifier;
    const bool backward = event->key() == Qt::Key_Backtab;
    if (!controller || (!forward && !backward) || !controller->selection().isCollapsed())
        return false;
    const int caret = controller->selection().start();
    MailTableBlock *block = forward ? blockAt(caret) : nullptr;
    if (!block)
        block = blockAt(caret - 1);
    if (!block || block->content().model().rowCount() == 0)
        return false;
    const MailTableModel &model = block->content().model();
    TableCellEditor *cell = forward ? block->cellEditor(0, 0) : block->cellEditor(model.rowCount() - 1, model.columnCount() - 1);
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
        const int after = hosted.anchor.position() + 1;
        _editor->controller()->setSelection(after, after);
        _editor->setFocus(Qt::OtherFocusReason);
        return;
    }
}

void MailTableEmbedBuilder::scheduleSync()
{
    if (!_syncing)
        _syncTimer->start();
}

QSizeF MailTableEmbedBuilder::sizeAt(const DeltaOp &embed, int position, qreal availableWidth) const
{
    for (const Hosted &hosted : _hosted) {
        if (hosted.block && hosted.anchor.position() == position)
            return hosted.block->sizeFor(int(availableWidth));
    }
    return size(embed, availableWidth);
}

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
                if (const auto embed = controller->embedAt(fragment.position() + i))
                    found.append({fragment.position() + i, embed->embedValue()});
            }
        }
    }
    return found;
}

MailTableBlock *MailTableEmbedBuilder::createBlock(const QJsonValue &value)
{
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
    auto *block = new MailTableBlock(TableBlockContent::fromValue(value), std::move(callbacks), _editor->viewport());
    *holder = block;
    connect(block, &MailTableBlock::sizeMayHaveChanged, this, &MailTableEmbedBuilder::scheduleSync);
    connect(block, &MailTableBlock::leaveRequested, this, [this, holder] {
        if (*holder)
            leaveTable(*holder);
    });
    return block;
}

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
        if (!embed || embed->embedType() != QLatin1String("x-email-table")) {
            scheduleSync();
            return;
        }
        hosted.value = QJsonValue(html);
        block->setContent(TableBlockContent(html));
        // The anchor keeps its place across the replacement (it keeps its position on inserts).
        // The caret after the table must not scroll the view away from the cell being typed in.
        const int scrolled = _editor->verticalScrollBar()->value();
        controller->replaceEmbed(offset, 1, QStringLiteral("x-email-table"), html,
                                 DeltaController::Selection{offset + 1, offset + 1});
        if (_editor)
            _editor->verticalScrollBar()->setValue(scrolled);
        return;
    }
}

void MailTableEmbedBuilder::sync()
{
    if (_syncing || !_editor)
        return;
    _syncing = true;
    _syncTimer->stop();
    const QList<std::pair<int, QJsonValue>> found = tables();

    // Blocks stay with their tables: first by position, then the rest in document order.
    QList<int> owner(found.size(), -1);
    QList<bool> taken(_hosted.size(), false);
    for (int i = 0; i < found.size(); ++i) {
        for (int j = 0; j < _hosted.size(); ++j) {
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
        while (candidate < _hosted.size() && (taken.at(candidate) || !_hosted.at(candidate).block))
            ++candidate;
        if (candidate < _hosted.size()) {
            owner[i] = candidate;
            taken[candidate] = true;
        }
    }
    for (int j = 0; j < _hosted.size(); ++j) {
        if (!taken.at(j) && _hosted.at(j).block) {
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
            if (entry.value != value) {
                entry.value = value;
                entry.block->setContent(TableBlockContent::fromValue(value));
            }
        } else {
            entry.block = createBlock(value);
            entry.anchor = QTextCursor(document);
            entry.anchor.setKeepPositionOnInsert(true);
            entry.value = value;
        }
        entry.anchor.setPosition(position);
        hosted.append(entry);
    }
    _hosted = hosted;

    // Sizes first (a changed one is laid out again), then the places.
    const int width = int(DeltaTextEdit::embedWidth(document));
    for (Hosted &entry : _hosted) {
        const QSize size = entry.block->sizeFor(width);
        if (size != entry.size) {
            entry.size = size;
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
        if (!row.isValid()) {
            entry.block->hide();
            continue;
        }
        const QPointF origin = layout->position();
        const QPoint topLeft(qRound(origin.x() + row.cursorToX(position - line.position())),
                             qRound(origin.y() + row.y() + row.ascent() - entry.size.height()));
        entry.block->setGeometry(QRect(topLeft - scroll, entry.size));
        entry.block->show();
    }
    _syncing = false;
}
