#pragma once

#include <functional>

// Runs `fn` on the main (UI) thread's event loop after the current call has returned.
// Safe to call from any thread. Without a QCoreApplication the call is dropped.
void postToMain(std::function<void()> fn);
