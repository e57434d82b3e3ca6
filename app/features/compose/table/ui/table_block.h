#pragma once

#include "features/compose/editor/ui/table_embed.h"
#include "features/compose/table/table_block.h"

#include <QJsonValue>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextCursor>
#include <QWidget>

#include <optional>

class DeltaTextEdit;
class QPushButton;
class QScrollArea;
class QKeyEvent;
class QTimer;

// The text field of the table cell being edited ("table-cell-content-r,c"): no frame,
// multi-line, Tab and the arrows at its edges move on. Every change is reported; a rebuilt table's text replaces the field's only when it
// differs from what the field shows, once read back as the table format reads cell text (so
// a blank at the end of a word being typed survives the round trip).
class TableCellEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    TableCellEditor(const QString &text, bool bold, QWidget *parent = nullptr);

    void setBold(bool bold);
    // The cell's text after the table was rebuilt.
    void takeText(const QString &text);
    // Puts the text back after a refused change, keeping the caret where it can.
    void restoreText(const QString &text);
    // The field moved to another cell: its text, the caret at the end, no undo steps.
    void startOver(const QString &text);
    // The size the text needs, without wrapping.
    QSize textSize() const;
    // The size a field in `font` needs for `text`: what painted cells are measured with, so
    // a cell keeps its size when it becomes the live one.
    static QSize textSizeFor(const QString &text, const QFont &font);

signals:
    void edited(const QString &text);
    void tapped();
    // Escape: the user leaves the table for the body text.
    void leaveRequested();
    // Tab (forward) or Shift+Tab.
    void tabbed(bool forward);
    // An arrow key that cannot move the caret any further: the neighbouring cell that way.
    void crossed(int rowStep, int columnStep);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    void replaceText(const QString &text, int caret);

    QString _lastKnown;
    bool _replacing = false;
    mutable std::optional<QSize> _textSize;
};

class TableCellGrid;

// The editable grid of one table embed and, once a cell was chosen, a bar of row, column and
// header actions above it. Only the chosen cell is a live text field; every other cell is
// painted with the same font, wrapping and colours, and becomes the live one when it is
// clicked or reached with Tab, Shift+Tab or the arrow keys. Cell changes and actions go to
// the callbacks; the owner writes them into the document and hands the new content back with
// `setContent`. Cells are matched by position across rebuilds, so the field being typed in
// keeps its caret.
class MailTableBlock : public QWidget {
    Q_OBJECT
public:
    MailTableBlock(TableBlockContent content, TableBlockCallbacks callbacks, QWidget *parent = nullptr);
    ~MailTableBlock() override;

    const TableBlockContent &content() const { return _content; }
    void setContent(TableBlockContent content);
    // The content of HTML this block has just handed to its callbacks (known without reading
    // it again), or read from the HTML.
    TableBlockContent contentFor(const QString &html);
    // The chosen cell as "row,column" (it may name a cell that no longer exists), or none.
    std::optional<QString> selectedCell() const;
    // Chooses the cell: the bar shows and the cell becomes the live text field.
    void selectCell(int row, int column);
    // Chooses the cell and returns its text field (without giving it the focus); null when
    // the table has no such cell.
    TableCellEditor *openCell(int row, int column);
    // The live text field when it stands in this cell, else null.
    TableCellEditor *cellEditor(int row, int column) const;
    QPushButton *actionButton(TableAction action) const;
    // The painted grid and a cell's box on it (borders excluded); an empty box for a cell the
    // table does not have.
    QWidget *grid() const;
    QRect cellRect(int row, int column) const;
    // The text a cell shows (the live field's text for the live cell).
    QString cellText(int row, int column) const;

