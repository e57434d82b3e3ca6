#include "ui/main_window.h"

#include "app_icon.h"
#include "placement_memory.h"
#include "ui/tray_icon.h"

#include "platform/channel/links_channel.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/channel/method_channel.h"
#include "platform/text/text_bounds.h"
#include "platform/ui/engine_view.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLoggingCategory>
#include <QSessionManager>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>

#include <dwmapi.h>
#endif

Q_LOGGING_CATEGORY(lcMainWindow, "lettra.host.window")

namespace {
// Moving by the title bar produces a stream of moves; the placement is written once the
// window has rested this long.
constexpr qint64 moveSettleMs = 400;
// Links handed over by a later start go to the application module on this channel.
const QString linksChannel = QString::fromLatin1(kLinksChannel);

QCoro::Task<void> sendLink(QPointer<BinaryMessenger> messenger, QVariantMap arguments)
{
    if (!messenger)
        co_return;
    const QString method = QString::fromLatin1("openLink");
    co_await MethodChannel(linksChannel, messenger).invokeMethod(method, std::move(arguments));
}

#ifdef Q_OS_WIN
UINT showWindowMessage()
{
    static const UINT message = RegisterWindowMessageW(L"com.ardelon.tavrinmailpro.show-window");
    return message;
}

// The title bar follows the system's app theme: dark exactly when apps use the dark theme.
void updateTitleBarTheme(HWND window)
{
    DWORD lightTheme = 1;
    DWORD size = sizeof(lightTheme);
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &lightTheme, &size) != ERROR_SUCCESS)
        return;
    const BOOL dark = lightTheme == 0;
    DwmSetWindowAttribute(window, 20 /* DWMWA_USE_IMMERSIVE_DARK_MODE */, &dark, sizeof(dark));
}
#endif
} // namespace

MainWindow::MainWindow(PlacementMemory &memory, HostLanguage language, Clock *clock, QWidget *parent)
    : QWidget(parent), _memory(memory), _language(language), _clock(clock ? *clock : Clock::system())
{
    setWindowTitle(QString::fromLatin1(HostTexts::productName));
    setGeometry(10, 10, 1280, 720);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    refreshWindowIcons();

    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &) { setSessionEnding(true); });
    }
#ifdef Q_OS_WIN
    updateTitleBarTheme(reinterpret_cast<HWND>(winId()));
#endif
}

MainWindow::~MainWindow()
{
    if (_tray)
        _tray->remove();
    if (_engine)
        HostChannels::stopServing(_engine->messenger());
}

void MainWindow::applySavedPlacement(const WindowPlacement &placement, const QList<QRect> &workAreas)
{
    // A remembered rectangle as stored where it fits; one saved on a larger screen or at a
    // smaller scale factor, or partly off the screen, is shrunk and moved into the work area it
    // overlaps most, like the start rectangle.
    const PlacementRect start = placement.valid ? placement.rect : PlacementRect::fromQRect(geometry());
    _startWorkAreas = workAreas;
    setGeometry(Placement::fitToWorkArea(start, workAreas).toQRect());
}

void MainWindow::fitFrameToWorkArea()
{
    if (_startWorkAreas.isEmpty() || windowState() != Qt::WindowNoState)
        return;
    const QRect frame = frameGeometry();
    const QRect inner = geometry();
    const QRect fitted = Placement::fitToWorkArea(PlacementRect::fromQRect(frame), _startWorkAreas).toQRect();
    if (fitted == frame)
        return;
    const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                           frame.bottom() - inner.bottom());
    setGeometry(fitted.marginsRemoved(margins));
}

void MainWindow::setStartMaximized(bool maximized)
{
    _memory.setStartMaximized(maximized);
}

void MainWindow::setEngineView(EngineView *view)
{
    if (_engine)
        HostChannels::stopServing(_engine->messenger());
    _engine = view;
    if (!view)
        return;
    layout()->addWidget(view);
    HostChannels::serve(view->messenger(), this);
    connect(view, &EngineView::firstFrame, this, &MainWindow::showAtFirstFrame);
}

