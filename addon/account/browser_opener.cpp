#include "account/browser_opener.h"

#include "platform/diag/debug_log.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>

#ifdef Q_OS_WIN
#include <QSettings>
#endif

namespace tavrin {
namespace {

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

bool writeAtomically(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(bytes);
    return file.commit();
}

// Desktop entry values: backslashes, spaces and quotes of the program path escaped.
QString quotedExec(const QString &program)
{
    QString escaped = program;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\\\\\"));
    escaped.replace(QLatin1Char('"'), QStringLiteral("\\\\\""));
    escaped.replace(QLatin1Char('`'), QStringLiteral("\\\\`"));
    escaped.replace(QLatin1Char('$'), QStringLiteral("\\\\$"));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

} // namespace

BrowserOpener &BrowserOpener::current()
{
    static SystemBrowserOpener system;
    return installed() ? *installed() : static_cast<BrowserOpener &>(system);
}

void BrowserOpener::setCurrent(std::shared_ptr<BrowserOpener> opener)
{
    installed() = std::move(opener);
}

bool SystemBrowserOpener::open(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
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

QString SchemeRegistration::desktopEntry() const
{
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=Tavrin Mail\nNoDisplay=true\nExec=%1 %u\n"
                          "MimeType=x-scheme-handler/%2;\n")
        .arg(quotedExec(_program), kScheme);
}

bool SchemeRegistration::pointsAtProgram() const
{
#ifdef Q_OS_WIN
    QSettings command(QStringLiteral("HKEY_CURRENT_USER\\Software\\Classes\\") + kScheme + QStringLiteral("\\shell\\open\\command"),
                      QSettings::NativeFormat);
    return command.value(QStringLiteral(".")).toString() == QStringLiteral("\"%1\" \"%2\"").arg(QDir::toNativeSeparators(_program), QStringLiteral("%1"));
#else
    QFile entry(desktopEntryPath());
    if (!entry.open(QIODevice::ReadOnly) || QString::fromUtf8(entry.readAll()) != desktopEntry())
        return false;
    QFile mimeApps(mimeAppsPath());
    if (!mimeApps.open(QIODevice::ReadOnly))
        return false;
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
    root.sync();
    return root.status() == QSettings::NoError;
#else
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
    lines.erase(std::remove_if(lines.begin(), lines.end(), [&](const QString &line) { return line.startsWith(key); }), lines.end());
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    qsizetype section = lines.indexOf(QStringLiteral("[Default Applications]"));
    if (section < 0) {
        if (!lines.isEmpty())
            lines << QString();
        lines << QStringLiteral("[Default Applications]");
        section = lines.size() - 1;
    }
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
    if (auto &hook = registrationHook()) {
        hook();
        return;
    }
    // Test programs never register themselves as the user's link handler.
    if (qEnvironmentVariableIsSet("LETTRA_TEST_MODE"))
        return;
    static const bool done = SchemeRegistration(QCoreApplication::applicationFilePath()).ensure();
    Q_UNUSED(done);
}

void SchemeRegistration::setHook(std::function<void()> hook)
{
    registrationHook() = std::move(hook);
}

} // namespace tavrin
