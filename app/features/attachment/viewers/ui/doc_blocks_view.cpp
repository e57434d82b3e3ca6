/*
 * Shows a list of document blocks in one of two ways, chosen once in the constructor. Without
 * shrink-wrap, a child list view scrolls them, one block per row, through a model and a delegate.
 * With shrink-wrap there is no child: the widget reports the height its blocks need at a given
 * width and paints them itself. Both ways read _blocks and _insets and create a DocBlockPainter
 * from the current theme for each measurement or paint.
 */
#include "features/attachment/viewers/ui/doc_blocks_view.h"

#include "extension/ui/kit/kit_theme.h"
#include "features/attachment/viewers/ui/doc_block_painter.h"
#include "features/attachment/viewers/ui/painted_list.h"

#include <QAbstractListModel>
#include <QListView>
#include <QPainter>
#include <QVBoxLayout>

class DocBlockListModel : public QAbstractListModel {
public:
    // Points at the caller's list without copying it, so that list has to stay in place for as
    // long as the model is used.
    explicit DocBlockListModel(const QList<DocBlock> *blocks, QObject *parent) : QAbstractListModel(parent), _blocks(blocks) {}
    int rowCount(const QModelIndex &parent) const override { return parent.isValid() ? 0 : int(_blocks->size()); }
    // Empty for all roles, because the delegate fetches its block through block().
    QVariant data(const QModelIndex &, int) const override { return {}; }
    const DocBlock &block(int row) const { return _blocks->at(row); }

private:
    const QList<DocBlock> *_blocks;
};

namespace {

// Paints one block per row; the list's insets are painted as part of the first and last rows
// and at the sides of every row.
class DocBlockDelegate : public WidthBoundDelegate {
public:
    DocBlockDelegate(const DocBlockListModel *model, QMargins insets, QListView *view)
        : WidthBoundDelegate(view), _model(model), _insets(insets)
    {
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const DocBlockPainter blocks(KitTheme::theme());
        // The row's rect includes the insets added in measure(); taking them off again leaves the
        // block the height it was measured with.
        const QRect r = option.rect;
        blocks.paint(painter, _model->block(index.row()),
                     QRect(r.left() + _insets.left(), r.top() + extraTop(index.row()), contentWidth(width()),
                           r.height() - extraTop(index.row()) - extraBottom(index.row())));
    }

protected:
    int measure(int row, int width) const override
    {
        const DocBlockPainter painter(KitTheme::theme());
        return painter.height(_model->block(row), contentWidth(width)) + extraTop(row) + extraBottom(row);
    }

private:
    int contentWidth(int width) const { return std::max(1, width - _insets.left() - _insets.right()); }
    int extraTop(int row) const { return row == 0 ? _insets.top() : 0; }
    // A single row is both first and last and so gets the top and the bottom inset.
    int extraBottom(int row) const { return row == _model->rowCount({}) - 1 ? _insets.bottom() : 0; }

    const DocBlockListModel *_model;
    QMargins _insets;
};

} // namespace

DocBlocksView::DocBlocksView(QList<DocBlock> blocks, bool shrinkWrap, QMargins insets, QWidget *parent)
    : QWidget(parent), _blocks(std::move(blocks)), _shrinkWrap(shrinkWrap), _insets(insets)
{
    setObjectName(QStringLiteral("doc-blocks"));
    if (_shrinkWrap) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // Makes layouts ask heightForWidth(), since wrapped text grows taller as the widget gets
        // narrower.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        KitTheme::watch(this, [this](const ThemeData &) { update(); });
        return;
    }
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *list = new WidthBoundListView(this);
    _list = list;
    list->setObjectName(QStringLiteral("doc-blocks-list"));
    list->setAccessibleName(QStringLiteral("document"));
    list->setFocusPolicy(Qt::StrongFocus);
    // Takes the address of the member, as the constructor's parameter has already been moved from.
    auto *model = new DocBlockListModel(&_blocks, list);
    list->setRows(model, new DocBlockDelegate(model, _insets, list));
    layout->addWidget(list);
}

int DocBlocksView::heightForWidth(int width) const
{
    if (!_shrinkWrap)
        return QWidget::heightForWidth(width);
    const DocBlockPainter painter(KitTheme::theme());
    // Must be the same width as in paintEvent(), or the text wraps differently from what was
    // measured. With 12 on each side, a width of 400 leaves 376.
    const int inner = std::max(1, width - _insets.left() - _insets.right());
    int h = _insets.top() + _insets.bottom();
    for (const DocBlock &b : _blocks)
        h += painter.height(b, inner);
    return h;
}

QSize DocBlocksView::sizeHint() const
{
    if (!_shrinkWrap)
        return QWidget::sizeHint();
    // The height depends on a width, so 400 is assumed while the widget has none.
    const int w = width() > 0 ? width() : 400;
    return QSize(w, heightForWidth(w));
}

void DocBlocksView::paintEvent(QPaintEvent *)
{
    // In list mode the child view does the painting.
    if (!_shrinkWrap)
        return;
    QPainter p(this);
    const DocBlockPainter painter(KitTheme::theme());
    const int inner = std::max(1, width() - _insets.left() - _insets.right());
    int y = _insets.top();
    for (const DocBlock &b : _blocks) {
        // Blocks are placed by the same heights that heightForWidth() adds up, so the last one
        // ends at the bottom inset when the widget was given that height.
        const int h = painter.height(b, inner);
        painter.paint(&p, b, QRect(_insets.left(), y, inner, h));
        y += h;
    }
}
