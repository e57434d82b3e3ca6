#include "main.h"

#include "core/theme/ui/app_theme_controller.h"
#include "features/startup/ui/splash_view.h"

#include "platform/ui/engine_view.h"

void appMain(EngineView *engine)
{
    // The app theme, following the system's brightness, for everything drawn from here on.
    AppThemeController::instance();
    // The start-up routine is not wired yet: the splash stands in for the bootstrap gate.
    engine->setRootView(new SplashView());
}
