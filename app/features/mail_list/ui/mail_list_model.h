#pragma once

#include "core/model/mail_list_rows.h"
#include "core/model/mail_ref.h"
#include "core/model/mail_row.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>

#include <optional>

// The rows of one mail list for a QListView. setRows() brings the model in step with a new
// list by mail identity (profile id and mail id): rows that left are removed, new ones
// inserted, moved ones moved and changed ones reported, never a reset, so the view keeps its
// scroll position and current row while a sync changes the list. A list that extends the one
// the model holds (only rows added at its end) costs the rows added, whatever its length.
class MailListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles { MailRefRole = Qt::UserRole + 1 };

    explicit MailListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    // The base class asks rowCount and columnCount through virtual calls for every index; the
    // list's layout makes one index per row at each layout.
    QModelIndex index(int row, int column = 0, const QModelIndex &parent = QModelIndex()) const override
    {
        return !parent.isValid() && column == 0 && row >= 0 && row < _rows.size() ? createIndex(row, 0) : QModelIndex();
    }
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    const QList<MailRow> &rows() const { return _rows; }
    const MailRow &rowAt(int index) const { return _rows.at(index); }
    // One reference per row, in list order.
    QList<MailRef> refs() const;
    // The position of the mail, or -1.
    int indexOf(const MailRef &ref) const;

    void setRows(const MailListRows &rows);
    void setRows(QList<MailRow> rows) { setRows(MailListRows(std::move(rows))); }
    // The row's one-line preview, worked out once per row content (valid until the rows change).
    const QString &previewAt(int index) const;
    // The language of the accessible row texts.
    void setChinese(bool zh);

    static MailRef refOf(const MailRow &row) { return MailRef{row.profileId, row.emailId}; }

private:
    void diffRows(QList<MailRow> incoming);
    bool appendRows(const MailListRows &incoming);

    QList<MailRow> _rows;
    // The list the rows were last brought in step with, and the identities among the rows.
    MailListRows _source;
    QSet<MailRef> _present;
    // The one-line previews, made when first asked for, at the rows' own positions (a lookup
    // per row by position: the list's layout asks for every row's height, which needs it).
    mutable QList<std::optional<QString>> _previews;
    bool _zh = true;
};
