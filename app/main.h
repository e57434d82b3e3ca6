#pragma once

#include "platform/state/provider_base.h"

#include "search/search_service.h"

#include <optional>
#include <vector>

class EngineView;

// What a start of the application module may set beyond the defaults.
struct AppMainOptions {
    // Further values of the application scope (the walk test: its fake clock).
    std::vector<Override> scopeOverrides;
    // The add-on's search service as the bench sets it up (its own index, no indexer); the
    // default file and indexer when empty. Failures of the indexer land in the crash log either way.
    std::optional<tavrin::SearchService::Options> search;
};

// Entry point of the application module. The host calls it once with the engine view it
// embeds; the module installs its root view there and talks to the host only through the
// window and badge channels on the view's messenger.
void appMain(EngineView *engine, AppMainOptions options = {});
