#include "main.h"

#include "monitor_layout.h"
#include "placement_memory.h"
#include "single_instance.h"
#include "ui/main_window.h"
#include "window_state_store.h"

#include "platform/ui/engine_view.h"

#include <QApplication>

#ifdef Q_OS_WIN
#include <windows.h>

#include <cstdio>

namespace {
// Diagnostics go to the console of the starting process when there is one.
void attachParentConsole()
{
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    FILE *stream = nullptr;
    freopen_s(&stream, "CONOUT$", "w", stdout);
    freopen_s(&stream, "CONOUT$", "w", stderr);
}
} // namespace
#endif

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavrin Mail"));
    QApplication::setOrganizationName(QStringLiteral("Ardelon"));
    QApplication::setQuitOnLastWindowClosed(false);

    QStringList arguments = QApplication::arguments();
    if (!arguments.isEmpty())
        arguments.removeFirst();

    // One instance per user session: a later start hands over its link and ends.
    SingleInstance instance(SingleInstance::defaultServerName());
    if (!instance.isFirstInstance()) {
        instance.handOver(SingleInstance::linkFromArguments(arguments));
        return 0;
    }

#ifdef Q_OS_WIN
    attachParentConsole();
#endif

    const std::unique_ptr<WindowStateStore> store = WindowStateStore::createDefault();
    PlacementMemory memory(*store);
    const WindowPlacement placement = memory.load(ScreenMonitorLayout().workAreas());

    MainWindow window(memory);
    window.applySavedPlacement(placement);
    window.setStartMaximized(placement.maximized);
    QObject::connect(&instance, &SingleInstance::activationRequested, &window, &MainWindow::handleActivation);
    QObject::connect(&window, &MainWindow::quitRequested, &application, [] { QApplication::exit(0); });

    auto *engine = new EngineView(arguments);
    window.setEngineView(engine);
    appMain(engine);

    return QApplication::exec();
}
