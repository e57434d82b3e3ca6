/*
 * Turns two triggers, a drawn row and the fallback timer, into one completion of a process-wide
 * gate that drawn() awaits.
 */
#include "core/startup/first_screen.h"

#include "platform/async/completer.h"

#include <QCoreApplication>
#include <QTimer>

namespace FirstScreen {

namespace {

Completer<bool> &gate()
{
    static Completer<bool> completer;
    return completer;
}

bool &pending()
{
    static bool queued = false;
    return queued;
}

void completeFromLoop()
{
    if (gate().isCompleted() || pending())
        return;
    // Never reset: a second trigger arriving before the timer fires would otherwise queue another
    // completion of the same gate.
    pending() = true;
    QTimer::singleShot(0, qApp, [] { gate().complete(true); });
}

} // namespace

void noteRowDrawn()
{
    completeFromLoop();
}

void armFallback(int delayMs)
{
    QTimer::singleShot(delayMs, qApp, [] { completeFromLoop(); });
}

QCoro::Task<void> drawn()
{
    auto waiting = gate().future();
    co_await waiting;
}

bool isDrawn()
{
    return gate().isCompleted();
}

} // namespace FirstScreen
