/*
 * Turns local paths and dropped items into attachments or inline images and words their sizes,
 * counts and refusals. A drop is split by one test, ImageInsert::isInlineImage, so a file lands in
 * either the image list or the attachment list and folders land in neither. readBodyImage checks
 * the file on disk before loading it, then measures the decoded data and asks ImageInsert whether
 * it still fits.
 */
#include "features/compose/compose_attachments.h"

#include "features/compose/compose_controller.h"
#include "features/compose/editor/image_insert.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include <cmath>

namespace {

// Rounded to `decimals` places with halves away from zero, trailing zeros kept.
QString fixed(double value, int decimals)
{
    // Rounding happens before formatting so that halves go up: 2.5 with no decimals becomes 3,
    // where formatting a tie directly could give 2.
    const double scale = std::pow(10.0, decimals);
    const double rounded = std::round(value * scale) / scale;
    return QString::number(rounded, 'f', decimals);
}

} // namespace

// The unit is chosen from the raw byte count, before rounding. 1536 bytes is 1.5 KB and shows as
// "2 KB"; 1048576 bytes is the first value shown in MB, as "1.0 MB".
QString formatBytes(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1'048'576)
        return fixed(double(bytes) / 1024.0, 0) + QStringLiteral(" KB");
    if (bytes >= 1'073'741'824)
        return fixed(double(bytes) / 1'073'741'824.0, 2) + QStringLiteral(" GB");
    return fixed(double(bytes) / 1'048'576.0, 1) + QStringLiteral(" MB");
}

QList<SendAttachment> ComposeAttachments::fromPaths(const QStringList &paths)
{
    QList<SendAttachment> list = attachmentsOfPaths(paths);
    // attachmentsOfPaths already skips what is not a file but keeps files of size 0, which are
    // dropped here.
    list.removeIf([](const SendAttachment &attachment) { return attachment.size <= 0; });
    return list;
}

qint64 ComposeAttachments::totalBytes(const QList<SendAttachment> &attachments)
{
    qint64 total = 0;
    for (const SendAttachment &attachment : attachments)
        total += attachment.size;
    return total;
}

QString ComposeAttachments::countText(int count, bool zh)
{
    if (zh)
        return QString::number(count) + QStringLiteral(" 个附件");
    return count == 1 ? QStringLiteral("1 attachment") : QString::number(count) + QStringLiteral(" attachments");
}

QString ComposeAttachments::totalText(qint64 bytes, bool zh)
{
    return (zh ? QStringLiteral("附件合计 ") : QStringLiteral("Total ")) + formatBytes(bytes);
}

DroppedItem DroppedItem::ofPath(const QString &path)
{
    const QFileInfo info(path);
    DroppedItem item;
    item.path = path;
    item.name = info.fileName();
    item.isFolder = info.isDir();
    return item;
}

bool DropClassifier::hasIgnoredDirectories(const QList<DroppedItem> &items)
{
    return std::any_of(items.begin(), items.end(), [](const DroppedItem &item) { return item.isFolder; });
}

QList<DroppedItem> DropClassifier::images(const QList<DroppedItem> &items)
{
    QList<DroppedItem> out;
    for (const DroppedItem &item : items) {
        if (!item.isFolder && ImageInsert::isInlineImage(item.mimeType, item.name))
            out << item;
    }
    return out;
}

QList<DroppedItem> DropClassifier::attachments(const QList<DroppedItem> &items)
{
    QList<DroppedItem> out;
    for (const DroppedItem &item : items) {
        if (!item.isFolder && !ImageInsert::isInlineImage(item.mimeType, item.name))
            out << item;
    }
    return out;
}

QString imageRefusalText(ImageFileRefusal refusal, bool zh)
{
    switch (refusal) {
    case ImageFileRefusal::unreadable:
        return zh ? QStringLiteral("读不到这个文件") : QStringLiteral("Can't read this file");
    case ImageFileRefusal::tooLarge:
        return zh ? QStringLiteral("图片太大了（上限 5 MB）") : QStringLiteral("Image is too large (5 MB max)");
    case ImageFileRefusal::unsupported:
        return zh ? QStringLiteral("不支持这种图片格式（支持 PNG、JPEG、GIF、WebP、BMP）")
                  : QStringLiteral("This image type isn't supported (PNG, JPEG, GIF, WebP, BMP)");
    case ImageFileRefusal::tooMany:
        return zh ? QStringLiteral("正文里最多 10 张图") : QStringLiteral("At most 10 images in the message body");
    }
    return {};
}

qint64 dataUriBytes(const QString &dataUri)
{
    // Base64 has no comma, so the last one ends the header. Without a comma the index is -1 and
    // the whole string is decoded.
    const qsizetype comma = dataUri.lastIndexOf(u',');
    return QByteArray::fromBase64(dataUri.mid(comma + 1).toLatin1()).size();
}

QCoro::Task<ImageFileRead> readBodyImage(QString path, int imagesInBody)
{
    ImageFileRead read;
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile() || !info.isReadable()) {
        read.refusal = ImageFileRefusal::unreadable;
        co_return read;
    }
    // Tested on the file's size first, so an oversized image is refused without being loaded.
    if (info.size() > ImageInsert::kMaxImageBytes) {
        read.refusal = ImageFileRefusal::tooLarge;
        co_return read;
    }
    auto load = ImageInsert::readFileAsDataUri(path);
    std::optional<QString> uri = co_await load;
    // The file may have vanished since the first check, so its existence is tested again to tell a
    // missing file from an unsupported type.
    if (!uri) {
        // Readable and small enough: what is left is a type the body does not take.
        read.refusal = QFile::exists(path) ? ImageFileRefusal::unsupported : ImageFileRefusal::unreadable;
        co_return read;
    }
    read.bytes = dataUriBytes(*uri);
    // The size limit is applied again to the decoded bytes, together with the count of images
    // already in the body. The data URI is handed over only on ok, so a refused result carries
    // none.
    switch (ImageInsert::canInsert(read.bytes, imagesInBody)) {
    case ImageInsertDecision::ok:
        read.dataUri = std::move(uri);
        break;
    case ImageInsertDecision::tooLarge:
        read.refusal = ImageFileRefusal::tooLarge;
        break;
    case ImageInsertDecision::tooMany:
        read.refusal = ImageFileRefusal::tooMany;
        break;
    }
    co_return read;
}
