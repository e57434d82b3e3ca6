#pragma once

class EngineView;

// Entry point of the application module. The host calls it once with the engine view it
// embeds; the module installs its root view there and talks to the host only through the
// window and badge channels on the view's messenger.
void appMain(EngineView *engine);
