// Shows the real main window with the application module inside, sets an unread badge over
// the badge channel as the application does, and saves a picture of the window to the path
// given as the first argument (default "main-window-badge.png"). Run by hand under an X
// server; the count comes from the second argument (default 7).
//
// Without a window manager nobody draws a title bar, so the picture gets a plain strip on
// top with the window's own icon (as the window carries it) and its caption.
#include "main.h"

#include "placement_memory.h"
#include "ui/main_window.h"
#include "window_state_store.h"

#include "platform/async/task.h"
#include "platform/channel/method_channel.h"
#include "platform/ui/engine_view.h"

#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

namespace {

QCoro::Task<void> setBadge(QPointer<BinaryMessenger> messenger, QVariantMap arguments)
{
    if (!messenger)
        co_return;
    MethodChannel channel(QString::fromLatin1(HostChannels::badgeChannel), messenger);
    const QString method = QString::fromLatin1("setBadge");
    co_await channel.invokeMethod(method, std::move(arguments));
}

QImage composeShot(MainWindow &window)
{
    const QPixmap content = window.screen()->grabWindow(window.winId());
    constexpr int strip = 56;
    QImage shot(content.width(), content.height() + strip, QImage::Format_ARGB32);
    shot.fill(QColor(0xD8, 0xDC, 0xE3));
    QPainter painter(&shot);
    painter.setPen(QColor(0xB0, 0xB6, 0xC0));
    painter.drawLine(0, strip - 1, shot.width(), strip - 1);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawPixmap(12, 4, window.windowIcon().pixmap(48, 48));
    QFont font = painter.font();
    font.setPixelSize(18);
    painter.setFont(font);
    painter.setPen(QColor(0x20, 0x20, 0x20));
    painter.drawText(QRect(72, 0, shot.width() - 84, strip), Qt::AlignVCenter | Qt::AlignLeft, window.windowTitle());
    painter.drawPixmap(0, strip, content);
    painter.end();
    return shot;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList args = QApplication::arguments();
    const QString output = args.size() > 1 ? args.at(1) : QStringLiteral("main-window-badge.png");
    const int count = args.size() > 2 ? args.at(2).toInt() : 7;

    QTemporaryDir config;
    FileWindowStateStore store(config.filePath(QStringLiteral("window-state.ini")));
    PlacementMemory memory(store);
    MainWindow window(memory);
    window.setGeometry(0, 0, 1024, 640);
    auto *engine = new EngineView();
    window.setEngineView(engine);
    appMain(engine);

    int exitCode = 1;
    QObject::connect(engine, &EngineView::firstFrame, &window, [&] {
        startDetached(setBadge(engine->messenger(), QVariantMap{{QStringLiteral("count"), count}}));
        QTimer::singleShot(1500, &window, [&] {
            const QImage shot = composeShot(window);
            exitCode = shot.save(output) ? 0 : 1;
            qInfo().noquote() << (exitCode == 0 ? "saved" : "could not save") << output << "unread" << window.unreadCount();
            QApplication::exit(exitCode);
        });
    });
    QApplication::exec();
    return exitCode;
}
