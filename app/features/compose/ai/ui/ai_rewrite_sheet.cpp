/*
 * Holds two sheets that run the AI and hand an answer back through result() and finished(). In
 * both, an AiRunSlot holds the current run and its change signal calls refresh, which sets the
 * buttons to match. The rewrite sheet waits for generate and ends with an action on the text it
 * was opened on. The reply sheet starts its run in the constructor and ends after a coroutine
 * brings back the opening picked from a second sheet. The result is stored before finished is
 * emitted, so a listener can read it at once.
 */
#include "features/compose/ai/ui/ai_rewrite_sheet.h"

#include "extension/ui/kit/bottom_sheet.h"
#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/kit_style_sheets.h"
#include "extension/ui/kit/divider.h"
#include "extension/ui/kit/plain_text.h"
#include "features/ai/ai_run.h"
#include "features/ai/ui/ai_panel_header.h"
#include "features/ai/ui/ai_sheet.h"
#include "features/compose/ai/ui/ai_draft_sheet.h"
#include "platform/async/task.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The pick list over the reply sheet: one row per opening; a tap closes it with that one.
QCoro::Task<std::optional<QString>> pickCandidate(QWidget *context, QStringList candidates)
{
    auto *list = new QWidget();
    list->setObjectName(QStringLiteral("ai-reply-candidates"));
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(8, 0, 8, 8);
    // The click handlers and the suspended coroutine share this value, and shared ownership keeps
    // it alive for whichever lasts longer. It stays empty when the sheet closes without a pick,
    // and the caller then gets nullopt.
    auto chosen = std::make_shared<std::optional<QString>>();
    QPointer<BottomSheet> sheet = BottomSheet::open(context, list, 0.6);
    if (!sheet)
        co_return std::nullopt;
    for (int i = 0; i < candidates.size(); ++i) {
        const QString candidate = candidates.at(i);
        auto *row = makeButton(ButtonVariant::text, candidate, QString(), list);
        row->setObjectName(QStringLiteral("ai-reply-candidate-%1").arg(i));
        setButtonStyleSheet(row, QStringLiteral("text-align: left; padding: 10px 12px;"));
        column->addWidget(row);
        QObject::connect(row, &QPushButton::clicked, list, [sheet, chosen, candidate] {
            *chosen = candidate;
            // The QPointer is null once the sheet is gone, so a late click cannot touch a deleted
            // sheet.
            if (sheet)
                sheet->dismiss();
        });
    }
    auto closed = BottomSheet::closedOf(sheet);
    co_await closed;
    co_return *chosen;
}

} // namespace

