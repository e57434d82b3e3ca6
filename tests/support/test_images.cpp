/*
 * Fills an image with one colour and encodes it as PNG into memory.
 */
#include "support/test_images.h"

#include <QBuffer>
#include <QImage>

QByteArray pngBytes(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}
