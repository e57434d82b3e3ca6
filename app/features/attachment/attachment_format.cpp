#include "features/attachment/attachment_format.h"

#include <QStringList>

#include <cmath>

QString formatAttachmentSize(qint64 bytes)
{
    constexpr double kib = 1024.0;
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KB").arg(std::llround(double(bytes) / kib));
    if (bytes < qint64(1024) * 1024 * 1024)
        return QStringLiteral("%1 MB").arg(double(bytes) / (kib * kib), 0, 'f', 1);
    return QStringLiteral("%1 GB").arg(double(bytes) / (kib * kib * kib), 0, 'f', 2);
}

QString iconOfName(const QString &fileName, const std::optional<QString> &mimeType)
{
    const QString mime = mimeType.value_or(QString()).toLower();
    const QString extension = fileName.section(u'.', -1).toLower();
    auto is = [&](std::initializer_list<const char *> extensions) {
        for (const char *candidate : extensions) {
            if (extension == QLatin1String(candidate))
                return true;
        }
        return false;
    };
    if (mime.startsWith(u"image/") || is({"png", "jpg", "jpeg", "gif", "webp", "bmp", "svg", "heic"}))
        return QStringLiteral("image");
    if (mime == u"application/pdf" || is({"pdf"}))
        return QStringLiteral("picture_as_pdf");
    if (mime.startsWith(u"audio/") || is({"mp3", "wav", "flac", "ogg", "m4a", "aac"}))
        return QStringLiteral("audio_file");
    if (mime.startsWith(u"video/") || is({"mp4", "mov", "mkv", "avi", "webm"}))
        return QStringLiteral("video_file");
    if (is({"zip", "rar", "7z", "tar", "gz", "bz2", "xz"}))
        return QStringLiteral("folder_zip");
    if (is({"xls", "xlsx", "csv", "ods"}))
        return QStringLiteral("table_chart");
    if (is({"ppt", "pptx", "odp", "key"}))
        return QStringLiteral("slideshow");
    if (is({"doc", "docx", "odt", "rtf", "pages"}))
        return QStringLiteral("description");
    if (is({"eml", "msg"}) || mime == u"message/rfc822")
        return QStringLiteral("mail");
    if (mime.startsWith(u"text/") || is({"txt", "md", "log", "json", "xml", "html", "htm"}))
        return QStringLiteral("article");
    return QStringLiteral("insert_drive_file");
}
