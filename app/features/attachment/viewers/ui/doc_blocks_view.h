#pragma once

#include "features/attachment/codecs/doc_blocks.h"

#include <QMargins>
#include <QWidget>

class QListView;
class DocBlockListModel;

// The blocks of a document. Not shrink-wrapped: a scrolling list that lays out and paints
// only the blocks it shows (a model with a painting delegate), `insets` as its inner margin.
// Shrink-wrapped: a column exactly as tall as its blocks at its width, for slide cards and
// table cells.
class DocBlocksView : public QWidget {
    Q_OBJECT
public:
    DocBlocksView(QList<DocBlock> blocks, bool shrinkWrap, QMargins insets, QWidget *parent = nullptr);

    const QList<DocBlock> &blocks() const { return _blocks; }
    bool shrinkWrap() const { return _shrinkWrap; }
    QMargins insets() const { return _insets; }
    // The scrolling list (null when shrink-wrapped).
    QListView *list() const { return _list; }

    bool hasHeightForWidth() const override { return _shrinkWrap; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<DocBlock> _blocks;
    bool _shrinkWrap;
    QMargins _insets;
    QListView *_list = nullptr;
};
