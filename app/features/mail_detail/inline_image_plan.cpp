/*
 * Plans a picture's decoding from the size its reader reports, before the image itself is read;
 * the decode is a separate call that needs just the bytes and the plan's decodedSize, and shares
 * no state with the planning.
 */
#include "features/mail_detail/inline_image_plan.h"

#include <QBuffer>
#include <QImageReader>
#include <QSizeF>

InlineImagePlan planInlineImage(const QByteArray &bytes, int width, int height, int maxWidth, qreal pixelRatio)
{
    InlineImagePlan plan;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    // An unreported size also leaves the default plan; the product is taken in 64 bits so huge
    // dimensions cannot overflow int.
    if (!size.isValid() || qint64(size.width()) * size.height() <= kMaxInlineImagePixelsHere)
        return plan;
    plan.offThread = true;
    QSizeF shown = size;
    if (width > 0 && height > 0)
        shown = QSizeF(width, height);
    else if (width > 0)
        shown = QSizeF(width, qreal(size.height()) * width / size.width());
    else if (height > 0)
        shown = QSizeF(qreal(size.width()) * height / size.height(), height);
    else if (size.width() > maxWidth)
        shown = QSizeF(maxWidth, qreal(size.height()) * maxWidth / size.width());
    // 4000 x 3000 with no declared size, maxWidth 800 and ratio 2 gives 800 x 600 shown, 1600 x
    // 1200 decoded. The floor of 1 keeps a very thin picture from rounding to an empty size.
    plan.shownSize = QSize(qMax(1, qRound(shown.width())), qMax(1, qRound(shown.height())));
    const QSize pixels(qMax(1, qRound(shown.width() * pixelRatio)), qMax(1, qRound(shown.height() * pixelRatio)));
    plan.decodedSize = pixels.width() >= size.width() || pixels.height() >= size.height() ? size : pixels;
    return plan;
}

QImage decodeInlineImageAt(const QByteArray &bytes, QSize decodedSize)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (reader.size() != decodedSize)
        reader.setScaledSize(decodedSize);
    return reader.read();
}
