/*
 * Carries the launcher's requests to the real desktop: addresses go to QDesktopServices, programs
 * to a detached QProcess, and selecting a file to the file manager over the session bus. Failures
 * come back as false, which lets the caller fall back.
 */
#include "core/storage/desktop_shell.h"

#include <QCoro/QCoroSignal>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

#include <memory>

namespace {

// In milliseconds. A file manager that does not answer in time counts as an error, so the caller
// gets false.
constexpr int kFileManagerTimeoutMs = 5000;

} // namespace

DesktopShell::~DesktopShell() = default;
FolderPicker::~FolderPicker() = default;
SharePanel::~SharePanel() = default;

bool SystemDesktopShell::openUrl(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

bool SystemDesktopShell::startProgram(const QString &program, const QStringList &arguments)
{
    // The detached program outlives this application; true says only that it started.
    return QProcess::startDetached(program, arguments);
}

QCoro::Task<bool> SystemDesktopShell::showItemInFileManager(QString path)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return false;
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes URIs, not paths, hence the full encoding: a blank in the path is sent as
    // %20.
    message << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(message, kFileManagerTimeoutMs));
    // If the reply is already in, finished() will not come again, and waiting for it would never
    // end.
    if (!watcher->isFinished()) {
        auto finished = qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
        co_await finished;
    }
    co_return !watcher->isError();
}

QCoro::Task<bool> NoSharePanel::share(QRect, QStringList, QString)
{
    co_return false;
}
