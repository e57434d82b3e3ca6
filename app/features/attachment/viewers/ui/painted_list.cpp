/*
 * Lets a list have rows whose height depends on its width, measuring a row when the view asks for
 * its size. The delegate caches heights for one viewport width; the list view has them forgotten
 * and schedules a new layout when its width or the theme changes.
 */
#include "features/attachment/viewers/ui/painted_list.h"

#include "extension/ui/kit/kit_theme.h"

#include <QResizeEvent>

WidthBoundDelegate::WidthBoundDelegate(QListView *view) : QStyledItemDelegate(view), _view(view) {}

QSize WidthBoundDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    const int width = _view->viewport()->width();
    if (width != _width) {
        _heights.clear();
        _width = width;
    }
    // Keyed by row number alone, so a row whose content changes needs forget() before its new
    // height is seen.
    auto it = _heights.constFind(index.row());
    if (it == _heights.cend())
        it = _heights.insert(index.row(), measure(index.row(), width));
    return QSize(width, *it);
}

WidthBoundListView::WidthBoundListView(QWidget *parent) : QListView(parent)
{
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Rows are laid out 40 at a time, so a long document need not be measured in full before its
    // first rows appear.
    setLayoutMode(QListView::Batched);
    setBatchSize(40);
    viewport()->setAutoFillBackground(false);
}

void WidthBoundListView::setRows(QAbstractItemModel *model, WidthBoundDelegate *delegate)
{
    _delegate = delegate;
    setItemDelegate(delegate);
    setModel(model);
    // Colours and fonts come from the theme: measure and paint again when it changes.
    KitTheme::watch(this, [this](const ThemeData &) {
        // A new font leaves the width as it was, so the width check in sizeHint() would not notice
        // it.
        _delegate->forget();
        scheduleDelayedItemsLayout();
        viewport()->update();
    });
}

void WidthBoundListView::resizeEvent(QResizeEvent *event)
{
    QListView::resizeEvent(event);
    // The delegate is null until setRows() runs. A change of height alone keeps the measured rows,
    // as they are measured for a width.
    if (_delegate && event->oldSize().width() != event->size().width()) {
        _delegate->forget();
        scheduleDelayedItemsLayout();
    }
}
