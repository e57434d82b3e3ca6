/*
 * Connects the compose page to the AI features. The sheet actions share a path: check what they
 * need, open a sheet with a callback that starts runs, await its result, then act on it if this
 * object still exists. The subject line is made without a sheet, and the ghost overlay asks for
 * its runs through startContinuation. setAi has to supply a service before anything but the local
 * preflight findings can work. Callbacks hold their own reference to the service, so a later setAi
 * does not take it from an open sheet.
 */
#include "features/compose/ai/ui/compose_ai_actions.h"

#include "features/ai/ai_prompts.h"
#include "features/ai/ai_run.h"
#include "features/ai/ai_service.h"
#include "features/ai/ui/ai_sheet.h"
#include "features/compose/ai/ai_preflight.h"
#include "features/compose/ai/compose_ai.h"
#include "features/compose/ai/inline_continuation.h"
#include "features/compose/ai/ui/ai_draft_sheet.h"
#include "features/compose/ai/ui/ai_ghost_text.h"
#include "features/compose/ai/ui/ai_preflight_sheet.h"
#include "features/compose/ai/ui/ai_rewrite_sheet.h"
#include "features/compose/compose_page_link.h"
#include "features/compose/compose_quote.h"
#include "features/compose/compose_text.h"
#include "features/compose/editor/delta_controller.h"
#include "features/compose/editor/snippet_insert.h"
#include "features/compose/editor/ui/delta_text_edit.h"
#include "features/compose/html/delta_to_email_html.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"

#include <QCoro/QCoroSignal>
#include <QWidget>

namespace {

// The text is taken from the mail HTML, so it follows what the conversion puts out, not the
// editor's raw characters.
QString composePlainText(const DeltaController &editor)
{
    return PlainText::fromHtml(DeltaToEmailHtml::convert(editor.document()));
}

bool documentEmpty(const DeltaController &editor)
{
    return editor.plainText().trimmed().isEmpty();
}

} // namespace

ComposeAiActions::ComposeAiActions(Inputs inputs, QObject *parent)
    : QObject(parent), _inputs(std::move(inputs)), _editor(*_inputs.editor)
{
    AiGhostText::Inputs ghost;
    ghost.controller = _inputs.editor;
    ghost.edit = _inputs.edit;
    ghost.enabled = false;
    ghost.clock = _inputs.clock;
    QPointer<ComposeAiActions> self(this);
    // The callback returns null once this object is gone, and the ghost then shows nothing.
    ghost.start = [self]() -> AiRun * { return self ? self->startContinuation() : nullptr; };
    _ghost = new AiGhostText(ghost);
}

ComposeAiActions::~ComposeAiActions()
{
    // The ghost's parent is the editor's viewport, so it would not go with this object by itself.
    delete _ghost;
}

void ComposeAiActions::setAi(std::shared_ptr<AiService> service, std::optional<AiSettings> settings, bool available)
{
    _service = std::move(service);
    _settings = std::move(settings);
    _available = available && _service;
    // The parameter named settings hides the method and has been moved from, so this-> is needed
    // to read the stored settings.
    if (_ghost)
        _ghost->setAiEnabled(_available && this->settings().inlineContinuationEnabled);
}

AiGhostText *ComposeAiActions::ghost() const
{
    return _ghost;
}

std::optional<QString> ComposeAiActions::sourceLabel() const
{
    return _service ? _service->sourceLabel() : std::nullopt;
}

void ComposeAiActions::say(const QString &en, const QString &zh)
{
    if (_inputs.message)
        _inputs.message(_inputs.zh ? zh : en, false);
}

// A bare caret, such as 5 to 5, opens the draft sheet; a range, such as 5 to 9, opens the rewrite
// sheet. The tone is the one the sheet starts with.
void ComposeAiActions::toneChosen(RewriteTone tone)
{
    const AiEditor::Selection selection = _editor.selection();
    if (selection.start() == selection.end())
        startDetached(draftWithAi(tone));
    else
        startDetached(rewriteSelection(tone));
}

QCoro::Task<void> ComposeAiActions::draftWithAi(RewriteTone tone)
{
    if (!_service)
        co_return;
    QPointer<ComposeAiActions> self(this);
    const QString subject = _inputs.subject ? _inputs.subject() : QString();
    AiDraftSheet::Inputs inputs;
    auto service = _service;
    // Service and subject are captured by value, because the sheet calls this for each run, long
    // after these locals' scope could have ended. Retries use the subject as it was when the sheet
    // opened.
    inputs.start = [service, subject](const DraftRequest &request) {
        return ComposeAi::startDraft(*service, request, subject);
    };
    inputs.subject = subject;
    inputs.tone = tone;
    inputs.length = DraftLength::medium;
    inputs.sourceLabel = sourceLabel();
    auto open = openAiSheet(_inputs.page, new AiDraftSheet(inputs));
    const std::optional<QString> answer = co_await open;
    // This object may be destroyed during the await, so members are reached through self from here
    // on.
    if (!self || !answer)
        co_return;
    // Emptiness is judged on the body as it is after the sheet closed: an empty one takes the
    // draft through applyDraft, any other has it inserted beside the existing text.
    if (documentEmpty(*self->_inputs.editor))
        ComposeAi::applyDraft(self->_editor, *answer);
    else
        ComposeAi::insertDraft(self->_editor, *answer);
    self->_inputs.edit->setFocus();
}

