/*
 * Sends an address to the desktop's browser launcher and registers the program as the handler of
 * its own link scheme. Opening runs the launcher as a child process and turns its start, exit code
 * and error output into a result. On Linux, registration compares the desktop entry and
 * mimeapps.list with what they should hold and writes both only on a difference; on Windows the
 * same check and write go to the user's registry. The installed opener and the registration hook
 * are process-wide values that callers can replace.
 */
#include "account/browser_opener.h"

#include "platform/async/completer.h"
#include "platform/diag/debug_log.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <chrono>

#ifdef Q_OS_WIN
#include <QSettings>
#endif

namespace tavrin {
namespace {

// The static lives inside the function, so it is built on first use and needs no start-up order.
// Null stands for the system's opener, and setCurrent assigns through the returned reference.
std::shared_ptr<BrowserOpener> &installed()
{
    static std::shared_ptr<BrowserOpener> opener;
    return opener;
}

std::function<void()> &registrationHook()
{
    static std::function<void()> hook;
    return hook;
}

// QSaveFile writes to a temporary file and renames it in commit(), so a reader finds either the
// old content or the complete new one. A failed write is remembered and makes commit() return
// false, which is why the result of write() needs no check here. The folder must exist first, as
// QSaveFile does not create it.
bool writeAtomically(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(bytes);
    return file.commit();
}

// A desktop entry's string value: backslash, newline, tab and return escaped.
QString keyFileEscaped(const QString &value)
{
    QString out;
    // One pass over the input: a backslash added for one character is never escaped a second time,
    // as it would be with successive replacements.
    for (const QChar c : value) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else
            out += c;
    }
    return out;
}

// The last line an opener wrote to its error output, bounded.
QString lastLine(const QByteArray &output)
{
    const QStringList lines = QString::fromLocal8Bit(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Searched from the end, because trimming can still leave a line empty, for instance one
    // holding only a carriage return.
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = it->trimmed();
        if (!line.isEmpty())
            return line.size() > 300 ? line.left(300) + QStringLiteral("…") : line;
    }
    return {};
}

} // namespace

// A reference to a replaced opener is good only while something still owns that opener; setCurrent
// drops the process-wide share.
BrowserOpener &BrowserOpener::current()
{
    static SystemBrowserOpener system;
    return installed() ? *installed() : static_cast<BrowserOpener &>(system);
}

void BrowserOpener::setCurrent(std::shared_ptr<BrowserOpener> opener)
{
    installed() = std::move(opener);
}

// The address travels as a single argument without a shell, so an "&" in its query needs no
// quoting. An empty list means that neither launcher is on the PATH.
QStringList SystemBrowserOpener::launcherFor(const QUrl &url)
{
    const QString address = url.toString(QUrl::FullyEncoded);
    const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!xdgOpen.isEmpty())
        return {xdgOpen, address};
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (!gio.isEmpty())
        return {gio, QStringLiteral("open"), address};
    return {};
}

