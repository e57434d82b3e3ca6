/*
 * Draws a toolbar button from the sync state of all instances and turns mouse gestures into
 * actions. refresh() reads the providers through a watcher made on first show, stores the busy and
 * trouble flags, and picks the tooltip and icon from them; a provider change, theme change or
 * language change runs it again. Press, timer and release share _pressSeq and _longPressed, so
 * that one gesture ends in either a tap or a long press. A tap goes by the busy flag that the last
 * refresh() left.
 */
#include "features/sync/ui/sync_status_panel.h"

#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/message_bar.h"
#include "features/shell/routes.h"
#include "features/sync/sync_texts.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/ui/provider_watcher.h"
#include "providers/core_providers.h"
#include "providers/sync_controller.h"
#include "providers/sync_providers.h"
#include "providers/sync_scheduler_provider.h"
#include "router.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPointer>

SyncStatusButton::SyncStatusButton(QWidget *parent) : QToolButton(parent)
{
    setObjectName(QStringLiteral("syncStatusButton"));
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(40, 40);
    setIconSize(QSize(22, 22));
    KitTheme::watch(this, [this](const ThemeData &) { refresh(); });
}

void SyncStatusButton::showEvent(QShowEvent *event)
{
    QToolButton::showEvent(event);
    // The scope is looked up here and not in the constructor, where the button may not yet sit
    // under one. Until a watcher exists, refresh() shows the idle cloud.
    if (!_watcher && ProviderScope::of(this))
        _watcher = new ProviderWatcher(this, [this] { refresh(); });
    refresh();
}

void SyncStatusButton::changeEvent(QEvent *event)
{
    QToolButton::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        refresh();
}

void SyncStatusButton::refresh()
{
    const bool zh = localizationsOf(this).isChinese();
    const QString tip = zh ? QStringLiteral("点一下立即同步 · 长按或右键打开同步页")
                           : QStringLiteral("Tap to sync now · long-press or right-click for the sync page");
    setToolTip(tip);
    setAccessibleName(tip);
    _busy = false;
    _trouble = false;
    QStringList errors;
    if (_watcher) {
        // A provider that throws leaves the flags and errors gathered so far, and an icon is still
        // chosen below.
        try {
            _busy = _watcher->watch(manualSyncProvider).has_value();
            for (const SyncOverview &row : _watcher->watch(syncOverviewProvider).valueOr({})) {
                _busy = _busy || row.syncing;
                // An instance that needs signing in counts as trouble even with 0 failures, but
                // then adds no error text.
                _trouble = _trouble || row.failures >= 1 || row.needsSignIn;
                // What went wrong is told, not only the colour of the icon.
                if (row.failures >= 1 && row.lastError && !row.lastError->isEmpty())
                    errors << row.displayName + (zh ? QStringLiteral("：") : QStringLiteral(": "))
                                  + SyncTexts::lastErrorText(*row.lastError, zh);
            }
        } catch (...) {
        }
    }
    if (!errors.isEmpty()) {
        const QString text = (zh ? QStringLiteral("同步出错 · ") : QStringLiteral("Sync failed · ")) + errors.join(u'\n')
            + u'\n' + tip;
        setToolTip(text);
        setAccessibleName(text);
    }
    const ThemeData &theme = KitTheme::theme();
    // Busy wins over trouble, so a running sync hides the crossed-out cloud until it ends.
    if (_busy)
        setIcon(Icons::icon(QStringLiteral("sync"), theme.color(ColorRole::primary), 22));
    else if (_trouble)
        setIcon(Icons::icon(QStringLiteral("cloud_off"), theme.color(ColorRole::error), 22));
    else
        setIcon(Icons::icon(QStringLiteral("cloud_done"), theme.color(ColorRole::onSurfaceVariant), 22));
}

void SyncStatusButton::mousePressEvent(QMouseEvent *event)
{
    QToolButton::mousePressEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    _longPressed = false;
    // Each press and each left release moves the number on, which voids older timers. A press
    // takes 1, its release makes it 2 and a quick second press 3; the first timer still holds 1
    // and does nothing.
    const int seq = ++_pressSeq;
    QPointer<SyncStatusButton> self(this);
    // The long press is timed on the application's sync clock (a test's clock in tests).
    Clock *clock = &Clock::system();
    if (ProviderScope *scope = ProviderScope::of(this)) {
        try {
            clock = scope->read(syncClockProvider);
        } catch (...) {
        }
    }
    clock->schedule(longPressMs, [self, seq] {
        if (self && self->_pressSeq == seq && self->isDown()) {
            self->_longPressed = true;
            // Raising the button makes wasDown false at the coming release, so the long press does
            // not also count as a tap.
            self->setDown(false);
            self->openSyncPage();
        }
    }).detach();
}

void SyncStatusButton::mouseReleaseEvent(QMouseEvent *event)
{
    ++_pressSeq;
    const bool inside = rect().contains(event->position().toPoint());
    // Read before the base class handles the release, because that clears the down state.
    const bool wasDown = isDown();
    QToolButton::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && inside && wasDown && !_longPressed)
        tap();
}

void SyncStatusButton::contextMenuEvent(QContextMenuEvent *)
{
    openSyncPage();
}

void SyncStatusButton::openSyncPage()
{
    if (AppRouter *router = RouterView::routerOf(this))
        router->push(Routes::syncStatus);
}

void SyncStatusButton::tap()
{
    if (_busy) {
        openSyncPage();
        return;
    }
    ProviderScope *scope = ProviderScope::of(this);
    if (!scope)
        return;
    // The lambda captures nothing: its arguments are copied into the coroutine, which outlives
    // this call. The button may be deleted during the wait, hence the QPointer.
    auto run = [](QPointer<SyncStatusButton> self, std::shared_ptr<SyncScheduler> scheduler) -> QCoro::Task<void> {
        auto refreshing = scheduler->refreshNow();
        const bool started = co_await refreshing;
        if (!self)
            co_return;
        const bool zh = localizationsOf(self).isChinese();
        if (auto *area = MessageArea::of(self))
            area->show({started ? (zh ? QStringLiteral("已开始同步") : QStringLiteral("Sync started")) : SyncTexts::cannotSync(zh)});
    };
    startDetached(run(QPointer<SyncStatusButton>(this), scope->read(syncSchedulerProvider)));
}
