/*
 * Takes a non-blocking exclusive lock on each profile lock file and keeps the open handles in
 * _handles until release or destruction. acquire() walks the paths in order, and the outcome of
 * lockFile decides whether it keeps a handle, goes on without one or gives up. On a refusal it
 * drops the locks taken so far and reads the holder's name from the contested file. The record is
 * written only under the lock, so a refused process leaves the holder's text intact.
 */
#include "profile_guard.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QThread>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

Q_LOGGING_CATEGORY(lcProfileGuard, "lettra.host.profile")

namespace {

// What a lock file holds: the holder's single-instance name and its process id, one a line.
QByteArray holderRecord(const QString &instanceName)
{
    return instanceName.toUtf8() + '\n' + QByteArray::number(QCoreApplication::applicationPid()) + '\n';
}

QString instanceNameOfRecord(const QByteArray &record)
{
    const qsizetype end = record.indexOf('\n');
    // No newline gives -1 and an empty name gives 0; both return an empty string, which makes
    // readHolderInstanceName try again. For a record of abc, newline, 42, newline, end is 3 and
    // the result is abc.
    if (end <= 0)
        return {};
    return QString::fromUtf8(record.left(end));
}

enum class LockOutcome { taken, held, unavailable };

#ifdef Q_OS_WIN
// The lock covers one byte far past the record, so that the record stays readable.
constexpr DWORD lockOffsetHigh = 1;

LockOutcome lockFile(const QString &path, const QByteArray &record, qintptr *handleOut)
{
    HANDLE file = CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return LockOutcome::unavailable;
    OVERLAPPED at{};
    // With the low offset left at 0 this is byte 4294967296. Windows enforces byte-range locks on
    // reads too, so locking the record itself would keep a refused process from reading it.
    at.OffsetHigh = lockOffsetHigh;
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        // Read before CloseHandle, which may replace the thread's last error.
        const DWORD error = GetLastError();
        CloseHandle(file);
        return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? LockOutcome::held : LockOutcome::unavailable;
    }
    // OPEN_ALWAYS keeps old content, so the file is emptied here, once the lock is held; a shorter
    // record would otherwise leave the tail of the previous one.
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    SetEndOfFile(file);
    DWORD written = 0;
    WriteFile(file, record.constData(), DWORD(record.size()), &written, nullptr);
    FlushFileBuffers(file);
    *handleOut = reinterpret_cast<qintptr>(file);
    return LockOutcome::taken;
}

void unlockFile(qintptr handle)
{
    HANDLE file = reinterpret_cast<HANDLE>(handle);
    OVERLAPPED at{};
    at.OffsetHigh = lockOffsetHigh;
    UnlockFileEx(file, 0, 1, 0, &at);
    CloseHandle(file);
}
#else
LockOutcome lockFile(const QString &path, const QByteArray &record, qintptr *handleOut)
{
    // O_CLOEXEC matters for the lock: a started program that inherited the descriptor would keep
    // the flock alive after this process ends.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return LockOutcome::unavailable;
    // flock: held per open file, dropped by the system when the process ends.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? LockOutcome::held : LockOutcome::unavailable;
    }
    if (::ftruncate(fd, 0) == 0) {
        qsizetype done = 0;
        while (done < record.size()) {
            // A write may be partial: if 8 of 20 bytes went out, the next round writes 12 at
            // offset 8. An error ends the loop, but the lock still counts as taken.
            const ssize_t n = ::pwrite(fd, record.constData() + done, size_t(record.size() - done), off_t(done));
            if (n <= 0)
                break;
            done += n;
        }
    }
    *handleOut = fd;
    return LockOutcome::taken;
}

void unlockFile(qintptr handle)
{
    const int fd = int(handle);
    ::flock(fd, LOCK_UN);
    ::close(fd);
}
#endif

// The holder writes its record right after taking the lock: give it a moment.
QString readHolderInstanceName(const QString &path)
{
    // Blocks the caller for about a second at most, reopening the file every 50 ms; the deadline
    // is checked after a read, so at least one attempt is made.
    const QDeadlineTimer deadline(1000);
    for (;;) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            const QString name = instanceNameOfRecord(file.read(4096));
            if (!name.isEmpty())
                return name;
        }
        if (deadline.hasExpired())
            return {};
        QThread::msleep(50);
    }
}

} // namespace

QStringList ProfileGuard::lockPathsFor(const QString &appDataFolder, const QString &databaseFolder)
{
    QStringList paths;
    const auto add = [&paths](const QString &folder, const char *name) {
        if (folder.isEmpty())
            return;
        const QString path = QDir::cleanPath(QDir(folder).absoluteFilePath(QString::fromLatin1(name)));
        if (!paths.contains(path))
            paths.append(path);
    };
    add(appDataFolder, appDataLockName);
    add(databaseFolder, databaseLockName);
    return paths;
}

QStringList ProfileGuard::defaultLockPaths()
{
    // The same folders the application module opens its files in.
    return lockPathsFor(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
                        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

ProfileGuard::ProfileGuard(QStringList lockPaths, QString instanceName)
    : _paths(std::move(lockPaths)), _instanceName(std::move(instanceName))
{
}

ProfileGuard::~ProfileGuard() { release(); }

bool ProfileGuard::acquire()
{
    // Locking again through a second open of the same file would conflict with this object's own
    // lock and look like another holder.
    if (isHeld())
        return true;
    _holderInstanceName.clear();
    _heldPath.clear();
    const QByteArray record = holderRecord(_instanceName);
    std::vector<qintptr> taken;
    for (const QString &path : _paths) {
        const QString folder = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(folder)) {
            qCWarning(lcProfileGuard) << "cannot create the folder of the profile lock" << path;
            continue;
        }
        qintptr handle = -1;
        switch (lockFile(path, record, &handle)) {
        case LockOutcome::taken:
            taken.push_back(handle);
            break;
        case LockOutcome::unavailable:
            qCWarning(lcProfileGuard) << "cannot lock the profile at" << path;
            break;
        case LockOutcome::held:
            for (const qintptr h : taken)
                unlockFile(h);
            _heldPath = path;
            _holderInstanceName = readHolderInstanceName(path);
            return false;
        }
    }
    _handles = std::move(taken);
    // Nothing could be locked at all still counts as holding: the program must start.
    if (_handles.empty())
        _handles.push_back(-1);
    return true;
}

void ProfileGuard::release()
{
    // The -1 placeholder has no open file behind it. Clearing the list makes a second release,
    // such as the destructor's, do nothing.
    for (const qintptr handle : _handles) {
        if (handle != -1)
            unlockFile(handle);
    }
    _handles.clear();
}
