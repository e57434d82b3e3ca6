#pragma once

#include "support/fresh_home.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QByteArray>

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
