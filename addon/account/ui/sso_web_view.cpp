/*
 * Drives a separate program that shows the sign-in page, and presents its state as a widget. The
 * factory function finds the program, create() fills in the options left unset, and start()
 * launches it under a start watch. Lines on its standard output go through readReports() to
 * take(), which turns them into state, config callbacks or a window; commands travel back over its
 * standard input through send(). The flags _failed and _closed decide how an ending counts:
 * whichever is set first keeps a later exit from being reported as a failure. Once endProgram()
 * has taken the process over, _process is null and the process finishes independently of the
 * widget.
 */
#include "account/ui/sso_web_view.h"

#include "copy_for.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "platform/async/clock.h"
#include "platform/diag/debug_log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#ifdef Q_OS_UNIX
#include <csignal>
#include <unistd.h>
#endif

namespace tavrin {
namespace {

QString viewText(const char *english, const char *chinese)
{
    return copyFor(QString::fromUtf8(english), QString::fromUtf8(chinese));
}

// The program runs in a process group of its own, which the engine's page processes join: once
// the program has ended (or must end at once), whatever is left of the group is killed.
void killGroup(qint64 leader)
{
#ifdef Q_OS_UNIX
    // A negative id addresses a whole group: leader 4242 becomes kill(-4242). QProcess gives 0 for
    // a process that is not running, and kill(0) would signal the client's own group, so zero must
    // not get through.
    if (leader > 0)
        ::kill(pid_t(-leader), SIGKILL);
#else
    Q_UNUSED(leader);
#endif
}

// A program that outlives its page is ended: asked first (the end of its standard input lets
// the engine shut down with its page processes), then killed with its group.
void endProgram(QProcess *process, bool now)
{
    // Drops the view's handlers first, so that nothing the dying process still does calls back
    // into a view that has failed or is being destroyed. It has to precede the connect below,
    // which it would otherwise undo.
    process->disconnect();
    // Read while the process may still run: processId() is 0 once it has finished, so the lambdas
    // carry this copy.
    const qint64 leader = process->processId();
    if (process->state() == QProcess::NotRunning) {
        killGroup(leader);
        process->deleteLater();
        return;
    }
    // The view was the parent and may be in its destructor. Left as its child, the QProcess would
    // be deleted with it, which kills the program at once and leaves no time for an orderly end.
    process->setParent(QCoreApplication::instance());
    QObject::connect(process, &QProcess::finished, process, [process, leader] {
        killGroup(leader);
        process->deleteLater();
    });
    if (now)
        process->terminate();
    else
        process->closeWriteChannel();
    // The grace period is 2 s after terminate() and 4 s after the input was closed. With the
    // process as context object, the timer is dropped when the process is deleted earlier.
    QTimer::singleShot(now ? 2000 : 4000, process, [process, leader] {
        if (process->state() != QProcess::NotRunning)
            killGroup(leader);
    });
}

QString shortened(const QByteArray &line)
{
    // Cuts by bytes, not characters, so a multi-byte character at the edge may decode to a
    // replacement mark. Line breaks and runs of spaces collapse, which keeps the reason on one
    // line: a 200-byte line yields its first 80 bytes and an ellipsis.
    QString text = QString::fromUtf8(line.left(80)).simplified();
    if (line.size() > 80)
        text += QStringLiteral("…");
    return text;
}

} // namespace

SsoInAppWebView::SsoInAppWebView(SsoWebViewConfig config, Options options, QWidget *parent)
    : QWidget(parent), _config(std::move(config)), _options(std::move(options))
{
    setObjectName(QStringLiteral("sso-login-webview"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

SsoInAppWebView *SsoInAppWebView::create(SsoWebViewConfig config, Options options, QWidget *parent, QString *failure)
{
    const QFileInfo program(options.program);
    if (options.program.isEmpty() || !program.exists() || !program.isExecutable()) {
        if (failure)
            *failure = options.program.isEmpty() ? QStringLiteral("no sign-in window program")
                       : program.exists()        ? QStringLiteral("%1: not executable").arg(options.program)
                                                 : QStringLiteral("%1: no such file").arg(options.program);
        return nullptr;
    }
    if (options.profileFolder.isEmpty())
        options.profileFolder = ssoWebProfileFolder();
    // The clock and embed defaults must be settled before start(), which dereferences both without
    // checking.
    if (!options.clock)
        options.clock = &Clock::system();
    if (!options.embed)
        options.embed = QGuiApplication::platformName() == QLatin1String("xcb");
    auto *view = new SsoInAppWebView(std::move(config), std::move(options), parent);
    // A launch that fails after this point does not make create() return null; it arrives through
    // onUnavailable, like later failures.
    view->start();
    return view;
}

SsoInAppWebView::~SsoInAppWebView()
{
    release();
}

void SsoInAppWebView::release()
{
    _startWatch.cancel();
    if (_container) {
        // The window is the program's (it ends with it): hidden and handed back to the desktop
        // before the container goes, since destroying the container's window would destroy it too.
        if (_programWindow) {
            _programWindow->hide();
            _programWindow->setParent(nullptr);
        }
        delete _container;
    }
    // Both pointers are QPointers, so this is skipped if the window object is already gone.
    if (_programWindow)
        delete _programWindow;
    if (_process) {
        // fail() clears _process, so a process found here belongs to a view that has not failed
        // and gets the gentle ending: closed input and 4 s to leave.
        endProgram(_process, _failed);
        _process = nullptr;
    }
}

qint64 SsoInAppWebView::processId() const
{
    return _process && _process->state() != QProcess::NotRunning ? _process->processId() : 0;
}

void SsoInAppWebView::start()
{
    _process = new QProcess(this);
    // The program's error output goes to the client's own, so engine messages cannot mix with the
    // reports on standard output.
    _process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
#ifdef Q_OS_UNIX
    // Runs in the child before the program starts and makes its group id equal to its process id.
    // killGroup() relies on that equality to reach the page processes.
    _process->setChildProcessModifier([] { ::setpgid(0, 0); });
#endif
    QStringList arguments{QStringLiteral("--address"), _config.initialUrl.toString(QUrl::FullyEncoded),
                          QStringLiteral("--profile"), _options.profileFolder,
                          QStringLiteral("--redirect"), _config.redirectUrl};
    if (*_options.embed) {
        arguments << QStringLiteral("--embed");
    } else {
        if (!_config.windowTitle.isEmpty())
            arguments << QStringLiteral("--title") << _config.windowTitle;
        // Only a client window that already has a native handle can be named. The id is passed in
        // decimal, so 0x3a00007 becomes 60817415.
        if (QWidget *client = window(); client && client->windowHandle())
            arguments << QStringLiteral("--transient-for") << QString::number(quint64(client->windowHandle()->winId()));
    }
    connect(_process, &QProcess::readyReadStandardOutput, this, &SsoInAppWebView::readReports);
    connect(_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // Other errors are left alone here; a crash, for instance, also emits finished, which
        // reports it below.
        if (error == QProcess::FailedToStart)
            fail(QStringLiteral("the sign-in window's program did not start: ") + _process->errorString());
    });
    connect(_process, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        // Page processes of a program that ended do not outlive it.
        killGroup(_processGroup);
        // Takes in lines still buffered before judging the exit. A program that writes its closed
        // report and then quits sets _closed here, and the exit is not treated as a failure.
        readReports();
        if (_closed || _failed)
            return;
        fail(status == QProcess::CrashExit ? QStringLiteral("the sign-in window's program crashed")
                                           : QStringLiteral("the sign-in window's program ended (exit code %1)").arg(exitCode));
    });
    // A program that shows no window, or whose engine reports nothing of the first page, must not
    // leave the page waiting.
    QPointer<SsoInAppWebView> self(this);
    // The watch is not cancelled on success; it simply finds both conditions met and does nothing.
    // A window alone is not enough: after 20 s the engine must also have reported a start,
    // progress, a redirect or an error.
    _startWatch = _options.clock->schedule(kStartTimeoutMs, [self] {
        if (!self || self->_failed)
            return;
        if (!self->windowShown())
            self->fail(QStringLiteral("the sign-in window's program showed no window within %1 s").arg(kStartTimeoutMs / 1000));
        else if (!self->_started)
            self->fail(QStringLiteral("the engine showed nothing within %1 s").arg(kStartTimeoutMs / 1000));
    });
    // Kept because processId() no longer gives the id when finished is emitted, yet the group must
    // still be killed then.
    connect(_process, &QProcess::started, this, [this] { _processGroup = _process->processId(); });
    _process->start(_options.program, arguments);
}

void SsoInAppWebView::readReports()
{
    // Checked anew for each line, since take() can reach fail(), which clears _process.
    while (_process && !_failed && _process->canReadLine()) {
        // The two bytes above the limit leave room for the newline of a line of full length.
        QByteArray line = _process->readLine(kSsoWebLineLimit + 2);
        if (line.endsWith('\n'))
            line.chop(1);
        const std::optional<SsoWebReport> report = readSsoWebReport(line);
        if (!report) {
            fail(QStringLiteral("the sign-in window's program said something unreadable: ") + shortened(line));
            return;
        }
        take(*report);
    }
    // Without a newline canReadLine() stays false, so an endless line would pile up in the buffer
    // unless it is caught here.
    if (_process && !_failed && _process->bytesAvailable() > kSsoWebLineLimit)
        fail(QStringLiteral("the sign-in window's program said something unreadable: ") + shortened(_process->peek(80)));
}

void SsoInAppWebView::take(const SsoWebReport &report)
{
    // The callbacks belong to the page and may delete this view, so the signal at the end is
    // emitted only if it still exists.
    QPointer<SsoInAppWebView> self(this);
    switch (report.kind) {
    case SsoWebReport::Kind::window:
        // Only the first window is taken; a later window report changes nothing but is still
        // emitted.
        if (_windowId == 0)
            showWindow(report.windowId);
        break;
    case SsoWebReport::Kind::started:
        _started = true;
        break;
    case SsoWebReport::Kind::progress:
        _started = true;
        if (_config.onProgress)
            _config.onProgress(report.value);
        break;
    case SsoWebReport::Kind::redirect:
        _started = true;
        if (_config.onRedirect)
            _config.onRedirect(report.url);
        break;
    case SsoWebReport::Kind::error:
        _started = true;
        if (_config.onError)
            _config.onError(report.text);
        break;
    case SsoWebReport::Kind::log:
        DebugLog::write(report.text);
        break;
    case SsoWebReport::Kind::failed:
        // Returns without touching the view again, as onUnavailable may have deleted it. No
        // reported signal follows for this kind.
        fail(report.text);
        return;
    case SsoWebReport::Kind::title:
        _pageTitle = report.text;
        break;
    case SsoWebReport::Kind::closed:
        // Set before the callback, so that an exit following the close is already recognised as
        // expected.
        _closed = true;
        if (_config.onClosed)
            _config.onClosed();
        break;
    case SsoWebReport::Kind::address:
        _address = report.url;
        if (_config.onAddress)
            _config.onAddress(report.url);
        break;
    }
    if (self)
        emit reported(report);
}

void SsoInAppWebView::showWindow(quint64 id)
{
    _windowId = id;
    if (*_options.embed) {
        if (QWindow *foreign = QWindow::fromWinId(WId(id))) {
            _programWindow = foreign;
            _container = QWidget::createWindowContainer(foreign, this);
            _container->setObjectName(QStringLiteral("sso-login-window"));
            _container->setFocusPolicy(Qt::StrongFocus);
            layout()->addWidget(_container);
            setFocusProxy(_container);
            _embedded = true;
            // If the view is still hidden, showEvent() does this later; _showSent keeps further
            // showings from repeating it.
            if (isVisible())
                takeIn();
            return;
        }
        DebugLog::write(QStringLiteral("登录页的窗口无法嵌入，改为单独的窗口"));
        // Nothing is to be reparented in this case, so the program may show its window at once.
        send(SsoWebCommand{SsoWebCommand::Kind::show, {}});
    }
    showOwnWindowNotice();
}

void SsoInAppWebView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (_container && !_showSent)
        takeIn();
}

void SsoInAppWebView::takeIn()
{
    // The container takes the window in when it is shown (the window becomes a child of the
    // container's own). The program is told to show its window only after that, once the
    // request has reached the X server: a window the program maps while it is still a child of
    // the desktop is taken by the window manager, which frames it as a window of its own and
    // keeps it so.
    _container->show();
    _showSent = true;
    QPointer<SsoInAppWebView> self(this);
    QTimer::singleShot(250, this, [self] {
        if (self)
            self->send(SsoWebCommand{SsoWebCommand::Kind::show, {}});
    });
}

void SsoInAppWebView::showOwnWindowNotice()
{
    auto *notice = new QWidget(this);
    notice->setObjectName(QStringLiteral("sso-login-own-window"));
    auto *layout = new QVBoxLayout(notice);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    layout->addStretch(1);
    layout->addWidget(new IconView(QStringLiteral("open_in_new"), 48, ColorRole::primary, notice), 0, Qt::AlignHCenter);
    QLabel *text = plainLabel(viewText("The sign-in page is open in a window of its own. Sign in there; this page "
                                       "continues by itself.",
                                       "登录页已在单独的窗口中打开。请在那个窗口里登录，完成后这里会自动继续。"),
                              notice);
    text->setObjectName(QStringLiteral("sso-login-own-window-text"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignHCenter);
    applyTextStyle(text, TextStyle::bodyLarge);
    // Laid out at the column's width, so its height is that of the lines it wraps into there (a
    // label narrower than its place, aligned within it, kept the height of one line and lost the
    // rest of its text).
    layout->addWidget(text);
    layout->addStretch(1);
    // 480 for the text plus the 24 margins on both sides, 528 in all.
    notice->setMaximumWidth(480 + 48);
    static_cast<QVBoxLayout *>(this->layout())->addWidget(notice, 1, Qt::AlignHCenter);
}

void SsoInAppWebView::fail(const QString &reason)
{
    // The first failure wins, and nothing that happens after a closed report counts as one.
    if (_failed || _closed)
        return;
    _failed = true;
    _startWatch.cancel();
    if (_process) {
        endProgram(_process, true);
        _process = nullptr;
    }
    // Comes last, with the state already settled, because the callback may delete the view.
    if (_config.onUnavailable)
        _config.onUnavailable(reason);
}

void SsoInAppWebView::send(const SsoWebCommand &command)
{
    // Commands are dropped, not queued, while the program is starting or after it has ended.
    if (_process && _process->state() == QProcess::Running)
        _process->write(writeSsoWebCommand(command));
}

void SsoInAppWebView::typeText(const QString &text)
{
    send(SsoWebCommand{SsoWebCommand::Kind::type, text});
}

void SsoInAppWebView::pressKey(const QString &name)
{
    send(SsoWebCommand{SsoWebCommand::Kind::key, name});
}

QString ssoWebProfileFolder()
{
    QString support = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // With no data location from the system, the profile ends up in .tavrin-mail/sso_web under the
    // home folder.
    if (support.isEmpty())
        support = QDir::homePath() + QStringLiteral("/.tavrin-mail");
    return QDir(support).filePath(QStringLiteral("sso_web"));
}

QString ssoWebProgramPath(QString *failure)
{
    const QString configured = qEnvironmentVariable("TAVRIN_PRO_WEB_ENGINE");
    // Returned unchecked and without falling back to the usual places; create() tests that it
    // exists and is executable, so a wrong setting shows up as its failure text.
    if (!configured.isEmpty())
        return configured;
    const QString name = QStringLiteral("lettra-sso-web");
    const QDir programDir(QCoreApplication::applicationDirPath());
    // For a client in /usr/bin this tries /usr/bin/lettra-sso-web, then
    // /usr/bin/../lib/tavrin-mail/lettra-sso-web; the first executable one wins.
    const QStringList candidates{programDir.filePath(name), programDir.filePath(QStringLiteral("../lib/tavrin-mail/") + name)};
    for (const QString &path : candidates) {
        if (QFileInfo(path).isExecutable())
            return path;
    }
    if (failure)
        *failure = candidates.join(QStringLiteral(", ")) + QStringLiteral(": no such file");
    return {};
}

QWidget *buildSsoInAppWebView(SsoWebViewConfig config, QWidget *parent, QString *failure)
{
    SsoInAppWebView::Options options;
    options.program = ssoWebProgramPath(failure);
    // The lookup has already filled in the failure text, naming the paths it tried.
    if (options.program.isEmpty())
        return nullptr;
    return SsoInAppWebView::create(std::move(config), std::move(options), parent, failure);
}

} // namespace tavrin
