#include "app_icon.h"

#include "unread_badge.h"

#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace AppIcon {

QImage image(int size)
{
    if (size < 1)
        return {};
    // Every badge change redraws the icons at several sizes; the plain ones never change.
    static QHash<int, QImage> cache;
    if (const auto it = cache.constFind(size); it != cache.constEnd())
        return it.value();
    QSvgRenderer renderer(QStringLiteral(":/lettra/lettra.svg"));
    if (!renderer.isValid())
        return {};
    QImage out(size, size, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    renderer.render(&painter, QRectF(0, 0, size, size));
    painter.end();
    out = out.convertToFormat(QImage::Format_ARGB32);
    cache.insert(size, out);
    return out;
}

QList<int> standardSizes()
{
    return {16, 24, 32, 48, 64, 128, 256};
}

QIcon icon()
{
    return badgedIcon(0, standardSizes());
}

QIcon badgedIcon(int count, const QList<int> &sizes)
{
    QIcon result;
    for (int size : sizes) {
        const QImage plain = image(size);
        if (plain.isNull())
            continue;
        QImage badged = count > 0 ? UnreadBadge::draw(plain, count, size) : QImage();
        // A failed drawing leaves the plain icon.
        result.addPixmap(QPixmap::fromImage(badged.isNull() ? plain : badged));
    }
    return result;
}

} // namespace AppIcon
