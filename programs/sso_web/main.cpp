// lettra-sso-web: shows the provider's sign-in page for the add-on's sign-in page, in a process
// of its own so that the browser engine's memory and helper processes end with the page.
//
//   lettra-sso-web --address URL --profile FOLDER --redirect ADDRESS
//                  [--embed] [--title TEXT] [--transient-for WINDOW]
//
// It runs the view's decisions with the redirect address it was given and reports what comes of
// them as lines of JSON on its standard output (account/sso_web_wire.h). With --embed it makes
// its window and waits for the add-on to take it in before showing it; otherwise it shows a
// window of its own with the given title. It ends when its standard input closes (the add-on
// closed the page, or is gone), on SIGTERM, or when its window is closed or Esc is pressed in
// it. It reports the address of the page it shows, so the sign-in page can say where it is.
// Everything it writes stays inside the profile folder.

#include "account/sso_web_reports.h"
#include "account/sso_web_wire.h"
#include "platform/diag/debug_log.h"
#include "sso_web_page.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QOpenGLContext>
#include <QSocketNotifier>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWindow>

#include <csignal>
#include <cstdio>
#include <optional>

#include <fcntl.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

using namespace tavrin;

namespace {

struct Options {
    QUrl address;
    QString profile;
    QString redirect;
    QString title;
    bool embed = false;
    quint64 transientFor = 0;
};

std::optional<Options> readOptions(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const QByteArray name(argv[i]);
        const auto value = [&]() -> std::optional<QString> {
            if (i + 1 >= argc)
                return std::nullopt;
            return QString::fromLocal8Bit(argv[++i]);
        };
        std::optional<QString> given;
        if (name == "--embed") {
            options.embed = true;
            continue;
        }
        if (!(given = value()))
            return std::nullopt;
        if (name == "--address")
            options.address = QUrl(*given, QUrl::StrictMode);
        else if (name == "--profile")
            options.profile = *given;
        else if (name == "--redirect")
            options.redirect = *given;
        else if (name == "--title")
            options.title = *given;
        else if (name == "--transient-for")
            options.transientFor = given->toULongLong();
        else
            return std::nullopt;
    }
    if (!options.address.isValid() || options.profile.isEmpty() || options.redirect.isEmpty())
        return std::nullopt;
    return options;
}

void report(const SsoWebReport &what)
{
    const QByteArray line = writeSsoWebReport(what);
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

void reportText(SsoWebReport::Kind kind, const QString &text)
{
    SsoWebReport what;
    what.kind = kind;
    what.text = text;
    report(what);
}

// The client's debug log lines (DebugLog::write, category "lettra.log") go to the client.
QtMessageHandler defaultHandler = nullptr;
void forwardLogLines(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && qstrcmp(context.category, "lettra.log") == 0) {
        reportText(SsoWebReport::Kind::log, message);
        return;
    }
    if (defaultHandler)
        defaultHandler(type, context, message);
}

// Chromium reads its flags once, when the engine starts.
bool prepareEngineEnvironment()
{
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    const auto add = [&flags](const char *flag) {
        if (!flags.contains(flag))
            flags += (flags.isEmpty() ? "" : " ") + QByteArray(flag);
    };
    // Only the provider's pages go over the network: no update checks, pings or field trials.
    add("--disable-background-networking");
    add("--disable-component-update");
    bool unsandboxed = false;
    if (::geteuid() == 0) {
        add("--no-sandbox");
        unsandboxed = true;
    }
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    return unsandboxed;
}

// The engine's page process, where Qt WebEngine looks for it: without it the engine would end
// this program abruptly, so its absence is reported instead.
QString pageProcessPath()
{
    const QString name = QStringLiteral("QtWebEngineProcess");
    const QString configured = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
    if (!configured.isEmpty())
        return QFileInfo(configured).isExecutable() ? configured : QString();
    for (const QString &folder : {QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath), QCoreApplication::applicationDirPath()}) {
        const QString path = QDir(folder).filePath(name);
        if (QFileInfo(path).isExecutable())
            return path;
    }
    return {};
}

