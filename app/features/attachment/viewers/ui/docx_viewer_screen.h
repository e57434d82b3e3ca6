#pragma once

#include "features/attachment/codecs/doc_blocks.h"
#include "features/attachment/viewers/ui/office_views.h"

#include <optional>

class DocBlocksView;

// A Word attachment as a flow of blocks (text, headings, lists, quotes, tables) above a footer
// saying that images and layout are not shown; a failure shows its fixed message instead.
class DocxViewerScreen : public OfficePage {
    Q_OBJECT
public:
    explicit DocxViewerScreen(ViewerArgs args, QWidget *parent = nullptr);

    const std::optional<QList<DocBlock>> &blocks() const { return _blocks; }
    DocBlocksView *blocksView() const { return _view; }

protected:
    void start() override;

private:
    std::optional<QList<DocBlock>> _blocks;
    DocBlocksView *_view = nullptr;
};
