#pragma once

// A desktop of the test's own for the x11 tests: a virtual X server (Xvfb) on a free display
// number, a small window manager (openbox) on it and a private session bus, all started before
// the application object and stopped with the session. Children get SIGTERM when the test
// process ends, however it ends, so a test killed by its time-out leaves nothing running.
//
// A test that starts itself again (LettraTest::childArguments) hands its session to the child
// through the environment: the child joins the running display instead of starting another.

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <sys/types.h>

class X11Session {
public:
    // The exit code of a test that could not start its display: CTest reports it as skipped.
    static constexpr int skipExitCode = 77;
    // Set in the environment of the processes that run inside a session (its display number).
    static constexpr char sessionVariable[] = "LETTRA_X11_SESSION";

    // Starts a session, or joins the one this process was started in. On success DISPLAY,
    // DBUS_SESSION_BUS_ADDRESS and QT_QPA_PLATFORM=xcb are set for this process and its
    // children. Null with `why` set when the display or the window manager cannot start.
    static std::unique_ptr<X11Session> start(QString *why);
    ~X11Session();
    X11Session(const X11Session &) = delete;
    X11Session &operator=(const X11Session &) = delete;

    QByteArray display() const { return _display; }
    QByteArray busAddress() const { return _busAddress; }
    // Whether this process started the session (false in a child that joined it).
    bool owned() const { return _xvfb > 0; }

    // Runs a program to its end with the session's environment, its output discarded unless
    // `output` is given; its exit code, or -1 when it did not start or ran past `timeoutMs`.
    static int run(const QList<QByteArray> &argv, QByteArray *output = nullptr, int timeoutMs = 30000);

private:
    X11Session() = default;
    QByteArray _display;
    QByteArray _busAddress;
    pid_t _xvfb = 0;
    pid_t _windowManager = 0;
    pid_t _bus = 0;
};
