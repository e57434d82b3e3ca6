/*
 * Screens a local file and reads it for a viewer, turning each failure into one of the
 * ViewerFailure texts. readViewerFile runs viewerFileFailure first, so a file found missing or too
 * large is not read.
 */
#include "features/attachment/viewers/viewer_file.h"

#include "core/storage/local_file.h"
#include "features/attachment/attachment_preview.h"

std::optional<QString> viewerFileFailure(const QString &path)
{
    if (path.isEmpty() || !LocalFile::exists(path))
        return ViewerFailure::gone;
    if (LocalFile::length(path) > kMaxPreviewBytes)
        return ViewerFailure::tooLarge;
    return std::nullopt;
}

ViewerFileRead readViewerFile(const QString &path, std::optional<qint64> limitBytes)
{
    if (std::optional<QString> failure = viewerFileFailure(path))
        return {std::nullopt, *failure};
    // The size may have grown since the check: the cap holds at the read as well.
    std::optional<QByteArray> bytes = LocalFile::readBytes(path, limitBytes, kMaxPreviewBytes);
    if (!bytes) {
        // Asks for the size again to tell the causes apart: over the cap means the file grew after
        // the check, otherwise it counts as gone.
        const bool grew = LocalFile::length(path) > kMaxPreviewBytes;
        return {std::nullopt, grew ? ViewerFailure::tooLarge : ViewerFailure::gone};
    }
    return {std::move(bytes), QString()};
}
