/*
 * Filters the events of one window and turns them into a single away flag, telling AppLifecycle
 * only when that flag flips.
 */
#include "instance/ui/window_lifecycle_watcher.h"

#include "instance/app_lifecycle.h"

#include <QEvent>
#include <QWidget>

WindowLifecycleWatcher::WindowLifecycleWatcher(QWidget *window, std::shared_ptr<AppLifecycle> lifecycle)
    : QObject(window), _lifecycle(std::move(lifecycle))
{
    // The first show of the window is the start, not a return.
    window->installEventFilter(this);
}

WindowLifecycleWatcher::~WindowLifecycleWatcher() = default;

bool WindowLifecycleWatcher::eventFilter(QObject *watched, QEvent *event)
{
    auto *window = qobject_cast<QWidget *>(watched);
    if (window) {
        switch (event->type()) {
        case QEvent::Show:
            setAway(window->isMinimized());
            break;
        case QEvent::Hide:
            setAway(true);
            break;
        case QEvent::WindowStateChange:
            // A state change on a hidden window leaves it away, even if it is no longer minimised.
            setAway(window->isMinimized() || !window->isVisible());
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void WindowLifecycleWatcher::setAway(bool away)
{
    // Hiding an already minimised window reports nothing more; _away starts false, so a normal
    // first show is silent too.
    if (away == _away)
        return;
    _away = away;
    if (_lifecycle)
        _lifecycle->notify(away ? LifecycleEvent::hidden : LifecycleEvent::resumed);
}