QCoro::Task<BrowserOpenResult> SystemBrowserOpener::open(QUrl url)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    const QStringList command = launcherFor(url);
    if (command.isEmpty())
        co_return BrowserOpenResult{false, QStringLiteral("xdg-open / gio: not found")};
    // Not parented: a browser run in the opener's foreground keeps it alive past this call.
    auto *process = new QProcess();
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    process->setProgram(command.first());
    process->setArguments(command.mid(1));
    // Input and standard output go to the null device; only the error output stays piped, since
    // lastLine needs it to explain a failure.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->start(QIODevice::ReadOnly);
    // Starting is a fork and an exec: quick, and failing at once when the program cannot run.
    if (!process->waitForStarted(kAnswerWaitMs)) {
        const QString failure = QFileInfo(command.first()).fileName() + QStringLiteral(": ") + process->errorString();
        // A process that failed to start emits no finished signal, so the connection above would
        // not free it.
        process->deleteLater();
        co_return BrowserOpenResult{false, failure};
    }
    // The finished connection queues the object's deletion, so it may be gone when the wait below
    // resumes. The guard turns null in that case, and the exit code can no longer be asked for.
    QPointer<QProcess> guard(process);
    // An opener that ended during waitForStarted has already emitted finished; connecting now
    // would miss it and sit out the full 5 seconds. Its exit status is read directly instead.
    if (process->state() != QProcess::NotRunning) {
        // Its answer, or the end of the wait, whichever comes first.
        auto answered = std::make_shared<Completer<bool>>();
        // Both the signal and the timer can fire, in either order, but the completer must be
        // completed once. The flag is shared because the process, and with it the finished
        // handler, can outlive this call.
        auto settled = std::make_shared<bool>(false);
        const auto settle = [answered, settled](bool finished) {
            if (*settled)
                return;
            *settled = true;
            answered->complete(finished);
        };
        QObject::connect(process, &QProcess::finished, process, [settle] { settle(true); });
        QTimer::singleShot(kAnswerWaitMs, process, [settle] { settle(false); });
        auto waiting = answered->future();
        const bool finished = co_await std::move(waiting);
        if (!guard)
            co_return BrowserOpenResult{true, {}};
        if (!finished) {
            // Still running: a browser in the opener's foreground. Its output is not ours to keep.
            process->closeReadChannel(QProcess::StandardError);
            co_return BrowserOpenResult{true, {}};
        }
    }
    // The exit code means something only after a normal exit; an opener that crashed counts as
    // failed whatever the number.
    if (process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0)
        co_return BrowserOpenResult{true, {}};
    // With "xdg-open" ending in code 3 and nothing on its error output, the failure reads
    // "xdg-open: exit code 3".
    QString failure = lastLine(process->readAllStandardError());
    if (failure.isEmpty())
        failure = QStringLiteral("%1: exit code %2").arg(QFileInfo(command.first()).fileName()).arg(process->exitCode());
    co_return BrowserOpenResult{false, failure};
#else
    co_return BrowserOpenResult{QDesktopServices::openUrl(url), {}};
#endif
}

