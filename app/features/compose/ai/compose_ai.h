#pragma once

#include "features/ai/ai_prompts.h"

#include <QCoro/QCoroTask>
#include <QString>

class AiEditor;
class AiRun;
class AiService;
struct AiStart;

// What the draft sheet asks for.
struct DraftRequest {
    QString points; // trimmed
    RewriteTone tone = RewriteTone::polish;
    DraftLength length = DraftLength::medium;
    bool useSubject = false;

    QString toString() const;
    bool operator==(const DraftRequest &) const = default;
};

enum class RewriteAction { replace, insertBelow, discard };

// The rewrite sheet's answer. The range and the text it held when the sheet opened travel with
// it: the answer goes only where that text still stands.
struct RewriteOutcome {
    RewriteAction action = RewriteAction::discard;
    QString text;
    int start = -1;
    int end = -1;
    QString sourceText;
};

enum class SelectionReplaceability { ok, collapsed, hasEmbed };
enum class RewriteApplyResult { applied, discarded, emptyResult, selectionGone, selectionHasEmbed };

// The editor operations of the rewrite and polish tools. Every edit is one replace-text call.
namespace RewriteSelection {
// The cleaned form of an AI answer: line breaks unified, code-fence lines, zero-width spaces
// and byte-order marks removed, three or more line breaks cut to two, trimmed.
QString normalize(const QString &text);
// The text of [start, end) without embed placeholders; "" when the range is empty or negative.
QString textOf(const AiEditor &editor, int start, int end);
QString selectedText(const AiEditor &editor);
SelectionReplaceability replaceabilityOf(const AiEditor &editor, int start, int end);
SelectionReplaceability replaceability(const AiEditor &editor);
// Replaces the range (only when `ok`), caret after the new text.
bool replaceRange(AiEditor &editor, int start, int end, const QString &text);
bool replaceSelection(AiEditor &editor, const QString &text);
// Inserts "\n" + text at `end` (a collapsed range counts), caret after it.
bool insertBelowRange(AiEditor &editor, int start, int end, const QString &text);
bool insertBelow(AiEditor &editor, const QString &text);
} // namespace RewriteSelection

// Starts the compose tasks (each returns a new run at once; the caller owns and disposes it)
// and writes answers into the editor.
namespace ComposeAi {
AiRun *startDraft(AiService &service, const DraftRequest &request, const QString &subject);
AiRun *startReview(AiService &service, int attachmentCount, const QString &body, const QString &subject);
AiRun *startContinuation(AiService &service, const QString &input, const QString &subject);
AiRun *startReply(AiService &service, const QString &incoming);
AiRun *startSubject(AiService &service, const QString &body, const QString &subject);
AiRun *startRewrite(AiService &service, const QString &passage, RewriteTone tone, const QString &extra = {});
// A pending run that adopts the start when it comes, or a refusal naming the failure.
AiRun *adopt(QCoro::Task<AiStart> &&start);

// Replaces the whole body (but its final line break); false when the cleaned text is empty.
bool applyDraft(AiEditor &editor, const QString &text);
// Inserts at the caret (the end of the text without a selection); false when empty.
bool insertDraft(AiEditor &editor, const QString &text);
RewriteApplyResult applyRewrite(AiEditor &editor, const RewriteOutcome &outcome);
} // namespace ComposeAi
