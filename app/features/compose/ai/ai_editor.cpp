/*
 * Cuts operation lists by offset, inserts text at the caret and adapts the compose page's
 * controller to AiEditor.
 */
#include "features/compose/ai/ai_editor.h"

#include "features/compose/editor/delta_controller.h"

Delta sliceDelta(const Delta &document, int from, int to)
{
    Delta out;
    int offset = 0;
    for (const DeltaOp &op : document.ops()) {
        const int end = offset + op.length();
        if (end > from && offset < to) {
            // An embed goes in whole, while a text is cut to the overlap. With from 3, to 8 and a
            // text at 5 to 10, mid starts at 0 and takes 3 characters.
            if (op.isEmbed())
                out.ops().append(op);
            else
                out.ops().append(op.withText(
                    op.insertText().mid(std::max(from - offset, 0), std::min(to, end) - std::max(from, offset))));
        }
        offset = end;
        if (offset >= to)
            break;
    }
    return out;
}

void insertAtCaret(AiEditor &editor, const QString &text)
{
    const AiEditor::Selection selection = editor.selection();
    // The length less one is the offset just before the final line break; max keeps a length of 0
    // from giving -1.
    const int at = selection.exists() ? selection.extent : std::max(editor.length() - 1, 0);
    editor.replaceText(at, 0, text, at + int(text.size()));
}

Delta DeltaAiEditor::document() const
{
    return _controller.document();
}

int DeltaAiEditor::length() const
{
    return _controller.length();
}

QString DeltaAiEditor::plainText(int start, int end) const
{
    const QString text = _controller.plainText();
    start = std::clamp(start, 0, int(text.size()));
    // Clamped against the start that was clamped just before, so a reversed range gives an empty
    // text and std::clamp gets bounds in order.
    end = std::clamp(end, start, int(text.size()));
    return text.mid(start, end - start);
}

AiEditor::Selection DeltaAiEditor::selection() const
{
    const DeltaController::Selection selection = _controller.selection();
    return {selection.base, selection.extent};
}

QStringList DeltaAiEditor::styleKeys() const
{
    QStringList keys;
    const DeltaAttributes style = _controller.selectionStyle();
    for (const auto &entry : style.entries())
        keys.append(entry.first);
    return keys;
}

void DeltaAiEditor::replaceText(int index, int length, const QString &text, int caret)
{
    _controller.replaceText(index, length, text, DeltaController::Selection{caret, caret});
}
