#include "main.h"

#include "features/startup/ui/splash_view.h"

#include "platform/ui/engine_view.h"

void appMain(EngineView *engine)
{
    engine->setRootView(new SplashView());
}
