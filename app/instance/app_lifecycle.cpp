/*
 * Publishes lifecycle events on one stream; the wake timer adds resumed after an overlong gap
 * between ticks.
 */
#include "instance/app_lifecycle.h"

#include "platform/async/clock.h"

AppLifecycle::AppLifecycle() = default;

AppLifecycle::~AppLifecycle()
{
    _wakeTimer.cancel();
    _events.close();
}

void AppLifecycle::notify(LifecycleEvent event)
{
    _events.add(event);
}

void AppLifecycle::startWakeWatch(Clock &clock)
{
    _lastCheckMs = clock.nowMs();
    _wakeTimer = clock.every(wakeCheckMs, [this, &clock] {
        const qint64 now = clock.nowMs();
        const qint64 gap = now - _lastCheckMs;
        _lastCheckMs = now;
        // The limit is 15,000 + 60,000: a gap of 75,000 ms is still normal, 75,001 ms counts as
        // sleep.
        if (gap > wakeCheckMs + sleepGapMs)
            notify(LifecycleEvent::resumed);
    });
}

void AppLifecycle::stopWakeWatch()
{
    _wakeTimer.cancel();
}
