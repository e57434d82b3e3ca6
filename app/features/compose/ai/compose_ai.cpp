/*
 * Starts the compose AI tasks and writes their answers into the body editor. Each start function
 * passes the service's coroutine to adopt, which returns an AiRun that a detached coroutine later
 * fills with the result. Answers come back through applyDraft, insertDraft and applyRewrite, which
 * clean the text with normalize and refuse an empty one before they touch the editor. A rewrite
 * must also find its source text unchanged at the range it was taken from.
 */
#include "features/compose/ai/compose_ai.h"

#include "core/util/enum_text.h"
#include "features/ai/ai_run.h"
#include "features/ai/ai_service.h"
#include "features/compose/ai/ai_editor.h"
#include "platform/async/task.h"

#include <QPointer>
#include <QRegularExpression>

namespace {

QString unifyBreaks(QString text)
{
    // The pair goes first: with lone carriage returns replaced first, one "\r\n" would become two
    // line breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

// Takes its parameters by value because the coroutine can outlive the call that made it; its frame
// then owns the task and the guarded pointer.
QCoro::Task<void> adoptWhenStarted(QPointer<AiRun> run, QCoro::Task<AiStart> start)
{
    AiStart result;
    try {
        result = co_await start;
    } catch (...) {
        // A start that throws becomes a refusal, so the run still gets an answer instead of
        // staying pending.
        result = AiStart::refused(AiRun::describeError(std::current_exception()));
    }
    // The run may have been deleted during the wait; the QPointer is then null and the result is
    // dropped.
    if (run)
        run->adopt(std::move(result));
}

} // namespace

QString DraftRequest::toString() const
{
    return QStringLiteral("DraftRequest(%1, %2, useSubject=%3)")
        .arg(rewriteToneName(tone), enumName(length), useSubject ? QStringLiteral("true") : QStringLiteral("false"));
}

QString RewriteSelection::normalize(const QString &text)
{
    // Multiline mode lets ^ and $ match at each line, so a line with just a fence such as "```cpp"
    // goes, while backticks that share a line with other text stay.
    static const QRegularExpression fence(QStringLiteral("^\\s*```[a-zA-Z0-9_+#-]*\\s*$"),
                                          QRegularExpression::MultilineOption);
    static const QRegularExpression manyBreaks(QStringLiteral("\n{3,}"));
    QString out = unifyBreaks(text);
    out.remove(fence);
    out.remove(QChar(0x200B));
    out.remove(QChar(0xFEFF));
    // Runs after the removals because they can bring line breaks together: "a\n```\n```\nb"
    // becomes "a\n\n\nb" and is cut here to "a\n\nb".
    out.replace(manyBreaks, QStringLiteral("\n\n"));
    return out.trimmed();
}

QString RewriteSelection::textOf(const AiEditor &editor, int start, int end)
{
    if (start < 0 || end < 0 || start == end)
        return {};
    QString text = editor.plainText(std::min(start, end), std::max(start, end));
    // The result can be shorter than the range. applyRewrite compares it with sourceText, so that
    // text has to be taken in this same form, without placeholders.
    text.remove(QChar(0xFFFC));
    return text;
}

QString RewriteSelection::selectedText(const AiEditor &editor)
{
    const AiEditor::Selection selection = editor.selection();
    return textOf(editor, selection.start(), selection.end());
}

SelectionReplaceability RewriteSelection::replaceabilityOf(const AiEditor &editor, int start, int end)
{
    // A reversed range counts as collapsed here, while textOf swaps the ends.
    if (start < 0 || end < 0 || end <= start)
        return SelectionReplaceability::collapsed;
    int offset = 0;
    // The document is a copy: keep it alive for the whole walk.
    const Delta document = editor.document();
    for (const DeltaOp &op : document.ops()) {
        if (offset >= end)
            break;
        // An embed counts by its offset: for the range 3 to 6, one at 3 or 5 blocks the
        // replacement and one at 6 does not.
        if (op.isEmbed() && offset >= start)
            return SelectionReplaceability::hasEmbed;
        offset += op.length();
    }
    return SelectionReplaceability::ok;
}

SelectionReplaceability RewriteSelection::replaceability(const AiEditor &editor)
{
    const AiEditor::Selection selection = editor.selection();
    return replaceabilityOf(editor, selection.start(), selection.end());
}

bool RewriteSelection::replaceRange(AiEditor &editor, int start, int end, const QString &text)
{
    if (replaceabilityOf(editor, start, end) != SelectionReplaceability::ok)
        return false;
    // Breaks are unified before the caret is worked out, since each "\r\n" shrinks from two
    // characters to one and the caret would otherwise land too far on.
    const QString clean = unifyBreaks(text);
    editor.replaceText(start, end - start, clean, start + int(clean.size()));
    return true;
}

bool RewriteSelection::replaceSelection(AiEditor &editor, const QString &text)
{
    const AiEditor::Selection selection = editor.selection();
    return replaceRange(editor, selection.start(), selection.end(), text);
}

bool RewriteSelection::insertBelowRange(AiEditor &editor, int start, int end, const QString &text)
{
    if (start < 0 || end < 0)
        return false;
    QString clean = unifyBreaks(text);
    // One closing break is dropped: where `end` stands at the end of a line, the break already
    // there closes the new text, and a second would leave a blank line.
    if (clean.endsWith(u'\n'))
        clean.chop(1);
    // The extra 1 is the leading break: with end 10 and 5 characters of text, the caret lands at
    // 16.
    editor.replaceText(end, 0, u'\n' + clean, end + int(clean.size()) + 1);
    return true;
}

bool RewriteSelection::insertBelow(AiEditor &editor, const QString &text)
{
    const AiEditor::Selection selection = editor.selection();
    return insertBelowRange(editor, selection.start(), selection.end(), text);
}

AiRun *ComposeAi::adopt(QCoro::Task<AiStart> &&start)
{
    auto *run = new AiRun();
    // The detached task holds the run through a QPointer, so it does not keep the run alive for a
    // caller that has let it go.
    startDetached(adoptWhenStarted(QPointer<AiRun>(run), std::move(start)));
    return run;
}

AiRun *ComposeAi::startDraft(AiService &service, const DraftRequest &request, const QString &subject)
{
    // Without useSubject the service gets an empty subject even when the caller passed one.
    return adopt(service.draft(request.points, request.tone, request.length,
                               request.useSubject ? subject : QString()));
}

AiRun *ComposeAi::startReview(AiService &service, int attachmentCount, const QString &body, const QString &subject)
{
    return adopt(service.review(subject, body, attachmentCount));
}

AiRun *ComposeAi::startContinuation(AiService &service, const QString &input, const QString &subject)
{
    return adopt(service.continuation(input, subject));
}

AiRun *ComposeAi::startReply(AiService &service, const QString &incoming)
{
    return adopt(service.replySuggestions(incoming));
}

AiRun *ComposeAi::startSubject(AiService &service, const QString &body, const QString &subject)
{
    return adopt(service.subject(body, subject));
}

AiRun *ComposeAi::startRewrite(AiService &service, const QString &passage, RewriteTone tone, const QString &extra)
{
    return adopt(service.rewrite(passage, tone, extra));
}

bool ComposeAi::applyDraft(AiEditor &editor, const QString &text)
{
    const QString clean = RewriteSelection::normalize(text);
    if (clean.isEmpty())
        return false;
    // The range stops one short of the length so that the final line break stays; max covers a
    // length of 0.
    editor.replaceText(0, std::max(editor.length() - 1, 0), clean, int(clean.size()));
    return true;
}

bool ComposeAi::insertDraft(AiEditor &editor, const QString &text)
{
    const QString clean = RewriteSelection::normalize(text);
    if (clean.isEmpty())
        return false;
    insertAtCaret(editor, clean);
    return true;
}

RewriteApplyResult ComposeAi::applyRewrite(AiEditor &editor, const RewriteOutcome &outcome)
{
    if (outcome.action == RewriteAction::discard)
        return RewriteApplyResult::discarded;
    const QString clean = RewriteSelection::normalize(outcome.text);
    if (clean.isEmpty())
        return RewriteApplyResult::emptyResult;
    // The answer belongs to the text the sheet was opened on: it goes in only while the
    // document still holds exactly that text at that range.
    if (outcome.start < 0 || outcome.end <= outcome.start || outcome.end > editor.length() ||
        RewriteSelection::textOf(editor, outcome.start, outcome.end) != outcome.sourceText)
        return RewriteApplyResult::selectionGone;
    // Inserting removes nothing, so embeds inside the range are no obstacle and the replaceability
    // check is skipped.
    if (outcome.action == RewriteAction::insertBelow)
        return RewriteSelection::insertBelowRange(editor, outcome.start, outcome.end, clean)
                   ? RewriteApplyResult::applied
                   : RewriteApplyResult::selectionGone;
    // Asked here as well as in replaceRange, whose plain false could not tell an embed from a lost
    // range.
    switch (RewriteSelection::replaceabilityOf(editor, outcome.start, outcome.end)) {
    case SelectionReplaceability::hasEmbed:
        return RewriteApplyResult::selectionHasEmbed;
    case SelectionReplaceability::collapsed:
        return RewriteApplyResult::selectionGone;
    case SelectionReplaceability::ok:
        break;
    }
    return RewriteSelection::replaceRange(editor, outcome.start, outcome.end, clean) ? RewriteApplyResult::applied
                                                                                     : RewriteApplyResult::selectionGone;
}
