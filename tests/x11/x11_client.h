#pragma once

// The client in a real X session, for the x11 tests: the host's main window with the
// application started in it (as the program starts it) on the xcb platform, under Xvfb and
// openbox (support/x11_session.h), in a home folder of its own, against the fake orvale server.
// It is driven with real input: xdotool moves the pointer, clicks and types through the X
// server's XTest extension, so events reach the client as a person's do (the window manager
// gives the focus, the keys go where the focus really is). What it shows is read back from the
// X server as pixels.
//
// Setting the scene (adding the instance, signing in) may use Qt Test's events; the behaviour a
// test is about uses the real input below. Waits are bounded polls, never fixed sleeps.

#include "platform/async/clock.h"
#include "support/fake_orvale/fake_orvale_seed.h"
#include "support/fake_orvale/fake_orvale_server.h"
#include "support/lettra_test_main.h"
#include "support/scroll_bar_thumb.h"
#include "support/x11_session.h"

#include <QApplication>
#include <QImage>
#include <QModelIndex>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include <functional>
#include <memory>

class EngineView;
class MainWindow;
class PlacementMemory;
class ProviderScope;
class WindowStateStore;

namespace X11Input {
// Moves the pointer to `at` in `widget` (its centre by default) and clicks the left button.
bool click(QWidget *widget, QPoint at = {});
// Presses the left button at `from` in `widget`, moves the pointer to `to` and releases it there.
bool drag(QWidget *widget, QPoint from, QPoint to);
// Presses and releases keys by their X names, e.g. "Down", "Return", "ctrl+n", "Tab".
bool key(const QByteArray &keys);
// Types `text` on the keyboard, one key after the other.
bool type(const QString &text);
} // namespace X11Input

// What the X server shows in `widget`'s place (read from the screen: what is on top there), cut
// to its window and the screen.
QImage grabOnScreen(QWidget *widget, QRect part = {});
// How many pixels of `image` are within `tolerance` of `colour` (per channel).
int pixelsNear(const QImage &image, const QColor &colour, int tolerance = 48);
// Whether `image` is one flat colour (every pixel within a few steps of the first).
bool isFlat(const QImage &image);

// Empty when the X server shows `widget` as the widget paints itself (its own rendering,
// pixel for pixel but for a few), else what is wrong: nothing on screen, one flat colour, or
// how many pixels differ.
QString differenceFromOwnPaint(QWidget *widget);
// Waits until the screen shows `widget` as it paints itself; false (with the last difference in
// `why`) after `timeoutMs`. The last grab is kept as `shotName` (see keepShot).
bool waitUntilPainted(QWidget *widget, const QString &shotName, QString *why = nullptr, int timeoutMs = 30000);
// Writes `image` as <shotName>.png into the folder named by LETTRA_X11_SHOTS, when it is set.
void keepShot(const QImage &image, const QString &shotName);

// Empty when every visible label of `window` with text shows that text on screen (pixels in its
// text colour where the label is), else which label does not.
QString labelsNotDrawn(QWidget *window);
// Empty when `dialog` is on screen as it paints itself, on a surface of the theme's brightness,
// with its texts drawn (waiting up to 30 s for it to be painted); else what is wrong. The screen
// is kept as `shotName` (keepShot).
QString unreadableDialog(QWidget *dialog, bool dark, const QString &shotName);

// The mail a row of the mail list stands for, by its id.
qint64 listedMailId(const QModelIndex &index);
// The id of the mail the detail pane shows, or 0.
qint64 openMailId();

// Polls `done` (processing events in between) until it holds or `timeoutMs` passes.
bool waitUntil(const std::function<bool()> &done, int timeoutMs = 60000);

class X11Client {
public:
    struct Options {
        // Mails of the demo user (seedDemoInstance).
        int mails = 30;
        // The fake clock drives the client's schedules (sync polling, the outbox): time moves
        // only in settle(). Off: the real clock.
        bool fakeClock = true;
    };
    X11Client();
    explicit X11Client(Options options);
    ~X11Client();