// _tone reads from _inputs, not from the moved-from parameter, and depends on _inputs being
// declared before it.
AiRewriteSheet::AiRewriteSheet(Inputs inputs, QWidget *parent)
    : QWidget(parent), _inputs(std::move(inputs)), _tone(_inputs.tone)
{
    setObjectName(QStringLiteral("ai-rewrite-sheet"));
    QVBoxLayout *column = aiSheetColumn(this);
    column->addWidget(new AiPanelHeader(QStringLiteral("改写"), _inputs.sourceLabel, this));
    column->addWidget(aiQuoteBox(QStringLiteral("ai-original"), _inputs.sourceText, this));
    // Chips are known by index alone, so the names, the labels and allRewriteTones() must keep the
    // same order or a chip would pick another tone. A pick only stores the tone; the next generate
    // uses it.
    column->addWidget(new AiChipRow(QStringLiteral("tone"), rewriteToneNames(), rewriteToneLabels(),
                                    int(allRewriteTones().indexOf(_tone)),
                                    [this](int i) { _tone = allRewriteTones().at(i); }, this));
    _extraToggle = makeButton(ButtonVariant::text, QStringLiteral("额外要求"), QStringLiteral("tune"), this);
    _extraToggle->setObjectName(QStringLiteral("ai-extra-toggle"));
    column->addWidget(_extraToggle, 0, Qt::AlignLeft);
    _extra = aiTextField(QStringLiteral("ai-extra"), QStringLiteral("额外要求（可选），例如：保留专业术语"), 1, 3, this);
    _extra->hide();
    column->addWidget(_extra);
    // The toggle works one way: once the field is open it stays open, and generate passes its text
    // from then on.
    connect(_extraToggle, &QPushButton::clicked, this, [this] {
        _extraToggle->hide();
        _extra->show();
        _extra->setFocus();
    });
    column->addWidget(new Divider(0, ColorRole::outlineVariant, 0.5, this));
    _slot = new AiRunSlot(QStringLiteral("选好语气后点「生成」。"), QStringLiteral("正在改写…"), this);
    connect(_slot, &AiRunSlot::changed, this, &AiRewriteSheet::refresh);
    column->addWidget(_slot);

    // The actions: "生成" before any run; then retry and, with a usable answer, the three ends.
    auto *actions = new QHBoxLayout();
    actions->addStretch(1);
    _generate = makeButton(ButtonVariant::filled, QStringLiteral("生成"), QString(), this);
    _generate->setObjectName(QStringLiteral("rewrite-generate"));
    connect(_generate, &QPushButton::clicked, this, &AiRewriteSheet::generate);
    actions->addWidget(_generate);
    column->addLayout(actions);
    _runActions = new QWidget(this);
    auto *runRow = new QHBoxLayout(_runActions);
    runRow->setContentsMargins(0, 0, 0, 0);
    _retry = makeButton(ButtonVariant::text, QStringLiteral("重新生成"), QStringLiteral("refresh"), _runActions);
    _retry->setObjectName(QStringLiteral("ai-retry"));
    connect(_retry, &QPushButton::clicked, this, &AiRewriteSheet::generate);
    runRow->addWidget(_retry);
    runRow->addStretch(1);
    _finishButtons = new QWidget(_runActions);
    auto *finishRow = new QHBoxLayout(_finishButtons);
    finishRow->setContentsMargins(0, 0, 0, 0);
    const struct {
        ButtonVariant variant;
        const char *label;
        const char *key;
        RewriteAction action;
    } ends[] = {{ButtonVariant::text, "丢弃", "ai-discard", RewriteAction::discard},
                {ButtonVariant::outlined, "插入到下方", "ai-insert-below", RewriteAction::insertBelow},
                {ButtonVariant::filled, "替换", "ai-replace", RewriteAction::replace}};
    for (const auto &end : ends) {
        QPushButton *button = makeButton(end.variant, QString::fromUtf8(end.label), QString(), _finishButtons);
        button->setObjectName(QString::fromLatin1(end.key));
        // The value is copied because the lambda outlives the local table that end refers to.
        const RewriteAction action = end.action;
        connect(button, &QPushButton::clicked, this, [this, action] { finish(action); });
        finishRow->addWidget(button);
    }
    runRow->addWidget(_finishButtons);
    column->addWidget(_runActions);
    column->addStretch(1);
    // No run has been set yet, so this call gives the first state, with only the generate button
    // showing.
    refresh();
}

AiRun *AiRewriteSheet::run() const
{
    return _slot->run();
}

// Serves both the first start and the retry, each time with the tone and extra text as they are
// now. A field never opened gives nullopt, while one opened and left blank gives an empty string.
void AiRewriteSheet::generate()
{
    if (!_inputs.start)
        return;
    // The prompt leaves a blank requirement out.
    const std::optional<QString> extra =
        _extra->isHidden() ? std::nullopt : std::optional<QString>(_extra->toPlainText());
    // The slot lets go of the old run before the callback creates the next, so the old answer is
    // not on show while the new one starts.
    _slot->setRun(nullptr);
    _slot->setRun(_inputs.start(_tone, extra));
}

