/*
 * Watches a widget and its top-level window through one event filter and re-evaluates the width
 * flags on resize, show or reparenting. track() moves the filter when the widget lands in another
 * window, and update() signals only if a flag flips.
 */
#include "core/theme/ui/window_breakpoints.h"

#include "core/theme/instance_colors.h"

#include <QEvent>
#include <QWidget>

WindowBreakpoints::WindowBreakpoints(QWidget *widget) : QObject(widget), _widget(widget)
{
    widget->installEventFilter(this);
    track();
    // Set directly instead of through update(), so construction emits no signal.
    _panes = panesOf(widget);
    _compact = compactOf(widget);
}

bool WindowBreakpoints::panesOf(const QWidget *widget)
{
    return Breakpoints::panesOf(widget->window()->width());
}

bool WindowBreakpoints::compactOf(const QWidget *widget)
{
    return Breakpoints::compactOf(widget->window()->width());
}

void WindowBreakpoints::track()
{
    QWidget *window = _widget ? _widget->window() : nullptr;
    if (window == _window)
        return;
    // A top-level widget is its own window. Its filter comes from the constructor and must stay,
    // or later parent changes would go unnoticed.
    if (_window && _window != _widget)
        _window->removeEventFilter(this);
    _window = window;
    if (_window && _window != _widget)
        _window->installEventFilter(this);
}

bool WindowBreakpoints::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _widget && event->type() == QEvent::ParentChange) {
        track();
        update();
    } else if (watched == _window && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        update();
    }
    return QObject::eventFilter(watched, event);
}

void WindowBreakpoints::update()
{
    if (!_widget)
        return;
    const bool panes = panesOf(_widget);
    const bool compact = compactOf(_widget);
    // Resizing from 1100 to 1050 changes neither flag and stays silent; going on to 1000 flips
    // panes.
    if (panes == _panes && compact == _compact)
        return;
    _panes = panes;
    _compact = compact;
    emit changed();
}
