#pragma once

#include "platform/state/provider_base.h"

#include <vector>

class EngineView;

// What a start of the application module may set beyond the defaults.
struct AppMainOptions {
    // Further values of the application scope (the walk test: its fake clock).
    std::vector<Override> scopeOverrides;
};

// Entry point of the application module. The host calls it once with the engine view it
// embeds; the module installs its root view there and talks to the host only through the
// window and badge channels on the view's messenger.
void appMain(EngineView *engine, AppMainOptions options = {});
