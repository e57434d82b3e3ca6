#pragma once

#include "data/models/send_payload.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Attachments made from local files, their size texts and the rules for files dropped on or
// picked into the body.

// "1023 B", "2 KB", "1.0 MB", "1.00 GB" (fixed decimals, halves away from zero).
QString formatBytes(qint64 bytes);

// Attachments total above this many bytes block the send.
constexpr qint64 kMaxAttachmentBytes = 20'971'520;

namespace ComposeAttachments {
// Files as attachments, in order; empty paths, folders, empty and unreadable files drop out.
QList<SendAttachment> fromPaths(const QStringList &paths);
qint64 totalBytes(const QList<SendAttachment> &attachments);
// "1 attachment", "3 attachments"; "3 个附件".
QString countText(int count, bool zh);
// "Total 24.0 MB"; "附件合计 24.0 MB".
QString totalText(qint64 bytes, bool zh);
} // namespace ComposeAttachments

// One item of a drop: a folder or a file, with its MIME type when the platform gave one.
struct DroppedItem {
    QString path;
    QString name;
    bool isFolder = false;
    std::optional<QString> mimeType;

    static DroppedItem ofPath(const QString &path);
};

// Sorting a drop: folders are refused, inline image types go into the body, the rest are
// attached. Each keeps the items' order.
struct DropClassifier {
    static bool hasIgnoredDirectories(const QList<DroppedItem> &items);
    static QList<DroppedItem> images(const QList<DroppedItem> &items);
    static QList<DroppedItem> attachments(const QList<DroppedItem> &items);
};

// Why an image file cannot go into the body.
enum class ImageFileRefusal { unreadable, tooLarge, unsupported, tooMany };

// The text of a refusal in the page's language.
QString imageRefusalText(ImageFileRefusal refusal, bool zh);

// An image file read for the body: its data URI and decoded size, or why it is refused. The
// order of the tests: readable, at most 5 MiB, an inline image type by name and leading bytes,
// then room among the `imagesInBody`.
struct ImageFileRead {
    std::optional<QString> dataUri;
    qint64 bytes = 0;
    std::optional<ImageFileRefusal> refusal;
};
QCoro::Task<ImageFileRead> readBodyImage(QString path, int imagesInBody);
// The byte count of a data URI's base64 part.
qint64 dataUriBytes(const QString &dataUri);
