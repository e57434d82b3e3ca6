/*
 * Shows the local findings, an optional AI review and the two answers to whether the mail goes
 * out. Given a review callback, the ask button calls startReview, the slot holds the run, and each
 * change of the slot rebuilds the list of AI findings. Both answers pass through finish, which
 * stores the decision before it emits finished, so a listener can read result() at once. Without
 * the callback the review widgets stay null, and the methods that use them check for that.
 */
#include "features/compose/ai/ui/ai_preflight_sheet.h"

#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/divider.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "features/ai/ai_prompts.h"
#include "features/ai/ai_run.h"
#include "features/ai/ui/ai_panel_header.h"
#include "features/ai/ui/ai_sheet.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel *sectionTitle(const QString &text, QWidget *parent)
{
    QLabel *label = plainLabel(text, parent);
    applyTextStyle(label, TextStyle::titleSmall);
    KitTheme::bindColor(label, ColorRole::onSurface);
    return label;
}

// One finding: an icon and the wrapping text.
QWidget *findingRow(const QString &key, const QString &icon, ColorRole color, const QString &text, QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(key);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(8);
    // Top alignment keeps the icon beside the first line when the text wraps.
    layout->addWidget(new IconView(icon, 18, color, row), 0, Qt::AlignTop);
    QLabel *label = plainLabel(text, row);
    label->setWordWrap(true);
    applyTextStyle(label, TextStyle::bodyMedium);
    KitTheme::bindColor(label, color);
    layout->addWidget(label, 1);
    row->setAccessibleName(text);
    return row;
}

} // namespace

AiPreflightSheet::AiPreflightSheet(Inputs inputs, QWidget *parent) : QWidget(parent), _inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("ai-preflight-sheet"));
    QVBoxLayout *column = aiSheetColumn(this, 10);
    column->addWidget(new AiPanelHeader(QStringLiteral("发送前检查"), _inputs.sourceLabel, this));
    column->addWidget(sectionTitle(QStringLiteral("本地检查"), this));
    for (int i = 0; i < _inputs.findings.size(); ++i)
        column->addWidget(findingRow(QStringLiteral("local-%1").arg(i), QStringLiteral("error_outline"), ColorRole::error,
                                     _inputs.findings.at(i).message, this));
    if (_inputs.findings.isEmpty()) {
        QLabel *clean = aiHint(QStringLiteral("没有发现问题"), this);
        clean->setObjectName(QStringLiteral("preflight-local-clean"));
        column->addWidget(clean);
    }
    if (_inputs.review) {
        column->addWidget(new Divider(0, ColorRole::outlineVariant, 0.5, this));
        column->addWidget(sectionTitle(QStringLiteral("AI 建议"), this));
        _ask = makeButton(ButtonVariant::text, QStringLiteral("让 AI 再看看（会消耗一次调用）"),
                          QStringLiteral("auto_awesome"), this);
        _ask->setObjectName(QStringLiteral("preflight-ask-ai"));
        _ask->setAutoDefault(true);
        connect(_ask, &QPushButton::clicked, this, &AiPreflightSheet::startReview);
        column->addWidget(_ask, 0, Qt::AlignLeft);
        _slot = new AiRunSlot(QString(), QStringLiteral("正在检查…"), this);
        // The slot stays hidden until startReview shows it in place of the ask button.
        _slot->hide();
        connect(_slot, &AiRunSlot::changed, this, &AiPreflightSheet::refreshReview);
        column->addWidget(_slot);
        _reviewList = new QWidget(this);
        _reviewList->setObjectName(QStringLiteral("preflight-ai-findings"));
        // Giving the layout its widget as parent installs it there, which is why it can be reached
        // through layout() from here on.
        new QVBoxLayout(_reviewList);
        _reviewList->layout()->setContentsMargins(0, 0, 0, 0);
        column->addWidget(_reviewList);
    }
    auto *actions = new QHBoxLayout();
    actions->addStretch(1);
    QPushButton *back = makeButton(ButtonVariant::text, QStringLiteral("返回修改"), QString(), this);
    back->setObjectName(QStringLiteral("preflight-back"));
    // With autoDefault this button takes Enter itself while it has the focus. Otherwise the key
    // could pass up to keyPressEvent, which would send the mail the user wanted to go back to.
    back->setAutoDefault(true);
    connect(back, &QPushButton::clicked, this, [this] { finish(PreflightDecision::backToEdit); });
    actions->addWidget(back);
    QPushButton *send = makeButton(ButtonVariant::filled, QStringLiteral("仍然发送"), QStringLiteral("send"), this);
    send->setObjectName(QStringLiteral("preflight-send"));
    connect(send, &QPushButton::clicked, this, [this] { finish(PreflightDecision::sendAnyway); });
    send->setDefault(true);
    // The sheet hands the keyboard to its primary answer when it opens.
    setFocusProxy(send);
    _send = send;
    actions->addWidget(send);
    column->addLayout(actions);
    column->addStretch(1);
}

// Null when no review is offered as well as when none has been started.
AiRun *AiPreflightSheet::run() const
{
    return _slot ? _slot->run() : nullptr;
}

// The ask button is hidden on the first start, so a second click cannot spend another call. The
// slot is emptied before the callback makes the new run, so an earlier answer does not stand
// beside it.
void AiPreflightSheet::startReview()
{
    if (!_inputs.review || !_slot)
        return;
    _ask->hide();
    _slot->show();
    _slot->setRun(nullptr);
    _slot->setRun(_inputs.review());
}

void AiPreflightSheet::keyPressEvent(QKeyEvent *event)
{
    // Enter that no button of the sheet took (the focus on a finding, say) sends.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier
        && _send && _send->isVisible()) {
        _send->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Both answers come through here, so going back to edit also ends a review that is still
// streaming.
void AiPreflightSheet::finish(PreflightDecision decision)
{
    // Leaving stops a review still running.
    if (_slot && _slot->run())
        _slot->run()->stop();
    _result = decision;
    emit finished();
}

void AiPreflightSheet::refreshReview()
{
    // The slot is connected before the list is created, so a change reported that early has
    // nothing to fill.
    if (!_reviewList)
        return;
    // Only direct children are collected, and each row deletes its own icon and label. A recursive
    // search would return those too, and qDeleteAll would then delete them twice.
    qDeleteAll(_reviewList->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
    AiRun *run = _slot->run();
    // Rows appear only after a run has ended without an error, because the last line of a partial
    // answer may be cut short. Until then the list stays empty.
    if (!run || run->running() || !run->error().isEmpty())
        return;
    const QStringList lines = AiPrompts::parseLines(run->text());
    for (int i = 0; i < lines.size(); ++i)
        _reviewList->layout()->addWidget(findingRow(QStringLiteral("ai-finding-%1").arg(i), QStringLiteral("lightbulb"),
                                                    ColorRole::onSurface, lines.at(i), _reviewList));
    // An answer without any lines gets a hint of its own, so a review that found nothing looks
    // different from one that has not finished.
    if (lines.isEmpty()) {
        QLabel *clean = aiHint(QStringLiteral("AI 也没看出问题"), _reviewList);
        clean->setObjectName(QStringLiteral("preflight-ai-clean"));
        _reviewList->layout()->addWidget(clean);
    }
}
