#include "main.h"

#include "bootstrap/bootstrap.h"
#include "bootstrap/bootstrap_data.h"
#include "bootstrap/core_services.h"
#include "core/diagnostics/crash_log.h"
#include "core/theme/ui/app_theme_controller.h"
#include "features/startup/ui/bootstrap_gate.h"

#include "extension/app_extension_registry.h"
#include "platform/ui/engine_view.h"

void appMain(EngineView *engine)
{
    // Uncaught errors from here on land in the crash log; the file is found afterwards.
    CrashLog::install();
    // The app theme, following the system's brightness, for everything drawn from here on.
    AppThemeController::instance();
    CrashLog::attachStorage();

    auto &registry = AppExtensionRegistry::instance();
    registry.registerAll({});
    registry.bootstrapAll(&CrashLog::recordUncaught);

    BootstrapGate::Options options;
    options.bootstrap = [] { return bootstrap(); };
    options.attachServices = [](const BootstrapData &data) {
        attachCoreServices(data, AppExtensionRegistry::instance(), CoreServiceFactories{});
    };
    options.engine = engine;
    engine->setRootView(new BootstrapGate(std::move(options)));
}