QCoro::Task<void> ComposeAiActions::rewriteSelection(RewriteTone tone)
{
    if (!_service)
        co_return;
    const QString selected = RewriteSelection::selectedText(_editor);
    if (selected.trimmed().isEmpty()) {
        say(QStringLiteral("Select the text you want rewritten first"), QStringLiteral("先选中要改写的文字"));
        co_return;
    }
    QPointer<ComposeAiActions> self(this);
    // There is no suspension between reading the text and reading the range, so both describe the
    // same selection.
    const AiEditor::Selection selection = _editor.selection();
    AiRewriteSheet::Inputs inputs;
    inputs.sourceText = selected;
    inputs.rangeStart = selection.start();
    inputs.rangeEnd = selection.end();
    auto service = _service;
    // The lambda's tone is the chip chosen in the sheet and hides the outer one, which only sets
    // the starting chip. A missing extra requirement becomes an empty string.
    inputs.start = [service, selected](RewriteTone tone, const std::optional<QString> &extra) {
        return ComposeAi::startRewrite(*service, selected, tone, extra.value_or(QString()));
    };
    inputs.tone = tone;
    inputs.sourceLabel = sourceLabel();
    auto open = openAiSheet(_inputs.page, new AiRewriteSheet(inputs));
    const std::optional<RewriteOutcome> outcome = co_await open;
    if (!self || !outcome)
        co_return;
    // A discarded answer also goes through applyRewrite. Results not named here pass without a
    // message, and the editor gets the focus back in every case.
    switch (ComposeAi::applyRewrite(self->_editor, *outcome)) {
    case RewriteApplyResult::selectionHasEmbed:
        self->say(QStringLiteral("The selection contains an image, so it can't be rewritten"),
                  QStringLiteral("选区里有图片，没法改写"));
        break;
    case RewriteApplyResult::selectionGone:
        self->say(QStringLiteral("The original selection is gone — select the text again"),
                  QStringLiteral("原来的选区已经不在了，请重新选中要改写的文字"));
        break;
    default:
        break;
    }
    self->_inputs.edit->setFocus();
}

QCoro::Task<void> ComposeAiActions::polishAll()
{
    if (!_service)
        co_return;
    const Delta document = _inputs.editor->document();
    if (ComposeQuote::plainText(document).trimmed().isEmpty()) {
        say(QStringLiteral("The body is still empty"), QStringLiteral("正文还是空的"));
        co_return;
    }
    // The answer replaces the user's part as plain text, so an image there would be lost. The
    // check is given userEnd as its limit, so images in the quoted mail do not block polishing.
    if (ComposeQuote::hasEmbed(document, ComposeQuote::userEnd(document))) {
        say(QStringLiteral("The selection contains an image, so it can't be rewritten"),
            QStringLiteral("选区里有图片，没法改写"));
        co_return;
    }
    QPointer<ComposeAiActions> self(this);
    AiPolishSheet::Inputs inputs;
    auto service = _service;
    DeltaController *editor = _inputs.editor;
    QPointer<DeltaController> editorGuard(editor);
    // The user's own text as it stands when each run starts.
    inputs.start = [service, editorGuard](RewriteTone tone, const QString &extra) {
        // A controller destroyed while the sheet is open gives an empty text here instead of a
        // dangling access.
        const QString own = editorGuard ? ComposeQuote::plainText(editorGuard->document()) : QString();
        return ComposeAi::startRewrite(*service, own, tone, extra);
    };
    inputs.sourceLabel = sourceLabel();
    inputs.zh = _inputs.zh;
    auto open = openAiSheet(_inputs.page, new AiPolishSheet(inputs));
    const std::optional<QString> answer = co_await open;
    if (!self || !answer)
        co_return;
    const QString clean = RewriteSelection::normalize(*answer);
    // An answer that is blank after normalizing must stop here, or the replacement below would
    // erase what the user wrote.
    if (clean.isEmpty()) {
        self->say(QStringLiteral("Polishing returned nothing — the body is unchanged"),
                  QStringLiteral("润色没有返回内容，正文没变"));
        co_return;
    }
    // The end is measured again because the body may have changed while the sheet was open; an
    // older value could cut into the quote or leave old text behind.
    const int userEnd = ComposeQuote::userEnd(self->_inputs.editor->document());
    if (userEnd <= 0)
        co_return;
    // Only the user's part is replaced; the quoted mail stays as it is.
    ComposePageLink *link = self->_inputs.link;
    // The flag is up only around the one edit, with no await in between, so it cannot stay set
    // across a suspension.
    if (link)
        link->setReplacing(true);
    // With a userEnd of 120 and an answer of 90 characters, positions 0 to 120 are replaced and
    // 90, the offset just past the new text, goes along as the last argument.
    self->_editor.replaceText(0, userEnd, clean, int(clean.size()));
    if (link)
        link->setReplacing(false);
}

