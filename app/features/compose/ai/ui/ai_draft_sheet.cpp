/*
 * Builds two sheets, one that drafts from key points and one that polishes the whole message, both
 * around an AiRunSlot that holds the current run. generate reads the fields, calls the start
 * function from the inputs and puts the returned run in the slot. The slot's changed signal leads
 * to refresh, which sets the buttons from the slot's state. Accepting an answer stores it in
 * _result and emits finished; the sheets do not write to the editor themselves.
 */
#include "features/compose/ai/ui/ai_draft_sheet.h"

#include "core/util/enum_text.h"
#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/divider.h"
#include "features/ai/ai_run.h"
#include "features/ai/ui/ai_panel_header.h"
#include "features/ai/ui/ai_sheet.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Fixes the order of the length chips. The constructor turns _length into an index in this list
// and the chip callback turns an index back into a length, so both must use the same list.
const QList<DraftLength> kLengths{DraftLength::short_, DraftLength::medium, DraftLength::long_};

QPushButton *retryButton(const QString &key, QWidget *parent)
{
    QPushButton *retry = makeButton(ButtonVariant::text, QStringLiteral("重新生成"), QStringLiteral("refresh"), parent);
    retry->setObjectName(key);
    return retry;
}

} // namespace

// Keeps the order of allRewriteTones, as rewriteToneLabels does. The chip rows get both lists and
// their callbacks look the tone up by index, so a different order would select the wrong tone.
QStringList rewriteToneNames()
{
    QStringList names;
    for (RewriteTone tone : allRewriteTones())
        names << rewriteToneName(tone);
    return names;
}

QStringList rewriteToneLabels()
{
    QStringList labels;
    for (RewriteTone tone : allRewriteTones())
        labels << rewriteToneLabel(tone);
    return labels;
}

// _tone and _length are read from _inputs because the parameter has been moved from by then. This
// needs _inputs to be declared before them in the class, since members are initialized in
// declaration order.
AiDraftSheet::AiDraftSheet(Inputs inputs, QWidget *parent)
    : QWidget(parent), _inputs(std::move(inputs)), _tone(_inputs.tone), _length(_inputs.length)
{
    setObjectName(QStringLiteral("ai-draft-sheet"));
    QVBoxLayout *column = aiSheetColumn(this);
    column->addWidget(new AiPanelHeader(QStringLiteral("AI 起草"), _inputs.sourceLabel, this));
    _points = aiTextField(QStringLiteral("draft-points"),
                          QStringLiteral("写几条要点，一行一条。例如：\n周四下午三点评审顺延\n新时间待定"), 3, 6, this);
    // refresh uses the slot and all three buttons, which are created further down, so the text
    // must not be changed in this constructor before they exist.
    connect(_points, &QPlainTextEdit::textChanged, this, &AiDraftSheet::refresh);
    column->addWidget(_points);
    // The callback just stores the choice: a new tone leaves the current run alone and counts from
    // the next generate.
    column->addWidget(new AiChipRow(QStringLiteral("tone"), rewriteToneNames(), rewriteToneLabels(),
                                    int(allRewriteTones().indexOf(_tone)),
                                    [this](int i) { _tone = allRewriteTones().at(i); }, this));
    QStringList lengthNames, lengthLabels;
    for (DraftLength length : kLengths) {
        lengthNames << enumName(length);
        lengthLabels << draftLengthLabel(length);
    }
    column->addWidget(new AiChipRow(QStringLiteral("length"), lengthNames, lengthLabels, int(kLengths.indexOf(_length)),
                                    [this](int i) { _length = kLengths.at(i); }, this));
    // Without a subject there is nothing to offer, so the checkbox is not created and code that
    // uses _subject has to allow for that.
    if (!_inputs.subject.trimmed().isEmpty()) {
        _subject = new QCheckBox(QStringLiteral("把当前主题也告诉 AI"), this);
        _subject->setObjectName(QStringLiteral("draft-use-subject"));
        // Set before the connection is made, so this initial state does not come back through the
        // toggled handler.
        _subject->setChecked(_useSubject);
        connect(_subject, &QCheckBox::toggled, this, [this](bool on) { _useSubject = on; });
        column->addWidget(_subject);
    }
    column->addWidget(new Divider(0, ColorRole::outlineVariant, 0.5, this));
    _slot = new AiRunSlot(QStringLiteral("填好要点后点「生成」"), QStringLiteral("正在起草…"), this);
    connect(_slot, &AiRunSlot::changed, this, &AiDraftSheet::refresh);
    column->addWidget(_slot);

    auto *actions = new QHBoxLayout();
    _retry = retryButton(QStringLiteral("ai-retry"), this);
    // Retry goes through the same generate as the first run, so it sends the fields as they stand
    // now, not the earlier request.
    connect(_retry, &QPushButton::clicked, this, &AiDraftSheet::generate);
    actions->addWidget(_retry);
    actions->addStretch(1);
    _generate = makeButton(ButtonVariant::filled, QStringLiteral("生成"), QString(), this);
    _generate->setObjectName(QStringLiteral("draft-generate"));
    connect(_generate, &QPushButton::clicked, this, &AiDraftSheet::generate);
    actions->addWidget(_generate);
    _insert = makeButton(ButtonVariant::outlined, QStringLiteral("插入正文"), QString(), this);
    _insert->setObjectName(QStringLiteral("draft-insert"));
    connect(_insert, &QPushButton::clicked, this, [this] {
        const QString text = _slot->text();
        // A blank answer leaves the sheet open with no result. The check trims, but the text is
        // stored as it came; ComposeAi cleans it when it is applied.
        if (text.trimmed().isEmpty())
            return;
        // Stored before the signal, since a directly connected receiver runs inside the emit and
        // may read the result there.
        _result = text;
        emit finished();
    });
    actions->addWidget(_insert);
    column->addLayout(actions);
    column->addStretch(1);
    // Sets the opening state: with no run, retry and insert are hidden, and generate waits for
    // some points.
    refresh();
}