// While the engine starts and the profile is made, the folders the engine finds through the
// desktop's standard places (its data and cache locations: Qt WebEngine 6.4 opens a profile's
// preferences, "user_prefs.json", at the standard place for its name before a storage path can
// be given) lie inside the profile folder; the desktop's own are back once the profile has its
// folders, so fonts and settings of the user's data folder are found as usual.
class ProfileScopedPlaces {
public:
    explicit ProfileScopedPlaces(const QString &profile)
    {
        for (const char *name : {"XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            _saved.append({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
            qputenv(name, QDir(profile).filePath(QStringLiteral("engine")).toLocal8Bit());
        }
    }
    ~ProfileScopedPlaces()
    {
        for (const Saved &saved : _saved) {
            if (saved.set)
                qputenv(saved.name, saved.value);
            else
                qunsetenv(saved.name);
        }
    }

private:
    struct Saved {
        const char *name;
        bool set;
        QByteArray value;
    };
    QList<Saved> _saved;
};

int quitPipe[2] = {-1, -1};
void onTerminate(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(quitPipe[1], &byte, 1);
}

// The window: its close ends the program (the add-on then leaves the sign-in page).
class SsoWebView final : public QWebEngineView {
public:
    // The window id the add-on was told.
    quint64 reportedId = 0;

protected:
    bool event(QEvent *event) override
    {
        // Made again after the add-on took it in: the add-on holds an id that is gone.
        if (event->type() == QEvent::WinIdChange && reportedId != 0 && internalWinId() && quint64(internalWinId()) != reportedId) {
            DebugLog::write(QStringLiteral("登录页的窗口被重新创建，客户端持有的窗口已不存在"));
            reportedId = 0;
        }
        return QWebEngineView::event(event);
    }
    void closeEvent(QCloseEvent *event) override
    {
        report(SsoWebReport{SsoWebReport::Kind::closed});
        event->accept();
        QCoreApplication::exit(0);
    }
};

// Esc anywhere in the program's window leaves the sign-in page, as the page's close button does
// (embedded, the window has the keyboard and the page never sees the key).
class EscapeCloses final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape && !_closing) {
            _closing = true;
            report(SsoWebReport{SsoWebReport::Kind::closed});
            QCoreApplication::exit(0);
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool _closing = false;
};

