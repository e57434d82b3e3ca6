#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

// How a data: picture of a mail is decoded for the view. One of more than
// kMaxInlineImagePixelsHere pixels is decoded off the window's thread (`offThread`), at
// `decodedSize`: its size as shown (`shownSize`: the declared size, the other side in proportion,
// else its own narrowed to the view) in the screen's pixels, never larger than the picture. A
// 4,000 x 4,000 picture decoded whole is 64 MB, and scaling it to the view's width on the
// window's thread took longer than a frame. A smaller one is decoded where it is asked for.
inline constexpr qint64 kMaxInlineImagePixelsHere = 512 * 512;

struct InlineImagePlan {
    bool offThread = false;
    QSize shownSize;
    QSize decodedSize;
};

// `width`, `height`: the img element's declared size (0 or less: none); `maxWidth`: the widest
// the view shows a picture of no declared width.
InlineImagePlan planInlineImage(const QByteArray &bytes, int width, int height, int maxWidth, qreal pixelRatio);
// The picture decoded at `decodedSize` (scaled while it is read); null when it does not decode.
QImage decodeInlineImageAt(const QByteArray &bytes, QSize decodedSize);
