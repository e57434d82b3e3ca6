/*
 * Parses a Word file on a worker through readDocument() and, on success only, puts its blocks in a
 * scrolling list above the footer notes.
 */
#include "features/attachment/viewers/ui/docx_viewer_screen.h"

#include "features/attachment/codecs/docx_codec.h"
#include "features/attachment/viewers/office_view_rules.h"
#include "features/attachment/viewers/ui/doc_blocks_view.h"
#include "features/attachment/viewers/ui/office_views.h"


DocxViewerScreen::DocxViewerScreen(ViewerArgs args, QWidget *parent) : OfficePage(std::move(args), parent)
{
    setObjectName(QStringLiteral("docx-viewer"));
}

void DocxViewerScreen::start()
{
    readDocument<QList<DocBlock>>(&DocxCodec::parse, [this](QList<DocBlock> blocks) {
        _blocks = std::move(blocks);
        // The view gets its own list, as blocks() goes on serving _blocks.
        _view = new DocBlocksView(*_blocks, false, QMargins(16, 12, 16, 12));
        showAboveFooter(_view, OfficeView::docxNotes(chinese()));
    });
}