    FakeOrvaleServer &server() { return _server; }
    const FakeDemoAccount &demo() const { return _demo; }
    // The server's id of the demo user's own mailbox account (0 when the seed made none).
    qint64 demoAccountId();
    // Adds a mail to the demo user's own mailbox on the server (before start(), or picked up by
    // the next sync): from `senderName` <`sender`>, with `html` as its body, `minutesAgo` before
    // an hour from now (so the newest of the mailbox). Its id on the server.
    qint64 addInboxMail(const QString &sender, const QString &senderName, const QString &subject, const QString &html,
                        int minutesAgo);
    FakeClock &clock() { return _clock; }
    MainWindow *window() const { return _window.get(); }

    // Starts the fake server (seeded, plus whatever the test added to server().orvale()
    // before) and the window; true once the window is on screen and has the keyboard.
    bool start();
    // Adds the server's instance and signs the demo user in, then opens the Inbox: true once
    // its mails are listed.
    bool signIn();

    // The application's scope (its preferences, its providers), once the application is made;
    // null when it is not made within the wait.
    ProviderScope *appScope();
    // The light or the dark theme from now on, chosen as a person chooses it in the settings
    // (the stored preference), without the fade; true once it is in effect.
    bool useDarkTheme(bool dark);
    // The main window resized by the window manager to `size`, as a person drags its edge; true
    // once the window has a new size.
    bool resizeWindow(QSize size);
    // While held, settle() and waitFor() leave the fake clock where it is (a mail waiting in
    // the outbox stays waiting).
    void holdClock(bool held) { _clockHeld = held; }

    // One step of the fake clock, then the events it caused.
    void settle();
    // Polls `done`, settling in between, for up to `timeoutMs`.
    bool waitFor(const std::function<bool()> &done, int timeoutMs = 60000);

    // The first visible widget of type T named `name` (any name when empty) in any top-level
    // window of the client.
    template<typename T = QWidget>
    static T *shown(const QString &name = {})
    {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (!top->isVisible())
                continue;
            if (auto *self = qobject_cast<T *>(top); self && (name.isEmpty() || top->objectName() == name))
                return self;
            for (T *widget : top->findChildren<T *>(name)) {
                if (widget->isVisible())
                    return widget;
            }
        }
        return nullptr;
    }
    // A visible dialog other than the main window (the newest modal one first), or null.
    static QWidget *shownDialog();
    // Laid out and on top at its centre, so a click there reaches it.
    static bool reachable(QWidget *widget);
    // Waits until `widget` (or the shown widget named `objectName`) is reachable, enabled and
    // steady at its place, then clicks it with the real pointer.
    bool click(QWidget *widget);
    bool click(const QString &objectName);

private:
    bool clickWhenSettled(const std::function<QWidget *()> &find, const QString &what);
    // Clicks what `find` gives with Qt Test's events until `done` holds (false after two
    // minutes, naming `step`).
    bool press(const std::function<QWidget *()> &find, const std::function<bool()> &done, const char *step);

    Options _options;
    bool _clockHeld = false;
    FakeClock _clock;
    FakeOrvaleServer _server;
    FakeDemoAccount _demo;
    std::unique_ptr<WindowStateStore> _placementStore;
    std::unique_ptr<PlacementMemory> _placement;
    std::unique_ptr<MainWindow> _window;
};

namespace X11Test {
// The main of an x11 test: joins or starts the X session (a test that cannot start one exits
// with X11Session::skipExitCode and says why), points the home at a fresh folder, makes the
// application object on the xcb platform and runs `run`. The folder and the session go at the
// end.
int main(int argc, char **argv, const std::function<int(int, char **)> &run);
// Runs the test function `slot` of this test in a child process, with `environment` added to
// this one's (the child joins this session, in a fresh home). Empty when it passed, else its
// output.
QString runChild(const QString &slot, const QList<std::pair<QString, QString>> &environment, int timeoutMs = 300000);
} // namespace X11Test

// As LETTRA_TEST_MAIN, for a test that runs in its own X session.
#define LETTRA_X11_TEST_MAIN(name, TestObject)                                                    \
    LETTRA_TEST_CUSTOM_MAIN(name)                                                                 \
    {                                                                                             \
        return X11Test::main(argc, argv, [](int count, char **values) {                           \
            TestObject tc;                                                                        \
            return QTest::qExec(&tc, count, values);                                              \
        });                                                                                       \
    }
