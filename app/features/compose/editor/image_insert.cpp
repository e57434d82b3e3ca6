/*
 * Turns image files and bytes into base64 data URIs, puts them into the editor document as embeds,
 * and decodes them back to bytes. A file passes size and type checks before it is encoded;
 * insertion then checks the size and the image count, has EmbedLineBreak free an empty line, and
 * places the embed there. The functions keep no state of their own: the document and selection
 * live in the DeltaController passed in, and positions are its UTF-16 offsets, so each edit shifts
 * the offsets after it.
 */
#include "features/compose/editor/image_insert.h"

#include "features/compose/editor/delta_controller.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include <algorithm>

namespace {

// Bounds the result of decodeDataImage, first as an estimate on the base64 text and then exactly
// on the decoded bytes.
constexpr qsizetype kMaxDecodedBytes = 8'388'608;

bool looksLikeImage(const QByteArray &b)
{
    const auto starts = [&b](std::initializer_list<unsigned char> sig) {
        if (b.size() < qsizetype(sig.size()))
            return false;
        int i = 0;
        for (unsigned char c : sig) {
            // Plain char may be signed, so without the cast a byte of 137 could read as -119 and
            // never match.
            if (static_cast<unsigned char>(b.at(i++)) != c)
                return false;
        }
        return true;
    };
    // The last format needs a second look at bytes 8 to 11, hence the minimum of 12 bytes.
    return starts({137, 80, 78, 71}) || starts({255, 216, 255}) || starts({71, 73, 70, 56}) || starts({66, 77})
           || (starts({82, 73, 70, 70}) && b.size() >= 12 && b.mid(8, 4) == "WEBP");
}

} // namespace

// Both limits are checked before the insertion: a size equal to the limit passes, while a count
// equal to the limit is refused. An image over both reports tooLarge.
ImageInsertDecision ImageInsert::canInsert(qint64 sizeBytes, int imagesInBody)
{
    if (sizeBytes > kMaxImageBytes)
        return ImageInsertDecision::tooLarge;
    return imagesInBody < kMaxInlineImages ? ImageInsertDecision::ok : ImageInsertDecision::tooMany;
}

int ImageInsert::countInlineImages(const Delta &document)
{
    // Images whose source is a link are not counted towards the limit.
    return int(std::count_if(document.ops().begin(), document.ops().end(), [](const DeltaOp &op) {
        return op.isEmbed() && op.embedType() == QStringLiteral("image") && op.embedValue().isString()
               && op.embedText().startsWith(QStringLiteral("data:image"));
    }));
}

bool ImageInsert::isImageType(const QString &mimeType)
{
    static const QStringList types = {QStringLiteral("image/png"), QStringLiteral("image/jpeg"), QStringLiteral("image/gif"),
                                      QStringLiteral("image/webp"), QStringLiteral("image/bmp")};
    return types.contains(mimeType);
}

QCoro::Task<std::optional<QString>> ImageInsert::readFileAsDataUri(QString path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || file.size() > kMaxImageBytes || !file.open(QIODevice::ReadOnly))
        co_return std::nullopt;
    // Asking for one byte over the limit reveals a file that grew after the size check, without
    // reading all of it.
    const QByteArray bytes = file.read(kMaxImageBytes + 1);
    if (bytes.size() > kMaxImageBytes)
        co_return std::nullopt;
    const QString type = QMimeDatabase().mimeTypeForFileNameAndData(QFileInfo(path).fileName(), bytes.left(12)).name();
    if (!isImageType(type))
        co_return std::nullopt;
    co_return toDataUri(bytes, type);
}

QString ImageInsert::toDataUri(const QByteArray &bytes, const std::optional<QString> &mimeType)
{
    // A missing or unlisted type is labelled PNG; the bytes are not converted.
    const QString type = mimeType && isImageType(*mimeType) ? *mimeType : QStringLiteral("image/png");
    return QStringLiteral("data:") + type + QStringLiteral(";base64,") + QString::fromLatin1(bytes.toBase64());
}

