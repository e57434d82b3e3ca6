/*
 * Offers a continuation at the caret once the editor has been quiet for a while. Each content or
 * selection change cancels the timer, drops the current run and, when one is due, arms the timer
 * again. When it fires, the start callback supplies a run whose text and error signals redraw the
 * bubble. The event filter then ends the cycle by inserting or dropping the text. The methods
 * share _run: while it is null the bubble is hidden and every key goes on to the editor.
 */
#include "features/compose/ai/ui/ai_ghost_text.h"

#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/text_styles.h"
#include "features/ai/ai_run.h"
#include "features/compose/ai/inline_continuation.h"
#include "features/compose/editor/delta_controller.h"
#include "features/compose/editor/ui/delta_text_edit.h"
#include "platform/async/clock.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QTextLayout>

namespace {

// At most three lines of `text` at `width`, the last cut with an ellipsis when more follow.
QString threeLines(const QString &text, const QFont &font, int width)
{
    // Newlines become spaces, so lines break only where the width wraps them and three layout
    // lines are the bubble's whole height.
    const QString flat = QString(text).replace(u'\n', u' ');
    QTextLayout layout(flat, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    int consumed = 0;
    while (lines.size() < 3) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        consumed = line.textStart() + line.textLength();
        lines << flat.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    // When text is left after the third line, the rest is joined to that line before eliding, so
    // the cut falls at the width and the ellipsis shows that more follows.
    if (consumed < flat.size() && !lines.isEmpty()) {
        const QFontMetrics metrics(font);
        lines.last() = metrics.elidedText(lines.last() + flat.mid(consumed), Qt::ElideRight, width);
    }
    return lines.join(u'\n');
}

} // namespace

// In a 600x300 overlay with the caret line at left 400, top 270, the line below would end at 314,
// so top becomes 248; left is pulled back to 180 and width is 420. In an overlay 300 wide, left is
// 0 and width 300.
GhostPlacement ghostPlacement(const QRect &caret, const QSize &overlay)
{
    const int line = AiGhostText::lineHeight;
    int top = caret.top() + line;
    if (top + line > overlay.height())
        top = caret.top() - line;
    // std::clamp needs its low bound not above its high one; the inner std::max keeps that true in
    // an overlay smaller than a line or narrower than the bubble.
    top = std::clamp(top, 0, std::max(overlay.height() - line, 0));
    const int left = std::clamp(caret.left(), 0, std::max(overlay.width() - AiGhostText::bubbleMaxWidth, 0));
    const int width = std::clamp(overlay.width() - left, 0, AiGhostText::bubbleMaxWidth);
    return {left, top, width};
}

// The base class reads inputs.edit before inputs is moved from, and _editor is built from _inputs,
// which is declared before it. Both the editor widget and the controller must be non-null.
AiGhostText::AiGhostText(Inputs inputs)
    : QWidget(inputs.edit->viewport()), _inputs(std::move(inputs)), _editor(*_inputs.controller)
{
    setObjectName(QStringLiteral("ai-ghost-overlay"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    if (!_inputs.clock)
        _inputs.clock = &Clock::system();
    _bubble = new QLabel(this);
    _bubble->setObjectName(QStringLiteral("ai-ghost"));
    _bubble->setTextFormat(Qt::PlainText);
    _bubble->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font = textStyleFont(TextStyle::bodyMedium);
    font.setItalic(true);
    _bubble->setFont(font);
    KitTheme::watch(_bubble, [this](const ThemeData &theme) {
        QPalette palette = _bubble->palette();
        palette.setColor(QPalette::WindowText, withOpacity(theme.color(ColorRole::onSurfaceVariant), 0.7));
        _bubble->setPalette(palette);
    });
    _bubble->hide();
    setGeometry(parentWidget()->rect());
    parentWidget()->installEventFilter(this);
    _inputs.edit->installEventFilter(this);
    connect(_inputs.controller, &DeltaController::contentChanged, this, &AiGhostText::onChange);
    connect(_inputs.controller, &DeltaController::selectionChanged, this, &AiGhostText::onChange);
    show();
    // The text present at creation may already call for a continuation, so the first wait can
    // start without an edit.
    onChange();
}

// The run is a child of this widget, so it is only disposed here and QObject frees it.
AiGhostText::~AiGhostText()
{
    _timer.cancel();
    if (_run)
        _run->dispose();
}

// Turning it on does not arm the timer; the next edit or caret move does.
void AiGhostText::setAiEnabled(bool enabled)
{
    if (_inputs.enabled == enabled)
        return;
    _inputs.enabled = enabled;
    if (!enabled)
        clear();
}

void AiGhostText::onChange()
{
    _timer.cancel();
    _armed = false;
    // The old run goes first, so shouldRequest below is asked with no run in place.
    if (_run)
        clear();
    if (!_inputs.enabled)
        return;
    if (InlineContinuation::shouldRequest(_editor, _inputs.enabled, _run != nullptr)) {
        QPointer<AiGhostText> self(this);
        _armed = true;
        _timer = _inputs.clock->schedule(_inputs.delayMs, [self] {
            if (self)
                self->onTimer();
        });
    }
}

void AiGhostText::onTimer()
{
    _armed = false;
    _timer.detach();
    // The conditions are asked again because the setting or the text's state may differ from when
    // the timer was armed.
    if (!_inputs.enabled || !InlineContinuation::shouldRequest(_editor, _inputs.enabled, _run != nullptr) ||
        !_inputs.start)
        return;
    AiRun *run = _inputs.start();
    if (!run)
        return;
    if (_run) {
        _run->dispose();
        _run->deleteLater();
    }
    _run = run;
    _run->setParent(this);
    connect(_run, &AiRun::textChanged, this, &AiGhostText::refreshBubble);
    connect(_run, &AiRun::errorChanged, this, &AiGhostText::refreshBubble);
    refreshBubble();
}

// _run is nulled and the signals are cut before dispose, so nothing the run emits while ending can
// redraw the bubble. The object itself lives until the event loop deletes it.
void AiGhostText::clear()
{
    _timer.cancel();
    _armed = false;
    if (!_run)
        return;
    AiRun *run = _run;
    _run = nullptr;
    run->disconnect(this);
    run->dispose();
    run->deleteLater();
    refreshBubble();
}

std::optional<QRect> AiGhostText::caretRect() const
{
    const AiEditor::Selection selection = _editor.selection();
    if (selection.start() < 0 || selection.start() != selection.end())
        return std::nullopt;
    if (!isVisible() || width() <= 0 || height() <= 0)
        return std::nullopt;
    // The caret's line, bottom-aligned, in the overlay's coordinates (the overlay covers the
    // viewport the cursor rectangle is given in).
    const QRect cursor = _inputs.edit->cursorRect();
    if (!cursor.isValid())
        return std::nullopt;
    // A cursor rectangle with top 100 and height 18 has bottom 117, so the line runs from 96 to
    // 117, as tall as ghostPlacement expects.
    return QRect(cursor.left(), cursor.bottom() + 1 - lineHeight, 0, lineHeight);
}

void AiGhostText::refreshBubble()
{
    // An error hides the bubble but keeps the run, so Tab and Esc are still taken until the run is
    // dropped.
    const bool shown = _run && _run->error().isEmpty() && !_run->text().trimmed().isEmpty();
    const std::optional<QRect> caret = shown ? caretRect() : std::nullopt;
    if (!caret) {
        _bubble->hide();
        return;
    }
    const GhostPlacement place = ghostPlacement(*caret, size());
    if (place.width <= 0) {
        _bubble->hide();
        return;
    }
    _bubble->setText(threeLines(_run->text().trimmed(), _bubble->font(), place.width));
    // Screen readers get the full text, not the three lines cut to fit.
    _bubble->setAccessibleName(_run->text());
    _bubble->setMaximumWidth(place.width);
    _bubble->adjustSize();
    _bubble->move(place.left, place.top);
    _bubble->show();
    _bubble->raise();
}

bool AiGhostText::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        refreshBubble();
        return false;
    }
    if (watched != _inputs.edit || !_run || !_inputs.edit->hasFocus())
        return false;
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
    if ((!tab && key->key() != Qt::Key_Escape) || key->isAutoRepeat())
        return false;
    // The page's shortcuts (Escape leaves it) stay quiet while the ghost takes the key.
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepting the override makes Qt send the key as an ordinary KeyPress, which comes back
        // through this filter and does the work below.
        event->accept();
        return true;
    }
    if (tab) {
        // A copy is needed: inserting the text changes the document, and onChange may drop _run
        // before accept returns.
        const QString text = _run->text();
        // Tab pressed before any text has arrived is swallowed and the run goes on, so no tab
        // lands in the body.
        if (text.trimmed().isEmpty())
            return true;
        InlineContinuation::accept(_editor, text);
    }
    clear();
    return true;
}
