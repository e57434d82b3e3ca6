#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The reasons a viewer cannot show its file, compared exactly when the failure view is built.
namespace ViewerFailure {
inline const QString gone = QStringLiteral("gone");         // the local file is missing
inline const QString tooLarge = QStringLiteral("tooLarge"); // larger than kMaxPreviewBytes, not read
inline const QString failed = QStringLiteral("failed");     // a player could not load or play it
} // namespace ViewerFailure

// What a viewer read of its local file: the bytes, or the failure text.
struct ViewerFileRead {
    std::optional<QByteArray> bytes;
    QString failure;
};

// The failure a viewer reports before decoding: "gone" for a missing file, "tooLarge" for one
// over 20 MiB; nullopt when the file may be read.
std::optional<QString> viewerFileFailure(const QString &path);

// Checks the file as viewerFileFailure does, then reads at most `limitBytes` of it (all of it
// without a limit). A read that fails counts as "gone".
ViewerFileRead readViewerFile(const QString &path, std::optional<qint64> limitBytes = std::nullopt);