    // The block's size on a line `width` wide: the bar when shown, 8 above and below the
    // grid, and a scroll bar when the grid is wider than the line.
    QSize sizeFor(int width) const;

signals:
    // The size it needs may have changed (a cell's text grew, the bar appeared).
    void sizeMayHaveChanged();
    // Escape in a cell, or Tab past the last cell (Shift+Tab before the first).
    void leaveRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    friend class TableCellGrid;
    struct GridMetrics {
        QList<int> columnWidths;
        QList<int> columnLefts;
        QList<int> rowHeights;
        QList<int> rowTops;
        QSize size;
    };
    // Measured once per change of the cells' texts.
    const GridMetrics &gridMetrics() const;
    GridMetrics measureGrid() const;
    int barHeight(int width, bool place) const;
    QFont cellFont(bool bold) const;
    bool isBold(int row) const;
    bool hasCell(int row, int column) const;
    // Measures the painted cells whose text or weight changed since `previous` (all without
    // one); returns those cells.
    QList<std::pair<int, int>> remeasure(const std::optional<MailTableModel> &previous);
    void refreshLiveCell();
    void refreshBar();
    void placeChildren();
    void placeEditor();
    TableCellEditor *ensureEditor();
    void cellEdited(const QString &text);
    void moveFocus(bool forward);
    void moveAcross(int rowStep, int columnStep);
    void runAction(TableAction action);

    // The grid's own events.
    void paintGrid(QPainter &painter, const QRect &exposed) const;
    std::optional<std::pair<int, int>> cellAt(const QPoint &point) const;
    void gridMouseEvent(QMouseEvent *event);
    void gridContextMenu(QContextMenuEvent *event);

    TableBlockContent _content;
    TableBlockCallbacks _callbacks;
    std::optional<std::pair<int, int>> _selected;
    QWidget *_bar = nullptr;
    QList<std::pair<TableAction, QPushButton *>> _actions;
    QScrollArea *_scroll = nullptr;
    TableCellGrid *_grid = nullptr;
    // The one live text field, in the chosen cell while it exists.
    TableCellEditor *_editor = nullptr;
    bool _forwardingMouse = false;
    // The content after the cell edit being handed to the callbacks.
    std::optional<TableBlockContent> _pending;
    // The text sizes of the painted cells, row by row.
    QList<QList<QSize>> _textSizes;
    mutable std::optional<GridMetrics> _metrics;
};

// The embed view of "x-email-table" in the body editor: every table of the document gets a
// `MailTableBlock` laid over the place the layout keeps for it, following edits, layout
// changes and scrolling. A block's change is written back as a new embed value at the
// table's position (one undo step), the caret just after the table. Plain text: "[表格]".
// Keyboard: Tab with the caret just before or after a table enters its first cell (Shift+Tab
// after it, its last cell); Tab and Shift+Tab move between cells; Escape, or leaving the last
// or the first cell, puts the caret after the table.
class MailTableEmbedBuilder : public QObject, public TableEmbedRenderer {
    Q_OBJECT
public:
    static constexpr const char *kPlainText = "[表格]";

    explicit MailTableEmbedBuilder(DeltaTextEdit *editor);
    ~MailTableEmbedBuilder() override;

    QSizeF sizeAt(const DeltaOp &embed, int position, qreal availableWidth) const override;
    std::optional<QSizeF> knownSizeAt(int position, qreal availableWidth) const override;
    // The blocks draw the tables; the picture stays empty under them.
    void paint(QPainter *painter, const QRectF &rect, const DeltaOp &embed) const override;

    // The blocks in document order.
    QList<MailTableBlock *> blocks() const;
    // The block of the table at a document position, or null.
    MailTableBlock *blockAt(int position) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

public slots:
    // Matches blocks to the document's tables, sizes them and lays them over their places.
    void sync();

private:
    struct Hosted {
        QPointer<MailTableBlock> block;
        QTextCursor anchor;
        QJsonValue value;
        QSize size;
    };
    void scheduleSync();
    bool enterTable(QKeyEvent *event);
    void leaveTable(MailTableBlock *block);
    void writeBack(MailTableBlock *block, const QString &html);
    MailTableBlock *createBlock(const QJsonValue &value);
    // The model of a table that has no block yet, read once however often the layout asks
    // for its size before the block is made (it is made from it then).
    const std::optional<MailTableModel> &unhostedModel(const QJsonValue &value) const;
    QList<std::pair<int, QJsonValue>> tables() const;

    QPointer<DeltaTextEdit> _editor;
    QObject *_editorObject = nullptr;
    QObject *_viewportObject = nullptr;
    QList<Hosted> _hosted;
    struct Unhosted {
        QJsonValue value;
        std::optional<MailTableModel> model;
    };
    mutable QList<Unhosted> _unhosted;
    QTimer *_syncTimer = nullptr;
    bool _syncing = false;
};