bool ImageInsert::isInlineImage(const std::optional<QString> &mimeType, const QString &fileName)
{
    // A given type wins over the name: "photo.png" declared as application/octet-stream is not an
    // image. The extension is consulted when no type is given, and the file is not opened.
    const QString type = mimeType ? *mimeType : QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension).name();
    return isImageType(type);
}

bool ImageInsert::insertDataImage(DeltaController &controller, qint64 sizeBytes, const QString &dataUri, int imagesInBody)
{
    if (canInsert(sizeBytes, imagesInBody) != ImageInsertDecision::ok)
        return false;
    const auto s = controller.selection();
    // The last valid caret position is before the final line end, which must stay last.
    const int last = std::max(0, controller.length() - 1);
    const int position = s.start() >= 0 ? std::clamp(s.extent, 0, last) : last;
    const int at = EmbedLineBreak::at(controller, position);
    controller.replaceEmbed(at, 0, QStringLiteral("image"), dataUri, DeltaController::Selection{at + 1, at + 1});
    return true;
}

// Returns a position on an empty line, splitting the text as needed. In "ab\n" at 1, the first
// round gives "a\nb\n", the second "a\n\nb\n" with the position moved to 2, and the third finds
// that line empty and returns 2.
int EmbedLineBreak::at(DeltaController &controller, int position)
{
    position = std::clamp(position, 0, std::max(0, controller.length() - 1));
    for (int round = 0; round < 4; ++round) {
        const QString text = controller.plainText();
        // Position 0 is handled apart because lastIndexOf treats -1 as a search from the end of
        // the text.
        const int lineStart = position == 0 ? 0 : int(text.lastIndexOf(QLatin1Char('\n'), position - 1)) + 1;
        const qsizetype feed = text.indexOf(QLatin1Char('\n'), position);
        const int lineEnd = feed < 0 ? int(text.size()) : int(feed);
        if (position == lineStart && position == lineEnd)
            return position;
        const int insertAt = std::clamp(position, 0, std::max(0, controller.length() - 1));
        controller.replaceText(insertAt, 0, QStringLiteral("\n"), DeltaController::Selection{insertAt + 1, insertAt + 1});
        // At a line end the new empty line lies after the inserted feed; at a line start it lies
        // before it, so the position stays.
        if (position == lineEnd)
            ++position;
        position = std::clamp(position, 0, std::max(0, controller.length() - 1));
    }
    return position;
}

void replaceImage(DeltaController &controller, int position, const QString &source)
{
    controller.replaceEmbed(position, 1, QStringLiteral("image"), source, DeltaController::Selection{position, position});
}

void setImageAlign(DeltaController &controller, int position, const QString &align)
{
    const auto kept = controller.selection();
    // The selection moves to the image for the formatting and is then restored, so the user's own
    // selection is not what gets aligned.
    controller.setSelection(position, position);
    controller.formatSelection(QStringLiteral("align"), align);
    controller.setSelection(kept);
}

// For "ab", an image, "\n" and another image, the offsets are 2 and 4.
QList<int> imageOffsets(const Delta &document)
{
    QList<int> out;
    int position = 0;
    for (const DeltaOp &op : document.ops()) {
        if (op.isEmbed() && op.embedType() == QStringLiteral("image"))
            out.append(position);
        position += op.length();
    }
    return out;
}

std::optional<QByteArray> decodeDataImage(const QString &source)
{
    if (!source.startsWith(QStringLiteral("data:image/")))
        return std::nullopt;
    const qsizetype comma = source.indexOf(QLatin1Char(','));
    if (comma < 0 || !source.mid(5, comma - 5).contains(QStringLiteral("base64")))
        return std::nullopt;
    // Base64 of 8 MiB is at most this long; longer text cannot fit the limit.
    if (source.size() - comma - 1 > (kMaxDecodedBytes / 3 + 1) * 4 + 1024)
        return std::nullopt;
    // Aborting on errors rejects malformed base64, where the default would skip bad characters and
    // return altered bytes.
    const auto decoded = QByteArray::fromBase64Encoding(source.mid(comma + 1).trimmed().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() > kMaxDecodedBytes || !looksLikeImage(decoded.decoded))
        return std::nullopt;
    return decoded.decoded;
}
