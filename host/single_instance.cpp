#include "single_instance.h"

#include "platform/channel/links_channel.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>
#include <QUrl>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <unistd.h>
#endif

Q_LOGGING_CATEGORY(lcSingleInstance, "lettra.host.instance")

namespace {

// Wire format, one line each way: "show" or "show <percent-encoded link>", answered by "ok".
const QByteArray showCommand = QByteArrayLiteral("show");
const QByteArray answerOk = QByteArrayLiteral("ok\n");
// A hand-over is a short line; anything longer is not ours and is dropped.
constexpr qsizetype maxMessageBytes = 64 * 1024;
// Unix socket paths are limited to about 107 bytes.
constexpr qsizetype maxSocketPathBytes = 100;

QString lockFilePathFor(const QString &serverName)
{
    if (QDir::isAbsolutePath(serverName))
        return serverName + QStringLiteral(".lock");
    return QDir(QDir::tempPath()).filePath(serverName + QStringLiteral(".lock"));
}

#ifndef Q_OS_WIN
// Whether the process named in a held lock file is gone from this machine.
bool holderIsGone(const QLockFile &lock)
{
    qint64 pid = 0;
    QString host;
    QString application;
    if (!lock.getLockInfo(&pid, &host, &application) || pid <= 0)
        return false;
    if (!host.isEmpty() && host != QSysInfo::machineHostName())
        return false;
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}
#endif

QString currentUserId()
{
#ifdef Q_OS_WIN
    return qEnvironmentVariable("USERNAME");
#else
    return QString::number(::getuid());
#endif
}

} // namespace

QString SingleInstance::serverNameFor(const QString &overrideKey, const QString &runtimeDir, const QString &userId)
{
    const QString key = overrideKey.isEmpty() ? QString::fromLatin1(instanceKey) : overrideKey;
    if (!runtimeDir.isEmpty()) {
        const QString path = QDir(runtimeDir).filePath(key);
        if (path.toLocal8Bit().size() <= maxSocketPathBytes)
            return path;
    }
    return userId.isEmpty() ? key : key + QLatin1Char('-') + userId;
}

QString SingleInstance::defaultServerName()
{
    QString runtimeDir;
#ifndef Q_OS_WIN
    // The user's private runtime folder (Qt makes and checks one owned by the user, mode
    // 0700, when the session has none): another user can neither take the name first nor
    // listen in place of the running instance, which receives sign-in links.
    runtimeDir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtimeDir.isEmpty() && !QFileInfo(runtimeDir).isDir())
        runtimeDir.clear();
#endif
    return serverNameFor(qEnvironmentVariable(nameOverrideVariable), runtimeDir, currentUserId());
}

QString SingleInstance::linkFromArguments(const QStringList &arguments)
{
    return ::linkFromArguments(arguments);
}

SingleInstance::SingleInstance(QString serverName, QObject *parent) : QObject(parent), _serverName(std::move(serverName)) {}

SingleInstance::~SingleInstance()
{
    if (_server)
        _server->close();
    // The lock is released by its destructor, after the socket is gone.
}

bool SingleInstance::isFirstInstance()
{
    if (_firstDecision < 0) {
        _firstDecision = decideFirst() ? 1 : 0;
        if (_firstDecision == 1)
            listen();
    }
    return _firstDecision == 1;
}

#ifdef Q_OS_WIN
namespace {
const wchar_t mutexName[] = L"Local\\com.ardelon.tavrinmailpro.single-instance";
}

bool SingleInstance::decideFirst()
{
    // Kept open for the life of the process; the system removes it with the last handle.
    static HANDLE mutex = nullptr;
    mutex = CreateMutexW(nullptr, FALSE, mutexName);
    if (mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
        AllowSetForegroundWindow(ASFW_ANY);
        if (const UINT message = RegisterWindowMessageW(L"com.ardelon.tavrinmailpro.show-window"))
            PostMessageW(HWND_BROADCAST, message, 0, 0);
        return false;
    }
    return true;
}
#else
bool SingleInstance::decideFirst()
{
    _lock = std::make_unique<QLockFile>(lockFilePathFor(_serverName));
    // Only a lock whose process is gone is stale; age alone never is.
    _lock->setStaleLockTime(0);
    if (_lock->tryLock(0))
        return true;
    if (_lock->error() == QLockFile::LockFailedError) {
        if (!holderIsGone(*_lock))
            return false;
        // The holder died (kill -9) and its stale lock could not be replaced: the folder takes
        // no new file (a full runtime folder). Ask the socket as below.
        qCWarning(lcSingleInstance) << "the instance lock of a gone process cannot be replaced"
                                    << lockFilePathFor(_serverName);
    } else {
        // The lock file cannot be made (folder not writable): ask the socket instead.
        qCWarning(lcSingleInstance) << "cannot create the instance lock" << lockFilePathFor(_serverName);
    }
    // Somebody answering is a running instance; otherwise this one is first.
    _lock.reset();
    QLocalSocket probe;
    probe.connectToServer(_serverName);
    return !probe.waitForConnected(500);
}
#endif

void SingleInstance::listen()
{
    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    // Whatever is left under the name belongs to an instance that is gone: this process
    // holds the guard.
    QLocalServer::removeServer(_serverName);
    if (!_server->listen(_serverName)) {
        qCWarning(lcSingleInstance) << "cannot listen for later starts:" << _server->errorString();
        return;
    }
    connect(_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket *socket = _server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

void SingleInstance::onReadyRead(QLocalSocket *socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > maxMessageBytes)
            socket->abort();
        return;
    }
    const QByteArray line = socket->readLine(maxMessageBytes).trimmed();
    QString link;
    if (line == showCommand) {
        // no link
    } else if (line.startsWith(showCommand + ' ')) {
        link = QString::fromUtf8(QByteArray::fromPercentEncoding(line.mid(showCommand.size() + 1)));
    } else {
        qCWarning(lcSingleInstance) << "ignoring an unknown message from a later start";
        socket->abort();
        return;
    }
    socket->write(answerOk);
    socket->flush();
    socket->disconnectFromServer();
    emit activationRequested(link);
}

bool SingleInstance::handOver(const QString &link, int timeoutMs)
{
    QByteArray message = showCommand;
    if (!link.isEmpty())
        message += ' ' + link.toUtf8().toPercentEncoding();
    message += '\n';

    // The running instance may have taken the guard a moment ago and not listen yet.
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    for (;;) {
        socket.connectToServer(_serverName);
        if (socket.waitForConnected(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
        if (deadline.hasExpired()) {
            qCWarning(lcSingleInstance) << "the running instance did not answer:" << socket.errorString();
            return false;
        }
        QThread::msleep(50);
    }
    socket.write(message);
    if (!socket.waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime()))))
        return false;
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            return false;
    }
    return socket.readLine().startsWith("ok");
}
