/*
 * Displays the state of one run by switching between widgets that are all built up front, except
 * for the notice extras. Each of the run's three signals has its own handler: an error swaps the
 * body for the notice, text swaps the spinner for the answer and refits its height, and the
 * running state shows or hides the stop button. The handlers take no arguments and read the
 * current state from the run, so they can be called at any time and in repetition.
 */
#include "features/ai/ui/ai_stream_view.h"

#include "extension/app_extension_registry.h"
#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/circular_progress.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "features/ai/ai_run.h"
#include "features/compose/ui/compose_field_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

AiStreamView::AiStreamView(AiRun *run, const QString &waitingLabel, int maxHeight, QWidget *parent)
    : QWidget(parent), _run(run), _maxHeight(maxHeight)
{
    setObjectName(QStringLiteral("ai-stream-view"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    // The notice: an error icon and the wrapping text, both in the error colour.
    _notice = new QWidget(this);
    _notice->setObjectName(QStringLiteral("ai-notice"));
    auto *noticeColumn = new QVBoxLayout(_notice);
    noticeColumn->setContentsMargins(0, 0, 0, 0);
    noticeColumn->setSpacing(8);
    auto *noticeRow = new QHBoxLayout();
    noticeRow->setSpacing(8);
    noticeRow->addWidget(new IconView(QStringLiteral("error_outline"), 18, ColorRole::error, _notice), 0, Qt::AlignTop);
    _noticeText = plainLabel(QString(), _notice);
    _noticeText->setObjectName(QStringLiteral("ai-notice-text"));
    _noticeText->setWordWrap(true);
    applyTextStyle(_noticeText, TextStyle::bodySmall);
    KitTheme::bindColor(_noticeText, ColorRole::error);
    noticeRow->addWidget(_noticeText, 1);
    noticeColumn->addLayout(noticeRow);
    column->addWidget(_notice);

    // The answer area and the stop control.
    _body = new QWidget(this);
    auto *bodyColumn = new QVBoxLayout(_body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(4);
    _answer = new QScrollArea(_body);
    _answer->setObjectName(QStringLiteral("ai-stream-answer"));
    _answer->setFrameShape(QFrame::NoFrame);
    _answer->setWidgetResizable(true);
    _answer->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _answer->setFixedHeight(0);
    auto *inner = new QWidget();
    inner->setAutoFillBackground(false);
    auto *innerColumn = new QVBoxLayout(inner);
    innerColumn->setContentsMargins(0, 0, 0, 0);
    _waiting = new QWidget(inner);
    _waiting->setObjectName(QStringLiteral("ai-stream-waiting"));
    auto *waitingRow = new QHBoxLayout(_waiting);
    waitingRow->setContentsMargins(0, 4, 0, 4);
    waitingRow->setSpacing(8);
    waitingRow->addWidget(new CircularProgress(14, 2, _waiting));
    auto *waitingText = plainLabel(waitingLabel, _waiting);
    applyTextStyle(waitingText, TextStyle::bodySmall);
    KitTheme::bindColor(waitingText, ColorRole::onSurfaceVariant);
    waitingRow->addWidget(waitingText, 1);
    innerColumn->addWidget(_waiting);
    _text = plainLabel(QString(), inner);
    _text->setObjectName(QStringLiteral("ai-stream-text"));
    _text->setWordWrap(true);
    _text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    applyTextStyle(_text, TextStyle::bodyMedium);
    KitTheme::bindColor(_text, ColorRole::onSurface);
    innerColumn->addWidget(_text);
    innerColumn->addStretch(1);
    _answer->setWidget(inner);
    _answer->viewport()->setAutoFillBackground(false);
    bodyColumn->addWidget(_answer);
    _stop = makeButton(ButtonVariant::text, QStringLiteral("停止"), QStringLiteral("stop"), _body);
    _stop->setObjectName(QStringLiteral("ai-stop"));
    connect(_stop, &QPushButton::clicked, this, [this] {
        // The view doesn't own the run, and the guarded pointer turns null once the run is
        // deleted, so it is tested before each use.
        if (_run)
            _run->stop();
    });
    bodyColumn->addWidget(_stop, 0, Qt::AlignLeft);
    column->addWidget(_body);

    if (_run) {
        connect(_run, &AiRun::errorChanged, this, &AiStreamView::onError);
        connect(_run, &AiRun::textChanged, this, &AiStreamView::onText);
        connect(_run, &AiRun::runningChanged, this, &AiStreamView::onRunning);
    }
    // The run may already hold text or an error when the view is built, so the handlers are called
    // once by hand. Without a run they leave the spinner showing and the notice and stop button
    // hidden.
    onError();
    onText();
    onRunning();
}

void AiStreamView::onError()
{
    const QString error = _run ? _run->error() : QString();
    const bool notice = !error.isEmpty();
    setPlainText(_noticeText, error);
    // The extras are built at the first error and then kept, so later errors don't add a second
    // set. While the registry offers none, _extras stays null and the next error asks again.
    if (notice && !_extras) {
        const QList<ViewBuilder> extras = AppExtensionRegistry::instance().aiNoticeExtras();
        if (!extras.isEmpty()) {
            _extras = new QWidget(_notice);
            _extras->setObjectName(QStringLiteral("ai-notice-extras"));
            auto *flow = new FlowLayout(_extras, 8);
            for (const ViewBuilder &build : extras) {
                // An empty builder and one that returns null are both passed over.
                if (QWidget *extra = build ? build(_extras) : nullptr)
                    flow->addWidget(extra);
            }
            _notice->layout()->addWidget(_extras);
        }
    }
    // Notice and body are swapped as a whole. Text received before the error stays in its label
    // and shows again if the error is cleared.
    _notice->setVisible(notice);
    _body->setVisible(!notice);
}

void AiStreamView::onText()
{
    const QString text = _run ? _run->text() : QString();
    setPlainText(_text, text);
    // Exactly one of the text and the spinner row is shown. fitAnswer() reads the text's flag, so
    // it has to be set before that call.
    _text->setVisible(!text.isEmpty());
    _waiting->setVisible(text.isEmpty());
    fitAnswer();
    // The growing answer stays in view.
    QScrollBar *bar = _answer->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void AiStreamView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A new width wraps the text differently, so the height has to be worked out again.
    fitAnswer();
}

// The answer area grows with its text up to the height limit, then scrolls.
void AiStreamView::fitAnswer()
{
    const int width = std::max(_answer->width(), 1);
    const int wanted = _text->isHidden() ? _waiting->sizeHint().height() : _text->heightForWidth(width);
    // The spinner row's height is the lower bound, so the area doesn't shrink when a short first
    // piece replaces it. With a row of 22 and a limit of 240, a text of 18 gives 22, one of 130
    // gives 130, and one of 600 gives 240 with the rest scrolled.
    const int height = std::min(std::max(wanted, _waiting->sizeHint().height()), _maxHeight);
    // A height change can bring another resize, which calls this method again; leaving an
    // unchanged height alone ends that cycle.
    if (_answer->height() != height)
        _answer->setFixedHeight(height);
}

void AiStreamView::onRunning()
{
    _stop->setVisible(_run && _run->running());
}

AiRun *AiStreamView::run() const
{
    return _run;
}

bool AiStreamView::showsNotice() const
{
    // isHidden() reports the flag set by setVisible(), not whether the widget is on screen, so the
    // answer holds even before the window is shown.
    return !_notice->isHidden();
}

bool AiStreamView::showsWaiting() const
{
    // The spinner row keeps its own flag while the notice hides the body, so both are checked.
    return !_body->isHidden() && !_waiting->isHidden();
}

QString AiStreamView::shownText() const
{
    return _text->isHidden() ? QString() : plainTextOf(_text);
}