SchemeRegistration::SchemeRegistration(QString program, QString applicationsDir, QString configDir)
    : _program(std::move(program)), _applications(std::move(applicationsDir)), _config(std::move(configDir))
{
    if (_applications.isEmpty())
        _applications = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    if (_config.isEmpty())
        _config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

QString SchemeRegistration::desktopEntryPath() const
{
    return QDir(_applications).filePath(kDesktopFile);
}

QString SchemeRegistration::mimeAppsPath() const
{
    return QDir(_config).filePath(QStringLiteral("mimeapps.list"));
}

// Two layers of escaping, in this order: first the Exec argument's own quoting, then the key
// file's string escaping over the result. /opt/my app/run gives "/opt/my app/run" %u, while
// /opt/a$b first becomes "/opt/a\$b" and ends as "/opt/a\\$b" %u. The %u is added after the
// doubling of percent signs, so it remains a field code.
QString SchemeRegistration::execLine(const QString &program)
{
    // Characters that make an Exec argument need quotes; "%" is doubled either way.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    const bool needsQuotes = std::any_of(program.cbegin(), program.cend(), [](QChar c) { return reserved.contains(c); });
    QString argument;
    for (const QChar c : program) {
        if (c == QLatin1Char('%'))
            argument += QStringLiteral("%%");
        else if (needsQuotes && (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')))
            argument += QLatin1Char('\\') + c;
        else
            argument += c;
    }
    if (needsQuotes)
        argument = QLatin1Char('"') + argument + QLatin1Char('"');
    return keyFileEscaped(argument + QStringLiteral(" %u"));
}

QString SchemeRegistration::desktopEntry() const
{
    // Both values go into one arg() call, which replaces in a single pass. A program path /opt/a%2
    // arrives here as /opt/a%%2, and a second, chained arg() would put the scheme into it. Since
    // pointsAtProgram compares the whole text, a change to this template makes existing entries be
    // rewritten.
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=Tavrin Mail\nNoDisplay=true\nExec=%1\n"
                          "MimeType=x-scheme-handler/%2;\n")
        .arg(execLine(_program), kScheme);
}

bool SchemeRegistration::pointsAtProgram() const
{
#ifdef Q_OS_WIN
    QSettings command(QStringLiteral("HKEY_CURRENT_USER\\Software\\Classes\\") + kScheme + QStringLiteral("\\shell\\open\\command"),
                      QSettings::NativeFormat);
    // The second argument puts a literal %1 into the expected command, which the single arg() pass
    // leaves alone. C:\Apps\a.exe gives "C:\Apps\a.exe" "%1".
    return command.value(QStringLiteral(".")).toString() == QStringLiteral("\"%1\" \"%2\"").arg(QDir::toNativeSeparators(_program), QStringLiteral("%1"));
#else
    QFile entry(desktopEntryPath());
    if (!entry.open(QIODevice::ReadOnly) || QString::fromUtf8(entry.readAll()) != desktopEntry())
        return false;
    QFile mimeApps(mimeAppsPath());
    if (!mimeApps.open(QIODevice::ReadOnly))
        return false;
    // Compared as a whole line: one that names further handlers, or ends in a semicolon, does not
    // count and makes ensure() write its own.
    const QString wanted = QStringLiteral("x-scheme-handler/") + kScheme + QLatin1Char('=') + kDesktopFile;
    return QString::fromUtf8(mimeApps.readAll()).split(QLatin1Char('\n')).contains(wanted);
#endif
}

bool SchemeRegistration::ensure() const
{
    if (_program.isEmpty())
        return false;
    if (pointsAtProgram())
        return true;
#ifdef Q_OS_WIN
    QSettings root(QStringLiteral("HKEY_CURRENT_USER\\Software\\Classes\\") + kScheme, QSettings::NativeFormat);
    root.setValue(QStringLiteral("."), QStringLiteral("URL:Tavrin Mail"));
    root.setValue(QStringLiteral("URL Protocol"), QString());
    root.setValue(QStringLiteral("shell/open/command/."),
                  QStringLiteral("\"%1\" \"%2\"").arg(QDir::toNativeSeparators(_program), QStringLiteral("%1")));
    // Pending writes are pushed out before status() is read, so a failure among them reaches the
    // return value.
    root.sync();
    return root.status() == QSettings::NoError;
#else
    // The entry is written before mimeapps.list names it, so the default handler does not point at
    // a missing file. If the second write fails, pointsAtProgram stays false and the next ensure()
    // repeats both.
    if (!writeAtomically(desktopEntryPath(), desktopEntry().toUtf8())) {
        DebugLog::write(QStringLiteral("登录回调的链接处理程序写不进去：") + desktopEntryPath());
        return false;
    }
    // mimeapps.list: the [Default Applications] line for the scheme, other lines kept.
    QStringList lines;
    QFile existing(mimeAppsPath());
    if (existing.open(QIODevice::ReadOnly))
        lines = QString::fromUtf8(existing.readAll()).split(QLatin1Char('\n'));
    existing.close();
    const QString key = QStringLiteral("x-scheme-handler/") + kScheme + QLatin1Char('=');
    // Drops earlier lines for the scheme in whatever section they stand, leaving the one inserted
    // below as the only one. The key ends in "=", so a longer scheme name with the same beginning
    // is not hit.
    lines.erase(std::remove_if(lines.begin(), lines.end(), [&](const QString &line) { return line.startsWith(key); }), lines.end());
    // Splitting text that ends in a newline yields an empty last element, and the write below adds
    // a newline again. Without this step each rewrite would lengthen the file by a blank line.
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    qsizetype section = lines.indexOf(QStringLiteral("[Default Applications]"));
    if (section < 0) {
        if (!lines.isEmpty())
            lines << QString();
        lines << QStringLiteral("[Default Applications]");
        section = lines.size() - 1;
    }
    // Placed directly under the header, so it belongs to that section whatever follows. With two
    // existing lines and no header, a blank line goes to index 2, the header to 3 and this line to
    // 4.
    lines.insert(section + 1, key + kDesktopFile);
    if (!writeAtomically(mimeAppsPath(), (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8())) {
        DebugLog::write(QStringLiteral("登录回调的默认处理程序设置不进去：") + mimeAppsPath());
        return false;
    }
    return true;
#endif
}

void SchemeRegistration::ensureForThisProgram()
{
    // The hook comes before the test check, so a test can observe the call. It runs at each call,
    // unlike the real registration.
    if (auto &hook = registrationHook()) {
        hook();
        return;
    }
    // Test programs never register themselves as the user's link handler.
    if (qEnvironmentVariableIsSet("LETTRA_TEST_MODE"))
        return;
    // The static's initialisation runs the registration once; a failed attempt is not repeated
    // until the next start of the program.
    static const bool done = SchemeRegistration(QCoreApplication::applicationFilePath()).ensure();
    Q_UNUSED(done);
}

void SchemeRegistration::setHook(std::function<void()> hook)
{
    registrationHook() = std::move(hook);
}

} // namespace tavrin
