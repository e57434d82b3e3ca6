/*
 * Inserts a snippet at the selection's start as separate paragraphs, first breaking the line when
 * the caret is past its beginning.
 */
#include "features/compose/editor/snippet_insert.h"

#include "features/compose/editor/delta_controller.h"
#include "features/compose/editor/slash_command.h"

#include <algorithm>

void insertSnippet(DeltaController &controller, const QString &text)
{
    if (text.isEmpty())
        return;
    // Capped at length - 1: a start of 12 in a length of 10 gives 9.
    const int position = std::clamp(controller.selection().start(), 0, std::max(0, controller.length() - 1));
    controller.setSelection(position, position);
    if (SlashCommand::currentLine(controller).lineStart < position)
        controller.replaceText(position, 0, QStringLiteral("\n"), DeltaController::Selection{position + 1, position + 1});
    insertParagraphText(controller, text);
}
