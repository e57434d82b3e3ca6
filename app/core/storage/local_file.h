#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Small synchronous questions about a local file, for the viewers and the compose screen.
// Never throws. A path holding a control character (see OutsideName) names no file: it does
// not exist, has length 0 and gives no bytes.
class LocalFile {
public:
    static bool exists(const QString &path);
    // The size in bytes; 0 when it cannot be read (a missing file included).
    static qint64 length(const QString &path);
    // With `maxBytes` and a larger file: nullopt. Otherwise the first min(size, limitBytes)
    // bytes (the whole file without a limit); empty when that count is 0 or less; nullopt on
    // any error.
    static std::optional<QByteArray> readBytes(const QString &path, std::optional<qint64> limitBytes = std::nullopt,
                                               std::optional<qint64> maxBytes = std::nullopt);
};
