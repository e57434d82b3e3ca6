#include "main_window.h"

#include "platform/ui/engine_view.h"

#include <QCloseEvent>
#include <QVBoxLayout>

MainWindow::MainWindow(QWidget *parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Tavrin Mail"));
    setGeometry(10, 10, 1280, 720);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void MainWindow::setEngineView(EngineView *view)
{
    _engine = view;
    layout()->addWidget(view);
}

void MainWindow::showAtFirstFrame()
{
    show();
    raise();
    activateWindow();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    event->accept();
    emit quitRequested();
}