void MainWindow::showAtFirstFrame()
{
    if (_firstFrameSeen)
        return;
    _firstFrameSeen = true;
    if (qEnvironmentVariableIsSet(reportFirstFrameVariable))
        qApp->installEventFilter(this);
    _memory.enableSaving();
    if (_memory.startMaximized())
        showMaximized();
    else
        show();
    fitFrameToWorkArea();
    _frameFitPending = frameGeometry() == geometry();
    raise();
    activateWindow();
    // The first show counts as a size change: the placement is written from here on.
    saveWindowState();
    if (qEnvironmentVariableIsSet(smokeMinimizeVariable))
        QMetaObject::invokeMethod(this, &MainWindow::hideToTray, Qt::QueuedConnection);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Only installed for the first-frame report: the first paint of a widget of this window.
    if (!_firstPaintReported && event->type() == QEvent::Paint && watched->isWidgetType() &&
        static_cast<QWidget *>(watched)->window() == this) {
        _firstPaintReported = true;
        qApp->removeEventFilter(this);
        std::fputs("first frame\n", stdout);
        std::fflush(stdout);
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::showMainWindow()
{
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
#ifdef Q_OS_WIN
    SetForegroundWindow(reinterpret_cast<HWND>(winId()));
#endif
}

void MainWindow::hideToTray()
{
    saveWindowState();
    if (!trayAvailable()) {
        // Without a notification area a hidden window could not be found again.
        showMinimized();
        return;
    }
    ensureTrayIcon();
    hide();
}

void MainWindow::setTrayAvailability(std::function<bool()> available)
{
    _trayAvailable = std::move(available);
}

bool MainWindow::trayAvailable() const
{
    return _trayAvailable ? _trayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
}

void MainWindow::setCaption(const QString &title)
{
    // The title bar shapes what it is given: one bounded line of it.
    if (!title.isEmpty())
        setWindowTitle(TextBounds::boundLine(title));
}

void MainWindow::setUnreadCount(int count)
{
    _unreadCount = qMax(0, count);
    refreshWindowIcons();
    if (_tray)
        _tray->setUnreadCount(_unreadCount);
}

void MainWindow::quitApplication()
{
    saveWindowState();
    if (_tray)
        _tray->remove();
    emit quitRequested();
}

void MainWindow::handleActivation(const QString &link)
{
    showMainWindow();
    if (!link.isEmpty())
        forwardLink(link);
}

void MainWindow::forwardLink(const QString &link)
{
    emit linkReceived(link);
    if (!_engine || !_engine->messenger()->hasHandler(linksChannel)) {
        // Only where it points: a sign-in link's query holds a one-time code.
        qCInfo(lcMainWindow) << "a link arrived from a later start, nobody takes it:"
                             << QUrl(link).toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
        return;
    }
    startDetached(sendLink(_engine->messenger(), QVariantMap{{QStringLiteral("uri"), link}}));
}

bool MainWindow::saveWindowState()
{
    _pendingMoveSave.cancel();
    if (!_memory.savingEnabled())
        return false;
    const QRect restored = normalGeometry();
    if (!restored.isValid())
        return false;
    return _memory.save(PlacementRect::fromQRect(restored), windowState().testFlag(Qt::WindowMaximized));
}

void MainWindow::ensureTrayIcon()
{
    if (_tray)
        return;
    _tray = std::make_unique<TrayIcon>(_language);
    connect(_tray.get(), &TrayIcon::openRequested, this, &MainWindow::showMainWindow);
    connect(_tray.get(), &TrayIcon::quitRequested, this, &MainWindow::quitApplication);
    _tray->setUnreadCount(_unreadCount);
    _tray->show();
}

void MainWindow::refreshWindowIcons()
{
    setWindowIcon(AppIcon::badgedIcon(_unreadCount, AppIcon::standardSizes()));
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    saveWindowState();
    // Without a notification area, closing is the way to quit.
    if (_sessionEnding || !trayAvailable()) {
        if (_tray)
            _tray->remove();
        event->accept();
        emit quitRequested();
        return;
    }
    hideToTray();
    event->ignore();
}

void MainWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        saveWindowState();
}

void MainWindow::fitFrameOnceKnown()
{
    // The window manager's frame arrives after the first show (the title bar, some 20 pixels at
    // a scale factor of 2): the whole frame is fitted then, not only the client area.
    if (!_frameFitPending || frameGeometry() == geometry())
        return;
    _frameFitPending = false;
    fitFrameToWorkArea();
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitFrameOnceKnown();
    if (isVisible())
        saveWindowState();
}

void MainWindow::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    fitFrameOnceKnown();
    if (!isVisible() || !_memory.savingEnabled())
        return;
    _pendingMoveSave = _clock.schedule(moveSettleMs, [this] { saveWindowState(); });
}

#ifdef Q_OS_WIN
bool MainWindow::nativeEvent(const QByteArray &eventType, void *message, qintptr *result)
{
    if (eventType == "windows_generic_MSG") {
        const MSG *msg = static_cast<const MSG *>(message);
        if (showWindowMessage() != 0 && msg->message == showWindowMessage()) {
            showMainWindow();
            *result = 0;
            return true;
        }
        switch (msg->message) {
        case WM_QUERYENDSESSION:
            setSessionEnding(true);
            break;
        case WM_ENDSESSION:
            // A cancelled end of session makes closes hide again.
            setSessionEnding(msg->wParam != 0);
            break;
        case WM_DWMCOLORIZATIONCOLORCHANGED:
        case WM_SETTINGCHANGE:
            updateTitleBarTheme(msg->hwnd);
            break;
        case WM_DPICHANGED:
            refreshWindowIcons();
            break;
        default:
            break;
        }
    }
    return QWidget::nativeEvent(eventType, message, result);
}
#endif
