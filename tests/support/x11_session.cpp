#include "support/x11_session.h"

#include <QElapsedTimer>
#include <QList>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace {

// Starts `argv` with this process's environment. `outFd` (when >= 0) becomes the child's
// standard output; `keepFd` (when >= 0) stays open in the child under its own number. The child
// gets `deathSignal` when this process ends. 0 when it could not start.
pid_t spawnSessionChild(const QList<QByteArray> &argv, int outFd, int keepFd, int deathSignal)
{
    std::vector<char *> args;
    for (const QByteArray &arg : argv)
        args.push_back(const_cast<char *>(arg.constData()));
    args.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0)
        return 0;
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, deathSignal);
        if (getppid() != parent)
            _exit(127);
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, STDIN_FILENO);
        dup2(outFd >= 0 ? outFd : devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        // Nothing else of the test's (CTest's output pipe, the peers' sockets) stays open in it.
        const long maxFd = sysconf(_SC_OPEN_MAX);
        for (int fd = 3; fd < (maxFd > 0 ? int(std::min(maxFd, 4096L)) : 1024); ++fd) {
            if (fd != keepFd)
                close(fd);
        }
        if (keepFd >= 0)
            fcntl(keepFd, F_SETFD, 0);
        execvp(args[0], args.data());
        _exit(127);
    }
    return child;
}

// Reads one line from `fd` within `timeoutMs`; empty on time-out or end of input.
QByteArray readSessionLine(int fd, int timeoutMs)
{
    QByteArray line;
    QElapsedTimer timer;
    timer.start();
    while (!line.endsWith('\n')) {
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0)
            return {};
        pollfd watched{fd, POLLIN, 0};
        const int ready = poll(&watched, 1, int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return {};
        char c = 0;
        const ssize_t got = read(fd, &c, 1);
        if (got <= 0)
            return {};
        line.append(c);
    }
    return line.trimmed();
}

void stopSessionChild(pid_t &pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    // Bounded: a child that ignores SIGTERM is killed after two seconds.
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) != 0) {
            pid = 0;
            return;
        }
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = 0;
}

bool sessionChildRunning(pid_t pid)
{
    return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0;
}

constexpr int kSessionStartTimeoutMs = 30000;

} // namespace

int X11Session::run(const QList<QByteArray> &argv, QByteArray *output, int timeoutMs)
{
    int pipeFds[2] = {-1, -1};
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    const pid_t child = spawnSessionChild(argv, pipeFds[1], -1, SIGKILL);
    close(pipeFds[1]);
    if (child <= 0) {
        close(pipeFds[0]);
        return -1;
    }
    QElapsedTimer timer;
    timer.start();
    QByteArray collected;
    bool open = true;
    int status = 0;
    for (;;) {
        if (open) {
            pollfd watched{pipeFds[0], POLLIN, 0};
            if (poll(&watched, 1, 20) > 0) {
                char buffer[4096];
                const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
                if (got > 0)
                    collected.append(buffer, got);
                else if (got == 0 || errno != EINTR)
                    open = false;
            }
        } else {
            usleep(5000);
        }
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child)
            break;
        if (timer.elapsed() > timeoutMs) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            close(pipeFds[0]);
            return -1;
        }
    }
    // What is still in the pipe after the end.
    for (char buffer[4096];;) {
        const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        collected.append(buffer, got);
    }
    close(pipeFds[0]);
    if (output)
        *output = collected;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::unique_ptr<X11Session> X11Session::start(QString *why)
{
    std::unique_ptr<X11Session> session(new X11Session);
    // A child of a test that made the session: join it.
    if (const QByteArray joined = qgetenv(sessionVariable); !joined.isEmpty()) {
        session->_display = joined;
        session->_busAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DISPLAY", joined);
        qputenv("QT_QPA_PLATFORM", "xcb");
        return session;
    }
    const auto fail = [why](const QString &text) {
        if (why)
            *why = text;
        return nullptr;
    };

    // The X server picks the first free display number and writes it once it accepts clients.
    int displayPipe[2] = {-1, -1};
    if (pipe2(displayPipe, O_CLOEXEC) != 0)
        return fail(QStringLiteral("no pipe for the X server"));
    session->_xvfb = spawnSessionChild({"Xvfb", "-displayfd", QByteArray::number(displayPipe[1]), "-screen", "0", "1600x1000x24",
                                 "-nolisten", "tcp", "-noreset"},
                                -1, displayPipe[1], SIGTERM);
    close(displayPipe[1]);
    const QByteArray number = session->_xvfb > 0 ? readSessionLine(displayPipe[0], kSessionStartTimeoutMs) : QByteArray();
    close(displayPipe[0]);
    if (session->_xvfb <= 0 || number.isEmpty() || !sessionChildRunning(session->_xvfb))
        return fail(QStringLiteral("Xvfb did not start (is the xvfb package installed?)"));
    session->_display = ':' + number;
    qputenv("DISPLAY", session->_display);

    // The window manager: windows get frames, focus follows clicks, dialogs sit above their
    // parent, as on a desktop. It is up once it names itself on the root window.
    session->_windowManager = spawnSessionChild({"openbox", "--sm-disable"}, -1, -1, SIGTERM);
    if (session->_windowManager <= 0)
        return fail(QStringLiteral("openbox did not start (is the openbox package installed?)"));
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        QByteArray answer;
        if (run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, &answer, 10000) == 0 && answer.contains("window id"))
            break;
        if (!sessionChildRunning(session->_windowManager) || timer.elapsed() > kSessionStartTimeoutMs)
            return fail(QStringLiteral("openbox did not take the display %1").arg(QString::fromLatin1(session->_display)));
        usleep(50000);
    }

    // A private session bus (notifications, the secret service a test may play).
    int busPipe[2] = {-1, -1};
    if (pipe2(busPipe, O_CLOEXEC) != 0)
        return fail(QStringLiteral("no pipe for the session bus"));
    session->_bus = spawnSessionChild({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}, busPipe[1], -1,
                               SIGTERM);
    close(busPipe[1]);
    session->_busAddress = session->_bus > 0 ? readSessionLine(busPipe[0], kSessionStartTimeoutMs) : QByteArray();
    close(busPipe[0]);
    if (session->_busAddress.isEmpty())
        return fail(QStringLiteral("dbus-daemon did not start"));
    qputenv("DBUS_SESSION_BUS_ADDRESS", session->_busAddress);
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv(sessionVariable, session->_display);
    return session;
}

X11Session::~X11Session()
{
    stopSessionChild(_bus);
    stopSessionChild(_windowManager);
    stopSessionChild(_xvfb);
}
