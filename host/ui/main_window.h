#pragma once

#include "host_channels.h"
#include "host_texts.h"
#include "window_placement.h"

#include "platform/async/subscription.h"

#include <QIcon>
#include <QWidget>

#include <functional>
#include <memory>

class Clock;
class EngineView;
class PlacementMemory;
class TrayIcon;

// The host's only top-level window. Created hidden, it embeds the engine view, serves the
// window and badge channels, and is shown at the engine's first frame (maximised when it was
// left so). Closing it hides it to the notification area and the client keeps running; only
// "Quit" from the notification-area menu, or the end of the user's session, ends the client.
// Where the desktop has no notification area, nothing could bring a hidden window back:
// there closing ends the client, and hiding minimises instead. Its placement is remembered
// from the first frame on.
class MainWindow : public QWidget, public HostWindow {
    Q_OBJECT
public:
    static constexpr char smokeMinimizeVariable[] = "TAVRIN_SMOKE_MINIMIZE_TO_TRAY";
    // When set, the window writes the line "first frame" to the standard output once it has
    // painted for the first time (read by the start-up bench).
    static constexpr char reportFirstFrameVariable[] = "TAVRIN_REPORT_FIRST_FRAME";

    // `memory` must outlive the window.
    explicit MainWindow(PlacementMemory &memory, HostLanguage language = HostTexts::userLanguage(),
                        Clock *clock = nullptr, QWidget *parent = nullptr);
    ~MainWindow() override;

    // Moves and sizes the hidden window to the saved rectangle when it is valid, else to the
    // start rectangle, fitted into the work areas (`workAreas`, as the placement was loaded
    // against): a rectangle that fits stays as it is, a larger one (saved on a bigger screen
    // or at a smaller scale factor) or one partly off the screen is shrunk and moved in, so
    // that the window never opens larger than the screen. The maximised flag is not touched.
    void applySavedPlacement(const WindowPlacement &placement, const QList<QRect> &workAreas);
    // The shown window's frame (title bar and borders included) moved and shrunk into the work
    // areas the start rectangle was fitted into; nothing while maximised.
    void fitFrameToWorkArea();
    // fitFrameToWorkArea once, when the frame the window manager adds after the first show is
    // known (a move or resize event with a frame).
    void fitFrameOnceKnown();
    void setStartMaximized(bool maximized);

    // Embeds the engine view, serves the channels on its messenger and shows the window at
    // its first frame.
    void setEngineView(EngineView *view);
    EngineView *engineView() const { return _engine; }

    // HostWindow
    void showMainWindow() override;
    void hideToTray() override;
    void setCaption(const QString &title) override;
    void setUnreadCount(int count) override;

    int unreadCount() const { return _unreadCount; }
    TrayIcon *trayIcon() const { return _tray.get(); }

    // Saves the placement, removes the notification-area icon and asks the client to end.
    void quitApplication();
    // A later start of the program: come to the front and pass its link on.
    void handleActivation(const QString &link);
    // While the user's session ends, a close ends the client instead of hiding.
    void setSessionEnding(bool ending) { _sessionEnding = ending; }
    // Whether the desktop shows notification-area icons; asked at every close and hide.
    // Default: QSystemTrayIcon::isSystemTrayAvailable.
    void setTrayAvailability(std::function<bool()> available);
    bool trayAvailable() const;

    // Writes the placement when allowed and changed; whether it wrote.
    bool saveWindowState();
    // The first frame: saving starts, the window is shown.
    void showAtFirstFrame();

signals:
    void quitRequested();
    void linkReceived(const QString &link);

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
#ifdef Q_OS_WIN
    bool nativeEvent(const QByteArray &eventType, void *message, qintptr *result) override;
#endif

private:
    void ensureTrayIcon();
    void refreshWindowIcons();
    void forwardLink(const QString &link);

    PlacementMemory &_memory;
    HostLanguage _language;
    Clock &_clock;
    EngineView *_engine = nullptr;
    std::unique_ptr<TrayIcon> _tray;
    int _unreadCount = 0;
    bool _sessionEnding = false;
    std::function<bool()> _trayAvailable;
    bool _firstFrameSeen = false;
    // The work areas the start rectangle was fitted into. Once shown, the window's frame is
    // fitted in too.
    QList<QRect> _startWorkAreas;
    // Shown before the window manager had put its frame around the window (on X11 the title bar
    // comes a moment later): the frame is fitted once it is known.
    bool _frameFitPending = false;
    bool _firstPaintReported = false;
    Subscription _pendingMoveSave;
};
