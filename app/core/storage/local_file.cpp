/*
 * Answers file questions by checking the path first and turning each failure into false, 0 or
 * nullopt.
 */
#include "core/storage/local_file.h"

#include "core/util/outside_name.h"

#include <QFile>
#include <QFileInfo>

bool LocalFile::exists(const QString &path)
{
    // isFile() follows links and is false for a folder.
    return !path.isEmpty() && !OutsideName::hasControls(path) && QFileInfo(path).isFile();
}

qint64 LocalFile::length(const QString &path)
{
    if (!exists(path))
        return 0;
    return QFileInfo(path).size();
}

std::optional<QByteArray> LocalFile::readBytes(const QString &path, std::optional<qint64> limitBytes,
                                               std::optional<qint64> maxBytes)
{
    if (path.isEmpty() || OutsideName::hasControls(path))
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 size = file.size();
    // The whole size is measured against `maxBytes`, even when `limitBytes` asks for less.
    if (maxBytes && size > *maxBytes)
        return std::nullopt;
    const qint64 count = limitBytes ? std::min(size, *limitBytes) : size;
    if (count <= 0)
        return QByteArray();
    QByteArray bytes = file.read(count);
    // A file that shrank after its size was taken gives fewer bytes; that counts as an error, not
    // as a short result.
    if (bytes.size() != count)
        return std::nullopt;
    return bytes;
}
