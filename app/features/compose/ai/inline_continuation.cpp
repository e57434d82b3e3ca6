/*
 * Decides whether the caret is at a place worth continuing, builds the context for the request and
 * inserts the accepted text. build walks the operations up to the quote boundary, copying the
 * user's text with the caret marker, and renders the rest as plain text. When both exceed
 * contextBudget, the quote is cut before the user's text. Only accept changes the editor.
 */
#include "features/compose/ai/inline_continuation.h"

#include "features/ai/ai_prompts.h"
#include "features/compose/ai/ai_editor.h"
#include "features/compose/compose_quote.h"
#include "features/compose/compose_text.h"
#include "features/compose/html/delta_to_email_html.h"

QString ContinuationInput::toString() const
{
    return QStringLiteral("ContinuationInput(len=%1, quoteTrimmed=%2, userTrimmed=%3)")
        .arg(text.size())
        .arg(quoteTrimmed ? QStringLiteral("true") : QStringLiteral("false"),
             userTrimmed ? QStringLiteral("true") : QStringLiteral("false"));
}

bool InlineContinuation::shouldRequest(const AiEditor &editor, bool enabled, bool busy)
{
    if (!enabled || busy)
        return false;
    const AiEditor::Selection selection = editor.selection();
    if (selection.start() < 0 || selection.start() != selection.end())
        return false;
    const int caret = selection.extent;
    const int length = editor.length();
    // The final line break takes the last offset, so a caret inside the text is at most length -
    // 1.
    if (caret <= 0 || caret >= length)
        return false;
    const QStringList keys = editor.styleKeys();
    if (keys.contains(QStringLiteral("code-block")) || keys.contains(QStringLiteral("blockquote")))
        return false;
    const QString after = editor.plainText(caret, length);
    // Text right after the caret means the line goes on. An embed there blocks the request too,
    // since it reads as U+FFFC.
    if (!after.isEmpty() && !after.startsWith(u'\n'))
        return false;
    const QString before = editor.plainText(0, caret);
    // On the first line lastIndexOf gives -1, so mid starts at 0. Trimming strips just the ends,
    // so spaces between words count toward minimumLine.
    const QString line = before.mid(before.lastIndexOf(u'\n') + 1).trimmed();
    return line.size() >= minimumLine;
}

ContinuationInput InlineContinuation::build(const AiEditor &editor)
{
    const Delta document = editor.document();
    const int length = document.length();
    // Without a selection the extent is negative and clamps to 0.
    const int caret = std::clamp(editor.selection().extent, 0, length);
    const int boundary = std::clamp(ComposeQuote::userEnd(document), 0, length);

    // The user's text, the marker written once where the caret is (at the end when the caret
    // lies in the quote).
    QString user;
    bool marked = false;
    int offset = 0;
    for (const DeltaOp &op : document.ops()) {
        if (offset >= boundary)
            break;
        if (op.isEmbed()) {
            if (offset == caret && !marked) {
                user += AiPrompts::caretMarker;
                marked = true;
            }
            // An embed adds no text but still takes one offset, which keeps the count in step with
            // the caret and the boundary.
            ++offset;
            continue;
        }
        for (const QChar c : op.insertText()) {
            if (offset >= boundary)
                break;
            if (offset == caret && !marked) {
                user += AiPrompts::caretMarker;
                marked = true;
            }
            if (c != QChar(0xFFFC))
                user += c;
            ++offset;
        }
    }
    // Reached when the caret lies at or past the boundary, where the walk stops, or when there is
    // no user text.
    if (!marked)
        user += AiPrompts::caretMarker;

    QString quote;
    if (boundary < length) {
        const Delta slice = sliceDelta(document, boundary, length);
        if (!slice.isEmpty())
            quote = PlainText::fromHtml(DeltaToEmailHtml::convert(slice)).trimmed();
    }

    ContinuationInput input;
    const int separator = int(quoteSeparator.size());
    const int userLength = int(user.size());
    if (userLength + int(quote.size()) + separator > contextBudget) {
        // What the user's text and the separator leave for the quote, which keeps its beginning.
        // If the separator took 40, a user text of 2500 and a quote of 900 would leave 460, for a
        // total of 3000.
        const int room = contextBudget - separator - userLength;
        if (room < quote.size()) {
            quote = room > 0 ? quote.left(room) : QString();
            input.quoteTrimmed = true;
        }
        const int overflow = userLength + int(quote.size()) + separator - contextBudget;
        if (overflow > 0) {
            // Cuts from the front, so the end of the user's text stays. With a separator of 40 and
            // a user text of 3100, 140 characters go and 2960 remain.
            user = user.mid(std::min(overflow, userLength));
            input.userTrimmed = true;
        }
    }
    input.text = quote.trimmed().isEmpty() ? user : user + quoteSeparator + quote;
    return input;
}

void InlineContinuation::accept(AiEditor &editor, const QString &text)
{
    if (!text.isEmpty())
        insertAtCaret(editor, text);
}
