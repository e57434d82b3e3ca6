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

// The text field of one table cell ("table-cell-content-r,c"): no frame, multi-line, Tab
// moves on. Every change is reported; a rebuilt table's text replaces the field's only when it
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
    // The size the text needs, without wrapping.
    QSize textSize() const;

signals:
    void edited(const QString &text);
    void tapped();
    // Escape: the user leaves the table for the body text.
    void leaveRequested();
    // Tab (forward) or Shift+Tab.
    void tabbed(bool forward);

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

// The editable grid of one table embed: a text field per cell and, once a cell was chosen, a
// bar of row, column and header actions above it. Cell changes and actions go to the
// callbacks; the owner writes them into the document and hands the new content back with
// `setContent`. Cells are matched by position across rebuilds, so the field being typed in
// keeps its caret.
class MailTableBlock : public QWidget {
    Q_OBJECT
public:
    MailTableBlock(TableBlockContent content, TableBlockCallbacks callbacks, QWidget *parent = nullptr);

    const TableBlockContent &content() const { return _content; }
    void setContent(TableBlockContent content);
    // The chosen cell as "row,column" (it may name a cell that no longer exists), or none.
    std::optional<QString> selectedCell() const;
    void selectCell(int row, int column);
    TableCellEditor *cellEditor(int row, int column) const;
    QPushButton *actionButton(TableAction action) const;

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

private:
    struct GridMetrics {
        QList<int> columnWidths;
        QList<int> rowHeights;
        QSize size;
    };
    // Measured once per change of the cells' texts.
    const GridMetrics &gridMetrics() const;
    GridMetrics measureGrid() const;
    int barHeight(int width, bool place) const;
    void rebuildCells();
    void refreshBar();
    void placeChildren();
    void cellEdited(int row, int column, const QString &text);
    void moveFocus(int row, int column, bool forward);
    void runAction(TableAction action);

    TableBlockContent _content;
    TableBlockCallbacks _callbacks;
    std::optional<std::pair<int, int>> _selected;
    QWidget *_bar = nullptr;
    QList<std::pair<TableAction, QPushButton *>> _actions;
    QScrollArea *_scroll = nullptr;
    QWidget *_grid = nullptr;
    QList<QList<QWidget *>> _cells;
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
    QList<std::pair<int, QJsonValue>> tables() const;

    QPointer<DeltaTextEdit> _editor;
    QObject *_editorObject = nullptr;
    QObject *_viewportObject = nullptr;
    QList<Hosted> _hosted;
    QTimer *_syncTimer = nullptr;
    bool _syncing = false;
};
