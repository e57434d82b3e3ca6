#pragma once

#include "features/compose/editor/delta.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class DeltaController;

enum class ImageInsertDecision { ok, tooLarge, tooMany };

// Pictures in the body are "image" embeds holding data URIs.
namespace ImageInsert {

constexpr qint64 kMaxImageBytes = 5'242'880;
constexpr int kMaxInlineImages = 10;

// The size is judged first.
ImageInsertDecision canInsert(qint64 sizeBytes, int imagesInBody);
// Image embeds whose value starts with "data:image"; images by address do not count.
int countInlineImages(const Delta &document);
// "image/png", "image/jpeg", "image/gif", "image/webp" or "image/bmp".
bool isImageType(const QString &mimeType);
// The file as a data URI; none for a missing, oversized or non-image file (SVG included).
QCoro::Task<std::optional<QString>> readFileAsDataUri(QString path);
// "data:<type>;base64,…"; a type outside the five (or none) is written as "image/png".
QString toDataUri(const QByteArray &bytes, const std::optional<QString> &mimeType = std::nullopt);
// Whether a file goes into the body: its type (or, without one, the type of its name) is an image type.
bool isInlineImage(const std::optional<QString> &mimeType, const QString &fileName);
// Inserts the image on a line of its own at the caret (the end without a selection), caret
// after it; false when the limits refuse.
bool insertDataImage(DeltaController &controller, qint64 sizeBytes, const QString &dataUri, int imagesInBody);

} // namespace ImageInsert

namespace EmbedLineBreak {
// An empty line at or next to a position, making one with at most 4 line feeds.
int at(DeltaController &controller, int position);
} // namespace EmbedLineBreak

// The image at a position gets a new source; the caret is collapsed there.
void replaceImage(DeltaController &controller, int position, const QString &source);
// Aligns the image's line; the selection is kept.
void setImageAlign(DeltaController &controller, int position, const QString &align);
// Positions of the "image" embeds, in order.
QList<int> imageOffsets(const Delta &document);

// The decoded bytes of a "data:image/…;base64," source: none past 8 MiB, for bad base64 or for
// bytes that do not start like PNG, JPEG, GIF, BMP or WebP.
std::optional<QByteArray> decodeDataImage(const QString &source);