QKeyEvent keyEvent(QEvent::Type type, const QString &name)
{
    if (name == QLatin1String("Escape"))
        return QKeyEvent(type, Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"));
    if (name == QLatin1String("Tab"))
        return QKeyEvent(type, Qt::Key_Tab, Qt::NoModifier);
    if (name == QLatin1String("Return"))
        return QKeyEvent(type, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    return QKeyEvent(type, Qt::Key_unknown, Qt::NoModifier);
}

int keyFor(QChar c)
{
    const QChar upper = c.toUpper();
    if (upper >= QLatin1Char('A') && upper <= QLatin1Char('Z'))
        return Qt::Key_A + (upper.unicode() - 'A');
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        return Qt::Key_0 + (c.unicode() - '0');
    if (c == QLatin1Char(' '))
        return Qt::Key_Space;
    return Qt::Key_unknown;
}

// Keys for tests, which have no other way into this program's window on a virtual screen.
void press(QWidget *target, const SsoWebCommand &command)
{
    if (!target)
        return;
    if (command.kind == SsoWebCommand::Kind::key) {
        QKeyEvent down = keyEvent(QEvent::KeyPress, command.text);
        QKeyEvent up = keyEvent(QEvent::KeyRelease, command.text);
        QCoreApplication::sendEvent(target, &down);
        QCoreApplication::sendEvent(target, &up);
        return;
    }
    for (const QChar c : command.text) {
        QKeyEvent down(QEvent::KeyPress, keyFor(c), Qt::NoModifier, QString(c));
        QKeyEvent up(QEvent::KeyRelease, keyFor(c), Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(target, &down);
        QCoreApplication::sendEvent(target, &up);
    }
}

} // namespace

int main(int argc, char **argv)
{
#ifdef Q_OS_LINUX
    // Ended with the client, whatever way the client ends.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
    const std::optional<Options> options = readOptions(argc, argv);
    if (!options) {
        std::fputs("usage: lettra-sso-web --address URL --profile FOLDER --redirect ADDRESS "
                   "[--embed] [--title TEXT] [--transient-for WINDOW]\n",
                   stderr);
        return 2;
    }
    defaultHandler = qInstallMessageHandler(forwardLogLines);
    const bool unsandboxed = prepareEngineEnvironment();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // Embedded, the window must stay the one reported. Where OpenGL works the engine's view
    // draws through an OpenGL child, and a top-level made first as a plain raster window is made
    // again, as a new X window, when that child arrives (once the first load has begun): the id
    // the add-on took in would name a window that is gone, and the new one, a child of the
    // desktop, would be framed by the window manager beside the sign-in page. Composed through
    // OpenGL from the start, the window is made once. (Qt reads this when it makes the first
    // window; without OpenGL the view draws in software and the window is never made again.)
    if (options->embed && !qEnvironmentVariableIsSet("QT_WIDGETS_RHI")) {
        QOpenGLContext probe;
        if (probe.create())
            qputenv("QT_WIDGETS_RHI", "1");
    }
    if (unsandboxed)
        reportText(SsoWebReport::Kind::log, QStringLiteral("登录页内嵌浏览器的沙箱已关闭：客户端以 root 身份运行，Chromium 的沙箱在 root 下无法启动"));

    if (!QDir().mkpath(options->profile)) {
        reportText(SsoWebReport::Kind::failed, QStringLiteral("the profile folder cannot be made: ") + options->profile);
        return 3;
    }
    if (pageProcessPath().isEmpty()) {
        reportText(SsoWebReport::Kind::failed, QStringLiteral("the engine's page process (QtWebEngineProcess) is not installed"));
        return 3;
    }

    // SIGTERM and the end of standard input both end the program through its event loop, so the
    // engine shuts down and takes its page processes with it.
    if (::pipe(quitPipe) == 0) {
        ::fcntl(quitPipe[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(quitPipe[1], F_SETFD, FD_CLOEXEC);
        std::signal(SIGTERM, onTerminate);
        auto *terminated = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, &application);
        // exit(), not quit(): quit() would close the window first, which counts as the person's close.
        QObject::connect(terminated, &QSocketNotifier::activated, &application, [] { QCoreApplication::exit(0); });
    }

    SsoWebViewConfig config;
    config.initialUrl = options->address;
    config.redirectUrl = options->redirect;
    config.onRedirect = [](const QUrl &redirect) {
        SsoWebReport what{SsoWebReport::Kind::redirect};
        what.url = redirect;
        report(what);
    };
    config.onProgress = [](double progress) {
        SsoWebReport what{SsoWebReport::Kind::progress};
        what.value = progress;
        report(what);
    };
    config.onError = [](const QString &text) { reportText(SsoWebReport::Kind::error, text); };
    config.onUnavailable = [](const QString &reason) { reportText(SsoWebReport::Kind::failed, reason); };
    config.onAddress = [](const QUrl &address) {
        SsoWebReport what{SsoWebReport::Kind::address};
        what.url = address;
        report(what);
    };
    SsoWebViewReports reports(config);
    bool startReported = false;
    const auto started = [&] {
        if (!startReported && reports.started()) {
            startReported = true;
            report(SsoWebReport{SsoWebReport::Kind::started});
        }
    };

    QWebEngineProfile *profile = nullptr;
    {
        const ProfileScopedPlaces places(options->profile);
        profile = new QWebEngineProfile(QStringLiteral("sso"), &application);
        profile->setPersistentStoragePath(options->profile);
        profile->setCachePath(QDir(options->profile).filePath(QStringLiteral("cache")));
        profile->setDownloadPath(QDir(options->profile).filePath(QStringLiteral("no-downloads")));
    }
    profile->setSpellCheckEnabled(false);
    QWebEngineSettings *settings = profile->settings();
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    settings->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
    bool downloadLogged = false;
    QObject::connect(profile, &QWebEngineProfile::downloadRequested, &application, [&downloadLogged](QWebEngineDownloadRequest *download) {
        download->cancel();
        if (!downloadLogged) {
            downloadLogged = true;
            DebugLog::write(QStringLiteral("登录页拒绝了网页的下载"));
        }
    });

    SsoWebView view;
    application.installEventFilter(new EscapeCloses(&application));
    auto *page = new SsoWebPage(profile, &reports, &view);
    view.setPage(page);
    view.setContextMenuPolicy(Qt::NoContextMenu);
    QObject::connect(page, &QWebEnginePage::loadingChanged, &view, [&reports, started](const QWebEngineLoadingInfo &info) {
        switch (info.status()) {
        case QWebEngineLoadingInfo::LoadStartedStatus:
            reports.loadStarted(info.url());
            break;
        case QWebEngineLoadingInfo::LoadFailedStatus:
            reports.loadStopped(info.url());
            if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain)
                // The engine hands over no reason phrase (its error text is an error page's template).
                reports.httpFailed(info.errorCode(), QString());
            else
                reports.loadFailed(info.errorString());
            break;
        case QWebEngineLoadingInfo::LoadSucceededStatus:
        case QWebEngineLoadingInfo::LoadStoppedStatus:
            reports.loadStopped(info.url());
            break;
        }
        started();
    });
    QObject::connect(page, &QWebEnginePage::urlChanged, &view, [&reports, started](const QUrl &url) {
        reports.historyUpdated(url);
        started();
    });
    QObject::connect(page, &QWebEnginePage::loadProgress, &view, [&reports](int percent) { reports.progressed(percent); });
    QObject::connect(page, &QWebEnginePage::titleChanged, &view, [](const QString &title) { reportText(SsoWebReport::Kind::title, title); });
    QObject::connect(page, &QWebEnginePage::renderProcessTerminated, &view,
                     [&reports](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
                         if (status != QWebEnginePage::NormalTerminationStatus)
                             reports.engineFailed(pageProcessEnded(status, exitCode));
                     });
    QObject::connect(page, &QWebEnginePage::windowCloseRequested, &view, [] { DebugLog::write(QStringLiteral("登录页忽略了网页关闭窗口的请求")); });

    // The add-on's commands; the end of standard input is the end of the page.
    const bool testKeys = qEnvironmentVariableIsSet("LETTRA_TEST_MODE");
    QByteArray pending;
    auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &application);
    QObject::connect(input, &QSocketNotifier::activated, &application, [&, input] {
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input->setEnabled(false);
            QCoreApplication::exit(0);
            return;
        }
        pending.append(buffer, got);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const std::optional<SsoWebCommand> command = readSsoWebCommand(pending.left(end));
            pending.remove(0, end + 1);
            if (!command)
                continue;
            if (command->kind == SsoWebCommand::Kind::show) {
                view.show();
                continue;
            }
            if (testKeys)
                press(view.focusProxy() ? view.focusProxy() : &view, *command);
        }
        if (pending.size() > kSsoWebLineLimit)
            pending.clear();
    });

    if (!options->title.isEmpty())
        view.setWindowTitle(options->title);
    view.resize(480, 640);
    SsoWebReport window{SsoWebReport::Kind::window};
    window.windowId = quint64(view.winId());
    view.reportedId = window.windowId;
    if (!options->embed) {
        if (options->transientFor && QGuiApplication::platformName() == QLatin1String("xcb")) {
            if (QWindow *client = QWindow::fromWinId(WId(options->transientFor)))
                view.windowHandle()->setTransientParent(client);
        }
        view.show();
    }
    report(window);
    view.load(options->address);
    const int result = application.exec();
    // The page and its profile go before the engine shuts down.
    delete page;
    delete profile;
    return result;
}
