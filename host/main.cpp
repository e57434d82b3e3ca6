#include "main.h"

#include "monitor_layout.h"
#include "host_texts.h"
#include "placement_memory.h"
#include "profile_guard.h"
#include "single_instance.h"
#include "ui/main_window.h"
#include "window_state_store.h"

#include "platform/ui/engine_view.h"

#include <QApplication>
#include <QDebug>
#include <QMessageBox>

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
        if (instance.handOver(SingleInstance::linkFromArguments(arguments)))
            return 0;
        // Nothing was shown and nothing will be: say so, and end as a failed start.
        const QString text = HostTexts::instanceNotAnsweringText(HostTexts::userLanguage());
        qWarning().noquote() << "instance not answering:" << instance.serverName();
        QMessageBox::warning(nullptr, QString::fromLatin1(HostTexts::productName), text);
        return 1;
    }

    // The profile may be open in another session, whose instance listens elsewhere: hand over
    // to it when it can be reached, otherwise say so. Either way this process leaves the
    // profile alone.
    ProfileGuard profile(ProfileGuard::defaultLockPaths(), instance.serverName());
    if (!profile.acquire()) {
        const QString holder = profile.holderInstanceName();
        if (!holder.isEmpty() && holder != instance.serverName()
            && SingleInstance(holder).handOver(SingleInstance::linkFromArguments(arguments))) {
            return 0;
        }
        const QString text = HostTexts::profileInUseText(HostTexts::userLanguage());
        qWarning().noquote() << "profile in use:" << profile.heldPath();
        QMessageBox::warning(nullptr, QString::fromLatin1(HostTexts::productName), text);
        return 0;
    }

#ifdef Q_OS_WIN
    attachParentConsole();
#endif

    const std::unique_ptr<WindowStateStore> store = WindowStateStore::createDefault();
    PlacementMemory memory(*store);
    const QList<QRect> workAreas = ScreenMonitorLayout().workAreas();
    const WindowPlacement placement = memory.load(workAreas);

    MainWindow window(memory);
    window.applySavedPlacement(placement, workAreas);
    window.setStartMaximized(placement.maximized);
    QObject::connect(&instance, &SingleInstance::activationRequested, &window, &MainWindow::handleActivation);
    QObject::connect(&window, &MainWindow::quitRequested, &application, [] { QApplication::exit(0); });

    auto *engine = new EngineView(arguments);
    window.setEngineView(engine);
    appMain(engine);

    return QApplication::exec();
}
