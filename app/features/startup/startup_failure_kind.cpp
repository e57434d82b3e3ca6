/*
 * Turns the exception stored by a failed start-up into the kind of failure the user can act on.
 * The classification combines the error's own type with the free space the caller measured, so it
 * touches no disk itself. The other two functions supply that measurement and its readable form.
 */
#include "features/startup/startup_failure_kind.h"

#include "platform/sqlite/database_guard.h"
#include "platform/sqlite/sqlite_error.h"

#include <sqlite3.h>

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStorageInfo>

namespace {
// An exception_ptr can't be inspected directly, so it is rethrown here to recover its type; null
// or a foreign type counts as no I/O error.
bool isIoError(const std::exception_ptr &error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const SqliteError &e) {
        return e.primaryCode() == SQLITE_IOERR || e.primaryCode() == SQLITE_CANTOPEN;
    } catch (...) {
        return false;
    }
}
} // namespace

StartupFailureKind classifyStartupFailure(const std::exception_ptr &error, std::optional<qint64> freeBytes)
{
    if (isDiskFull(error))
        return StartupFailureKind::diskFull;
    if (isDatabaseLocked(error))
        return StartupFailureKind::locked;
    // Only a guess, so it comes after the two explicit checks: SQLITE_CANTOPEN with 300 KB free
    // gives diskFull, with 5 MB free or an unknown amount it gives other.
    if (isIoError(error) && freeBytes && *freeBytes < startupLowSpaceBytes)
        return StartupFailureKind::diskFull;
    return StartupFailureKind::other;
}

std::optional<qint64> freeBytesAt(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    QFileInfo info(path);
    QString existing = info.absoluteFilePath();
    // The database (or its folder) may not exist yet: measure the nearest folder that does.
    while (!QFileInfo::exists(existing)) {
        const QString parent = QFileInfo(existing).absolutePath();
        // A root is its own parent; without this test a missing drive would loop forever.
        if (parent == existing)
            return std::nullopt;
        existing = parent;
    }
    const QStorageInfo storage(existing);
    if (!storage.isValid() || !storage.isReady())
        return std::nullopt;
    const qint64 available = storage.bytesAvailable();
    if (available < 0)
        return std::nullopt;
    return available;
}

QString formatFreeSpace(qint64 bytes)
{
    const QLocale c = QLocale::c();
    // The unit is picked before rounding, so 1048575 bytes reads "1024 KB"; negative counts show
    // as "0 B".
    if (bytes < 1024)
        return QString::number(qMax<qint64>(bytes, 0)) + QStringLiteral(" B");
    if (bytes < 1024 * 1024)
        return c.toString(double(bytes) / 1024.0, 'f', 0) + QStringLiteral(" KB");
    if (bytes < qint64(1024) * 1024 * 1024)
        return c.toString(double(bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
    return c.toString(double(bytes) / (1024.0 * 1024.0 * 1024.0), 'f', 2) + QStringLiteral(" GB");
}
