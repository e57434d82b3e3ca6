#pragma once

#include "platform/async/stream.h"
#include "platform/async/subscription.h"

#include <QDateTime>

class Clock;

// What the application's lifecycle reports to the engine. On a desktop the window gains and
// loses focus constantly; `resumed` means the window was shown again after being hidden or
// minimised, or the machine woke from sleep. `hidden` is the window being hidden or minimised.
enum class LifecycleEvent { resumed, hidden };

// The lifecycle events of the application. The window glue (a ui/ folder) reports shows and
// hides; startWakeWatch() notices the machine waking from sleep by the wall clock jumping
// ahead of a periodic timer.
class AppLifecycle {
public:
    static constexpr qint64 wakeCheckMs = 15'000;
    // A timer gap this much longer than its period means the machine slept.
    static constexpr qint64 sleepGapMs = 60'000;

    AppLifecycle();
    ~AppLifecycle();
    AppLifecycle(const AppLifecycle &) = delete;
    AppLifecycle &operator=(const AppLifecycle &) = delete;

    void notify(LifecycleEvent event);
    Stream<LifecycleEvent> events() const { return _events.stream(); }

    void startWakeWatch(Clock &clock);
    void stopWakeWatch();

private:
    StreamController<LifecycleEvent> _events;
    Subscription _wakeTimer;
    qint64 _lastCheckMs = 0;
};