// The range and source text are those from when the sheet opened, so the caller can apply the
// answer to that selection instead of wherever the caret is now. Discarding also ends here, with
// its own action.
void AiRewriteSheet::finish(RewriteAction action)
{
    _result = RewriteOutcome{action, _slot->text(), _inputs.rangeStart, _inputs.rangeEnd, _inputs.sourceText};
    emit finished();
}

// With no run only generate shows. While one runs, retry is visible but disabled, and the three
// ending buttons wait until the slot calls its answer usable.
void AiRewriteSheet::refresh()
{
    const bool hasRun = _slot->run();
    _generate->setVisible(!hasRun);
    _runActions->setVisible(hasRun);
    _retry->setEnabled(hasRun && !_slot->running());
    _finishButtons->setVisible(_slot->usable());
}

AiReplySheet::AiReplySheet(Inputs inputs, QWidget *parent) : QWidget(parent), _inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("ai-reply-sheet"));
    QVBoxLayout *column = aiSheetColumn(this);
    column->addWidget(new AiPanelHeader(QStringLiteral("回复建议"), _inputs.sourceLabel, this));
    column->addWidget(aiQuoteBox(QStringLiteral("ai-reply-incoming"), _inputs.incoming, this));
    _slot = new AiRunSlot(QString(), QStringLiteral("正在想怎么开头…"), this);
    connect(_slot, &AiRunSlot::changed, this, &AiReplySheet::refresh);
    column->addWidget(_slot);
    auto *actions = new QHBoxLayout();
    _retry = makeButton(ButtonVariant::text, QStringLiteral("重新生成"), QStringLiteral("refresh"), this);
    _retry->setObjectName(QStringLiteral("ai-reply-retry"));
    connect(_retry, &QPushButton::clicked, this, &AiReplySheet::regenerate);
    actions->addWidget(_retry);
    actions->addStretch(1);
    _insert = makeButton(ButtonVariant::filled, QStringLiteral("选一条插入"), QString(), this);
    _insert->setObjectName(QStringLiteral("ai-reply-insert"));
    connect(_insert, &QPushButton::clicked, this, &AiReplySheet::pick);
    actions->addWidget(_insert);
    column->addLayout(actions);
    column->addStretch(1);
    // This comes last because refresh uses _retry and _insert, which must exist before the slot
    // can report a change.
    regenerate();
}

AiRun *AiReplySheet::run() const
{
    return _slot->run();
}

void AiReplySheet::regenerate()
{
    _slot->setRun(nullptr);
    if (_inputs.start)
        _slot->setRun(_inputs.start());
    // Sets the buttons even if there is no start callback or the slot reported no change.
    refresh();
}

void AiReplySheet::pick()
{
    const QStringList candidates = AiPrompts::replyCandidates(_slot->text());
    if (candidates.isEmpty() || _picking)
        return;
    _picking = true;
    QPointer<AiReplySheet> self(this);
    // The lambda captures nothing and takes its state as parameters. Those are copied into the
    // coroutine frame, while captures would sit in the temporary lambda object, which is gone once
    // the coroutine has first suspended.
    startDetached([](QPointer<AiReplySheet> self, QStringList candidates) -> QCoro::Task<void> {
        auto picking = pickCandidate(self, candidates);
        const std::optional<QString> chosen = co_await picking;
        // The reply sheet may be destroyed while the pick list is open, so self is tested before
        // any member is used.
        if (!self)
            co_return;
        // Cleared before the choice is looked at, so a list closed without a pick can be opened
        // again.
        self->_picking = false;
        if (!chosen)
            co_return;
        self->_result = chosen->trimmed();
        emit self->finished();
    }(self, candidates));
}

// Insert depends only on the run having stopped, not on the answer having content; pick returns
// quietly when it finds no opening.
void AiReplySheet::refresh()
{
    const bool running = _slot->running();
    _retry->setEnabled(!running);
    _insert->setEnabled(!running);
}
