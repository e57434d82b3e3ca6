/*
 * Renames a SQLite database and its two companion files to unused time-stamped names, one after
 * the other, and renames the earlier ones back when a later one fails.
 */
#include "features/startup/local_data_reset.h"

#include <QFile>
#include <QFileInfo>

#include <utility>
#include <vector>

namespace {
// Counts up until a name is free, so a second move within the same second gives
// "x.20261214-173000-1.bak" instead of colliding with the first.
QString asideName(const QString &path, const QString &stamp)
{
    QString candidate = path + QLatin1Char('.') + stamp + QStringLiteral(".bak");
    for (int n = 1; QFileInfo::exists(candidate); ++n)
        candidate = path + QLatin1Char('.') + stamp + QLatin1Char('-') + QString::number(n) + QStringLiteral(".bak");
    return candidate;
}
} // namespace

LocalDataMoveResult moveLocalDataAside(const QString &databasePath, const QDateTime &time)
{
    LocalDataMoveResult result;
    const QString stamp = time.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    std::vector<std::pair<QString, QString>> done; // from, to
    for (const QString &path : {databasePath + QStringLiteral("-wal"), databasePath + QStringLiteral("-shm"), databasePath}) {
        if (!QFileInfo::exists(path))
            continue;
        const QString target = asideName(path, stamp);
        QFile file(path);
        if (!file.rename(target)) {
            result.error = QStringLiteral("无法移走 ") + QFileInfo(path).fileName() + QStringLiteral("：") + file.errorString();
            // The newest rename is undone first. The list is then emptied, so a failed result
            // carries an error and no new names.
            for (auto it = done.rbegin(); it != done.rend(); ++it)
                QFile::rename(it->second, it->first);
            result.movedTo.clear();
            return result;
        }
        done.emplace_back(path, target);
        result.movedTo.append(target);
    }
    return result;
}