QCoro::Task<void> ComposeAiActions::suggestReply()
{
    const std::optional<QString> incoming = _inputs.incoming ? _inputs.incoming() : std::nullopt;
    if (!_service || !incoming)
        co_return;
    QPointer<ComposeAiActions> self(this);
    AiReplySheet::Inputs inputs;
    inputs.incoming = *incoming;
    auto service = _service;
    const QString text = *incoming;
    inputs.start = [service, text] { return ComposeAi::startReply(*service, text); };
    inputs.sourceLabel = sourceLabel();
    auto open = openAiSheet(_inputs.page, new AiReplySheet(inputs));
    const std::optional<QString> answer = co_await open;
    if (!self || !answer)
        co_return;
    insertSnippet(*self->_inputs.editor, *answer);
    self->_inputs.edit->setFocus();
}

QCoro::Task<void> ComposeAiActions::suggestSubject()
{
    // One subject request runs at a time; a second call returns until the flag is lowered below.
    if (!_service || _subjectRunning)
        co_return;
    if (documentEmpty(*_inputs.editor)) {
        say(QStringLiteral("Write some body text first — that's what the subject is drawn from"),
            QStringLiteral("先写点正文，才好起标题"));
        co_return;
    }
    QPointer<ComposeAiActions> self(this);
    _subjectRunning = true;
    emit subjectRunningChanged(true);
    QPointer<AiRun> run = ComposeAi::startSubject(*_service, composePlainText(*_inputs.editor),
                                                  _inputs.subject ? _inputs.subject() : QString());
    // As a child the run is deleted with this object, and the QPointer then reads null instead of
    // dangling.
    run->setParent(this);
    // The state is read again after each signal, and a run that has already ended skips the wait.
    while (run && run->running()) {
        auto change = qCoro(run.data(), &AiRun::runningChanged);
        co_await change;
    }
    if (!self)
        co_return;
    // The text is copied out before the run is disposed.
    const QString answer = run ? run->text() : QString();
    if (run) {
        run->dispose();
        run->deleteLater();
    }
    // The flag falls before the signal goes out, so a listener that asks again at once is not
    // turned away.
    self->_subjectRunning = false;
    emit self->subjectRunningChanged(false);
    if (const std::optional<QString> line = AiPrompts::subjectLineIn(answer); line && self->_inputs.setSubject)
        self->_inputs.setSubject(*line);
}

// True means the send may go on. With the check switched off or an empty body that is the answer
// without any sheet; otherwise the sheet opens even when there are no findings.
QCoro::Task<bool> ComposeAiActions::maybePreflight()
{
    const AiSettings current = settings();
    if (!current.preflightEnabled || documentEmpty(*_inputs.editor))
        co_return true;
    QPointer<ComposeAiActions> self(this);
    const QString body = composePlainText(*_inputs.editor);
    const int attachments = _inputs.attachmentCount ? _inputs.attachmentCount() : 0;
    const QString subject = _inputs.subject ? _inputs.subject() : QString();
    AiPreflightSheet::Inputs inputs;
    inputs.findings = AiPreflight::checkLocal(attachments, body, subject);
    // Without this callback the sheet leaves out its AI part and shows only the local findings.
    if (_available && _service) {
        auto service = _service;
        inputs.review = [service, attachments, body, subject] {
            return ComposeAi::startReview(*service, attachments, body, subject);
        };
    }
    inputs.sourceLabel = sourceLabel();
    auto open = openAiSheet(_inputs.page, new AiPreflightSheet(inputs));
    const std::optional<PreflightDecision> decision = co_await open;
    // A sheet closed without an answer gives nullopt, which does not equal sendAnyway, so the mail
    // is not sent.
    co_return decision == PreflightDecision::sendAnyway;
}

AiRun *ComposeAiActions::startContinuation()
{
    if (!_service || !settings().inlineContinuationEnabled)
        return nullptr;
    const ContinuationInput input = InlineContinuation::build(_editor);
    // The input carries a caret marker, so the marker is taken out of a copy before the blank
    // test; otherwise an empty body would count as text. The marker stays in what is sent.
    if (QString(input.text).remove(AiPrompts::caretMarker).trimmed().isEmpty())
        return nullptr;
    return ComposeAi::startContinuation(*_service, input.text, _inputs.subject ? _inputs.subject() : QString());
}
