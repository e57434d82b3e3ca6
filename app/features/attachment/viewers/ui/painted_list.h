#pragma once

#include <QHash>
#include <QListView>
#include <QStyledItemDelegate>

// A list whose rows are painted by a delegate and whose row heights depend on the list's width
// (wrapped text): each height is measured once per row and width, and the rows are laid out
// again when the width changes. Rows are laid out in batches, so a long list opens at once.
class WidthBoundDelegate : public QStyledItemDelegate {
public:
    explicit WidthBoundDelegate(QListView *view);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const final;
    void forget() { _heights.clear(); }

protected:
    // The height of `row` when the list's viewport is `width` wide.
    virtual int measure(int row, int width) const = 0;
    int width() const { return _width; }

private:
    QListView *_view;
    mutable QHash<int, int> _heights;
    mutable int _width = -1;
};

class WidthBoundListView : public QListView {
public:
    explicit WidthBoundListView(QWidget *parent = nullptr);

    // Takes the delegate and the model (both parented to the list).
    void setRows(QAbstractItemModel *model, WidthBoundDelegate *delegate);
    WidthBoundDelegate *rowDelegate() const { return _delegate; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    WidthBoundDelegate *_delegate = nullptr;
};
