#pragma once

#include <QCoro/QCoroTask>

// The moment the first screen of the process is on screen: the mail list's first row drawn, or,
// when no row comes (no cached mail, the sign-in page, a window started hidden), a fixed while
// after the start. Start-up work that can wait (the search index's catch-up) waits for it, so it
// never competes with the first window and the first row.
namespace FirstScreen {

// How long after the start the work that waits for the first screen starts when no row is drawn.
constexpr int kFallbackMs = 8000;

// The mail list drew a row. Callable while painting: the waiters resume from the event loop.
void noteRowDrawn();
// Arms the fallback; the application calls it once at its start.
void armFallback(int delayMs = kFallbackMs);
// Completes once the first screen is on screen (at once when it already is).
QCoro::Task<void> drawn();
bool isDrawn();

} // namespace FirstScreen
