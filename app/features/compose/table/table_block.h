#pragma once

#include "features/compose/table/table_model.h"

#include <QJsonValue>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

// What a table block reports when its table changes: a new model (the table is written again
// in the table HTML format), or a cell edited in place (the new HTML and its model). Without
// `onHtmlChanged` every change goes through `onModelChanged`.
struct TableBlockCallbacks {
    std::function<void(const MailTableModel &)> onModelChanged;
    std::function<void(const QString &html, const MailTableModel &)> onHtmlChanged;
};

// The table HTML with the text of one cell replaced, everything outside that cell kept as it
// was (outside the table byte for byte). Rows and cells are counted as `TableHtmlCodec::decode`
// counts them: the outer table's own rows that hold cells, and their "td"/"th" children. The
// given HTML itself when the cell already holds exactly this one text. None when the edit
// cannot be made in place: no top-level table, a row or cell outside, or markup whose table
// cannot be found again in the source.
std::optional<QString> editTableCellText(const QString &html, int row, int column, const QString &text);

// The row and column actions of a table block, in their order on the action bar.
enum class TableAction {
    insertRowAbove,
    insertRowBelow,
    removeRow,
    insertColumnLeft,
    insertColumnRight,
    removeColumn,
    toggleHeader,
};

// One table embed as its block edits it: the embed's HTML, the model read from it and what may
// be changed. A table whose HTML holds another table (nested in a cell, or beside it) cannot
// be written again from the model without losing that table: its row, column and header
// actions are off, cells holding a nested table are read-only, and its other cells change only
// in place.
class TableBlockContent {
public:
    // An embed value that is not a text, or is empty, shows one row of two empty cells; so does
    // HTML without a usable table (one with a table the codec does not read keeps it: the cells
    // are read-only and no action is on).
    static TableBlockContent fromValue(const QJsonValue &value);
    // The same with the value's model already read (`TableEmbedRenderer::modelOf`), so the
    // table is not read again.
    static TableBlockContent fromValue(const QJsonValue &value, const std::optional<MailTableModel> &model);
    explicit TableBlockContent(const QString &html);

    const QString &html() const { return _html; }
    const MailTableModel &model() const { return _model; }
    bool isProtected() const { return _protected; }
    bool isCellReadOnly(int row, int column) const;

    static const QList<TableAction> &actions();
    // The action's label ("取消表头" or "首行当表头" by the model's header row).
    QString actionLabel(TableAction action) const;
    bool isActionEnabled(TableAction action) const;
    // The model after an action at the selected cell; none when the action is off or changes
    // nothing (a removal of a row or column that no longer exists).
    std::optional<MailTableModel> applyAction(TableAction action, int row, int column) const;

    enum class CellEditResult {
        unchanged, // the cell already shows this text: nothing is written
        written,   // a callback received the change
        refused,   // the change cannot be written: the cell keeps its old text
    };
    // A cell's text changed: in place when the cell can be edited there, else (unless the
    // table is protected) through a new model. When `next` is given and the in-place edit could
    // be made without reading the table again, it receives the content of the HTML handed to
    // `onHtmlChanged`, so the owner need not read that HTML again either.
    CellEditResult editCell(int row, int column, const QString &text, const TableBlockCallbacks &callbacks,
                            std::optional<TableBlockContent> *next = nullptr) const;

private:
    TableBlockContent(const QString &html, const std::optional<MailTableModel> &model);

    // Where one cell's content lies in the HTML, and its one text when it holds exactly one.
    struct CellSource {
        qsizetype start = 0;
        qsizetype end = 0;
        std::optional<QString> onlyText;
    };
    using SourceIndex = QList<QList<CellSource>>;
    // The cells' places in the HTML, when the table's markup is exactly what the HTML writer
    // makes of it (as it is after the first in-place edit): then one cell's text is replaced
    // by splicing, with the result `editTableCellText` gives, without reading the whole
    // table again. Built on first use; none for other markup.
    const std::shared_ptr<const SourceIndex> &sourceIndex() const;
    // `editTableCellText` on this content's HTML; through the index when there is one, and
    // then `next` receives the content after the edit.
    std::optional<QString> editedHtml(int row, int column, const QString &text, std::optional<TableBlockContent> *next) const;

    QString _html;
    MailTableModel _model;
    bool _protected = false;
    QList<std::pair<int, int>> _readOnlyCells;
    mutable std::shared_ptr<const SourceIndex> _index;
    mutable bool _indexBuilt = false;
};