AiRun *AiDraftSheet::run() const
{
    return _slot->run();
}

void AiDraftSheet::generate()
{
    const QString points = _points->toPlainText().trimmed();
    if (points.isEmpty() || !_inputs.start)
        return;
    // The subject is tested again so that useSubject is false for a blank subject, whatever
    // _useSubject holds.
    const DraftRequest request{points, _tone, _length, _useSubject && !_inputs.subject.trimmed().isEmpty()};
    // Empties the slot before start is called, so the earlier run is no longer shown while the new
    // one is being made.
    _slot->setRun(nullptr);
    _slot->setRun(_inputs.start(request));
}

// Works out each button from the slot and the points field alone, so it can be called at any time
// once the constructor has built them.
void AiDraftSheet::refresh()
{
    const bool hasRun = _slot->run();
    _retry->setVisible(hasRun);
    _retry->setEnabled(hasRun && !_slot->running());
    // Generate serves just the first run. Once the slot holds one, this button stays off and retry
    // takes its place, even after that run has ended.
    _generate->setEnabled(!hasRun && !_points->toPlainText().trimmed().isEmpty());
    _insert->setVisible(hasRun);
    _insert->setEnabled(_slot->usable());
}

// As in the draft sheet, _tone relies on _inputs being declared before it.
AiPolishSheet::AiPolishSheet(Inputs inputs, QWidget *parent)
    : QWidget(parent), _inputs(std::move(inputs)), _tone(_inputs.tone)
{
    setObjectName(QStringLiteral("ai-polish-sheet"));
    const bool zh = _inputs.zh;
    // Picks one of two UTF-8 literals by the zh flag. Inside this constructor the name hides
    // QObject::tr, so these texts do not go through Qt's translation.
    const auto tr = [zh](const char *en, const char *cn) { return QString::fromUtf8(zh ? cn : en); };
    QVBoxLayout *column = aiSheetColumn(this);
    column->addWidget(new AiPanelHeader(tr("Polish the whole message", "润色全文"), _inputs.sourceLabel, this));
    QLabel *note = aiHint(tr("Only your own text is polished — the quoted message is left exactly as is.",
                             "只润色你自己写的部分，引用的原信一字不动。"),
                          this);
    note->setObjectName(QStringLiteral("polish-note"));
    column->addWidget(note);
    column->addWidget(new AiChipRow(QStringLiteral("polish-tone"), rewriteToneNames(), rewriteToneLabels(),
                                    int(allRewriteTones().indexOf(_tone)),
                                    [this](int i) { _tone = allRewriteTones().at(i); }, this));
    _extra = aiTextField(QStringLiteral("polish-extra"),
                         tr("Extra requirements (optional), e.g. keep the terminology, don't change how I address them",
                            "额外要求（可选），例如：保留专业术语、称呼别改"),
                         2, 4, this);
    // No textChanged connection is needed, because the extra text is optional and no button
    // depends on it.
    column->addWidget(_extra);
    _slot = new AiRunSlot(tr("Pick a tone, add notes, then tap Generate.", "选好语气、写好要求后点「生成」。"),
                          QStringLiteral("正在润色…"), this);
    connect(_slot, &AiRunSlot::changed, this, &AiPolishSheet::refresh);
    column->addWidget(_slot);

    auto *actions = new QHBoxLayout();
    _retry = retryButton(QStringLiteral("polish-retry"), this);
    connect(_retry, &QPushButton::clicked, this, &AiPolishSheet::generate);
    actions->addWidget(_retry);
    actions->addStretch(1);
    _generate = makeButton(ButtonVariant::filled, tr("Generate", "生成"), QString(), this);
    _generate->setObjectName(QStringLiteral("polish-generate"));
    connect(_generate, &QPushButton::clicked, this, &AiPolishSheet::generate);
    actions->addWidget(_generate);
    _replace = makeButton(ButtonVariant::outlined, tr("Replace the body", "替换全文"), QString(), this);
    _replace->setObjectName(QStringLiteral("polish-replace"));
    connect(_replace, &QPushButton::clicked, this, [this] {
        const QString text = _slot->text();
        if (text.trimmed().isEmpty())
            return;
        // As in the draft sheet, the result has to be in place before finished is emitted.
        _result = text;
        emit finished();
    });
    actions->addWidget(_replace);
    column->addLayout(actions);
    column->addStretch(1);
    refresh();
}

AiRun *AiPolishSheet::run() const
{
    return _slot->run();
}

void AiPolishSheet::generate()
{
    if (!_inputs.start)
        return;
    // An empty extra is passed on as it is, so the start function is the one thing generation
    // depends on here.
    const QString extra = _extra->toPlainText().trimmed();
    _slot->setRun(nullptr);
    _slot->setRun(_inputs.start(_tone, extra));
}

void AiPolishSheet::refresh()
{
    const bool hasRun = _slot->run();
    _retry->setVisible(hasRun);
    _retry->setEnabled(hasRun && !_slot->running());
    // Unlike the draft sheet, no field has to be filled first: an empty slot is enough.
    _generate->setEnabled(!hasRun);
    _replace->setVisible(hasRun);
    _replace->setEnabled(_slot->usable());
}
