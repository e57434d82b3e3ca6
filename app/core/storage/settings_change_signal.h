#pragma once

#include "platform/async/stream.h"

// One settings change; carries nothing.
struct SettingsChanged {};

// Fires after every preference write and every write or deletion of a sign-in token. One is
// shared by the preference store and the token store.
class SettingsChangeSignal {
public:
    // Adds one event unless the stream is closed.
    void notify() { _controller.add(SettingsChanged{}); }
    Stream<SettingsChanged> changes() const { return _controller.stream(); }
    void close() { _controller.close(); }

private:
    StreamController<SettingsChanged> _controller;
};
