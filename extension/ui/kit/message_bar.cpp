/*
 * Builds a message bar from a request and shows it over a host widget, one at a time. The area is
 * a child object of its host and filters the host's events to keep the bar placed and on top.
 * Showing a message hides the previous one, then starts a timer unless the request persists. A
 * timeout, a pressed action and a replacement all end in the same hiding step.
 */
#include "extension/ui/kit/message_bar.h"

#include "platform/async/clock.h"
#include "extension/ui/kit/kit_style_sheets.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/text_styles.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace {
constexpr int barMargin = 16;
constexpr int barMaxWidth = 640;
} // namespace

MessageBar::MessageBar(const MessageBarRequest &request, QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("kitMessageBar"));
    setAttribute(Qt::WA_StyledBackground);
    setAccessibleName(request.text);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 6, 8, 6);
    layout->setSpacing(8);
    _label = new QLabel(this);
    _label->setTextFormat(Qt::PlainText);
    _label->setText(request.text);
    _label->setWordWrap(true);
    // Set before the sheet below is applied, since its error rule selects on this property.
    _label->setProperty("error", request.error);
    applyTextStyle(_label, TextStyle::bodyMedium);
    layout->addWidget(_label, 1);
    QList<MessageBarAction> actions = request.moreActions;
    if (request.action)
        actions.prepend(*request.action);
    for (const MessageBarAction &action : actions) {
        auto *button = new QPushButton(action.label, this);
        button->setAccessibleName(action.label);
        button->setCursor(Qt::PointingHandCursor);
        applyTextStyle(button, TextStyle::labelLarge);
        layout->addWidget(button, 0, Qt::AlignVCenter);
        // The position before appending, captured by value, so each button reports its own place
        // in the request; the first emits both signals.
        const int index = int(_actions.size());
        connect(button, &QPushButton::clicked, this, [this, index] {
            if (index == 0)
                emit actionPressed();
            emit actionPressedAt(index);
        });
        _actions << button;
    }
    setMinimumHeight(48);
    KitTheme::watch(this, [this](const ThemeData &theme) { setStyleSheet(KitStyleSheets::messageBar(theme)); });
}

QString MessageBar::text() const
{
    return _label->text();
}

MessageArea::MessageArea(QWidget *host, Clock &clock) : QObject(host), _host(host), _clock(clock)
{
    setObjectName(QStringLiteral("kitMessageArea"));
    host->installEventFilter(this);
}

MessageArea *MessageArea::install(QWidget *host, Clock &clock)
{
    // Searches direct children only, so an area belonging to a nested widget isn't taken for the
    // host's. The clock passed is ignored when an area exists.
    if (auto *existing = host->findChild<MessageArea *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new MessageArea(host, clock);
}

MessageArea *MessageArea::install(QWidget *host)
{
    return install(host, Clock::system());
}

MessageArea *MessageArea::of(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *area = w->findChild<MessageArea *>(QString(), Qt::FindDirectChildrenOnly))
            return area;
    }
    return nullptr;
}

void MessageArea::show(const MessageBarRequest &request)
{
    // Also cancels the previous timer, which would otherwise hide the new bar early.
    hideCurrent();
    auto *bar = new MessageBar(request, _host);
    _bar = bar;
    QList<MessageBarAction> actions = request.moreActions;
    if (request.action)
        actions.prepend(*request.action);
    if (!actions.isEmpty()) {
        connect(bar, &MessageBar::actionPressedAt, this, [this, actions](int index) {
            // Copied out and run after hiding, so a callback that shows another message doesn't
            // have its bar hidden here.
            const std::function<void()> onPressed = actions.value(index).onPressed;
            hideCurrent();
            if (onPressed)
                onPressed();
        });
    }
    place();
    bar->show();
    bar->raise();
    if (!request.persist)
        _timer = _clock.schedule(qMax(0, request.durationMs), [this] { hideCurrent(); });
    emit messageShown(request.text);
}

void MessageArea::hideCurrent()
{
    _timer.cancel();
    if (!_bar)
        return;
    MessageBar *bar = _bar;
    // Cleared before the signal, so a listener finds no current bar. Deletion is deferred because
    // a click on the bar's own button can lead here.
    _bar = nullptr;
    bar->hide();
    bar->deleteLater();
    emit messageHidden();
}

void MessageArea::place()
{
    if (!_bar)
        return;
    // A host 1000 wide gives 640, centred at x = 180; one 400 wide gives 368 at x = 16.
    const int width = qMin(barMaxWidth, qMax(0, _host->width() - 2 * barMargin));
    _bar->setFixedWidth(width);
    // A height that isn't positive means the layout has no width-dependent height, so the size
    // hint is used.
    const int wanted = _bar->heightForWidth(width) > 0 ? _bar->heightForWidth(width) : _bar->sizeHint().height();
    const int height = qMax(_bar->minimumHeight(), wanted);
    _bar->setGeometry((_host->width() - width) / 2, _host->height() - barMargin - height, width, height);
}

bool MessageArea::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _host && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        place();
    else if (watched == _host && event->type() == QEvent::ChildAdded && _bar)
        _bar->raise();
    return QObject::eventFilter(watched, event);
}
