#pragma once

#include "main.h"
#include "placement_memory.h"
#include "platform/ui/engine_view.h"
#include "support/fresh_home.h"
#include "ui/main_window.h"
#include "window_state_store.h"

#include <QApplication>
#include <QByteArray>

#include <memory>

// Before the QApplication is made: the window runs offscreen, in a home of its own (`homePath`),
// with no session bus and without the minimised smoke start.
inline void prepareOffscreenWindowBench(const QByteArray &homePath)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    pointHomeAt(homePath);
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv(MainWindow::smokeMinimizeVariable);
}

// Once it is made: the names the client runs under; closing the last window does not quit.
inline void nameWindowBenchApplication()
{
    QApplication::setApplicationName(QStringLiteral("Tavrin Mail"));
    QApplication::setOrganizationName(QStringLiteral("Ardelon"));
    QApplication::setQuitOnLastWindowClosed(false);
}

// The client's main window as the program makes it (English, 1280 × 800, no tray, not
// maximised), the application started in it with `options`.
struct BenchClientWindow {
    std::unique_ptr<WindowStateStore> store = WindowStateStore::createDefault();
    PlacementMemory memory{*store};
    MainWindow window{memory, HostLanguage::English};

    explicit BenchClientWindow(AppMainOptions options = {})
    {
        window.setTrayAvailability([] { return false; });
        window.setStartMaximized(false);
        window.resize(1280, 800);
        auto *engine = new EngineView();
        window.setEngineView(engine);
        appMain(engine, std::move(options));
    }
};
