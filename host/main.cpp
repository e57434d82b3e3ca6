#include "main_window.h"

#include "main.h"

#include "platform/ui/engine_view.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavrin Mail"));
    QApplication::setOrganizationName(QStringLiteral("Ardelon"));
    QApplication::setQuitOnLastWindowClosed(false);

    QStringList arguments = QApplication::arguments();
    if (!arguments.isEmpty())
        arguments.removeFirst();

    MainWindow window;
    auto *engine = new EngineView(arguments);
    window.setEngineView(engine);
    QObject::connect(engine, &EngineView::firstFrame, &window, [&window] { window.showAtFirstFrame(); });
    appMain(engine);

    QObject::connect(&window, &MainWindow::quitRequested, &application, [] { QApplication::exit(0); });
    return QApplication::exec();
}
