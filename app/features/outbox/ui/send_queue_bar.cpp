/*
 * Shows a one-line summary of the queued sends and opens the queue sheet when clicked. The first
 * show event that finds a provider scope creates the watcher, and from then on each change of the
 * queue runs refresh. Refresh sets the text and the height, and starts or stops a one-second
 * ticker that calls refresh again, so the countdown moves even when the queue itself does not
 * change.
 */
#include "features/outbox/ui/send_queue_bar.h"

#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/text_styles.h"
#include "extension/ui/kit/theme_colors.h"
#include "features/outbox/outbox_status.h"
#include "features/outbox/ui/outbox_preview.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/ui/provider_watcher.h"
#include "providers/core_providers.h"
#include "providers/sync_providers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>

SendQueueBar::SendQueueBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("sendQueueBar"));
    setFixedHeight(barHeight);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_StyledBackground);
    KitTheme::watch(this, [this](const ThemeData &theme) {
        setStyleSheet(QStringLiteral("QWidget#sendQueueBar { background: %1; }")
                          .arg(cssColor(theme.color(ColorRole::surfaceContainerHighest))));
    });
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 0, 12, 0);
    layout->setSpacing(8);
    layout->addWidget(new IconView(QStringLiteral("schedule_send"), 15, ColorRole::onSurfaceVariant, this));
    _text = new QLabel(this);
    _text->setTextFormat(Qt::PlainText);
    applyTextStyle(_text, TextStyle::labelMedium);
    KitTheme::bindColor(_text, ColorRole::onSurfaceVariant);
    // With an ignored width hint a long line cannot force the bar, and the column around it, to
    // grow wider.
    _text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(_text, 1);
    layout->addWidget(new IconView(QStringLiteral("expand_less"), 16, ColorRole::onSurfaceVariant, this));
    // Without queued mail the bar stays in place 0 pixels high, so it keeps watching the queue.
    setFixedHeight(0);
}

QString SendQueueBar::text() const
{
    // The label may hold a shortened line; the tooltip keeps the full one.
    return _text->toolTip();
}

void SendQueueBar::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Show events repeat, so an existing watcher is kept. Without a scope nothing is set up, and
    // the next show tries again.
    if (_watcher || !ProviderScope::of(this))
        return;
    _watcher = new ProviderWatcher(this, [this] { refresh(); });
    refresh();
}

bool SendQueueBar::isShowing() const
{
    return height() > 0 && maximumHeight() > 0;
}

void SendQueueBar::refresh()
{
    if (!_watcher)
        return;
    const PendingSend queue = _watcher->watch(sendQueueProvider);
    // Runs before the empty check, so a queue that has just drained also settles the ticker before
    // the early return.
    syncTicker(queue.nextAt.has_value());
    if (queue.count == 0) {
        setFixedHeight(0);
        _text->clear();
        _text->setToolTip(QString());
        return;
    }
    const bool zh = localizationsOf(this).isChinese();
    const QString line = OutboxTexts::queueLine(queue.count, queue.nextAt, OutboxPage::nowOf(_watcher), zh);
    // The label can be very narrow before its first layout; the floor of 40 pixels keeps some text
    // in that case.
    _text->setText(_text->fontMetrics().elidedText(line, Qt::ElideRight, std::max(_text->width(), 40)));
    _text->setToolTip(line);
    _text->setAccessibleName(line);
    setAccessibleName(line);
    setFixedHeight(barHeight);
}

void SendQueueBar::syncTicker(bool wanted)
{
    // Only a change of state acts: a running ticker is kept across refreshes, so its own ticks do
    // not restart it.
    if (wanted && !_ticker.isActive()) {
        Clock *clock = _watcher->scope().read(syncClockProvider);
        QPointer<SendQueueBar> self(this);
        _ticker = clock->every(1000, [self] {
            if (self)
                self->refresh();
        });
    } else if (!wanted && _ticker.isActive()) {
        _ticker.cancel();
    }
}

void SendQueueBar::mouseReleaseEvent(QMouseEvent *event)
{
    // A press that is dragged off the bar before release does not open the sheet.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        startDetached(showSendQueueSheet(this));
    QWidget::mouseReleaseEvent(event);
}
