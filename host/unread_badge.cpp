#include "unread_badge.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

namespace {

// Images are drawn at 72 dots per inch, where one point is one pixel, so fractional pixel
// em sizes can be set as point sizes.
constexpr int dotsPerMeterAt72Dpi = 2835;

QFont badgeFont(double em)
{
    QFont font(UnreadBadge::fontFamily());
    font.setStyleHint(QFont::SansSerif);
    font.setBold(true);
    font.setPointSizeF(em);
    return font;
}

} // namespace

namespace UnreadBadge {

BadgeGeometry geometry(int size)
{
    BadgeGeometry g;
    g.margin = std::max(1, size / 32);
    g.diameter = std::max(8, size * 11 / 16);
    g.x = g.y = size - g.diameter - g.margin;
    g.ringX = g.ringY = g.x - g.margin;
    g.ringDiameter = g.diameter + 2 * g.margin;
    return g;
}

QString text(int count)
{
    return count > 99 ? QStringLiteral("99+") : QString::number(count);
}

double startEm(const QString &text, int diameter)
{
    if (text.size() <= 1)
        return diameter * 0.68;
    if (text.size() == 2)
        return diameter * 0.54;
    return diameter * 0.44;
}

QString fontFamily()
{
    static const QString family = [] {
        const QString preferred = QStringLiteral("Segoe UI");
        if (QFontDatabase::hasFamily(preferred))
            return preferred;
        QFont generic;
        generic.setStyleHint(QFont::SansSerif);
        generic.setFamilies({QStringLiteral("sans-serif")});
        return QFontInfo(generic).family();
    }();
    return family;
}

QImage draw(const QImage &icon, int count, int size)
{
    if (icon.isNull() || count < 1 || size < 1)
        return {};

    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    image.setDotsPerMeterX(dotsPerMeterAt72Dpi);
    image.setDotsPerMeterY(dotsPerMeterAt72Dpi);
    image.fill(Qt::transparent);

    const BadgeGeometry g = geometry(size);
    const QString label = text(count);
    const QRectF layout(g.x, g.y, g.diameter, g.diameter);

    QPainter painter(&image);
    if (!painter.isActive())
        return {};
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(0, 0, size, size), icon, QRectF(icon.rect()));

    // Shrink the text until it fits inside the disc with a pixel to spare on each side.
    double em = startEm(label, g.diameter);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QFontMetricsF metrics(badgeFont(em), &image);
        const double width = metrics.boundingRect(layout, Qt::AlignCenter | Qt::TextSingleLine, label).width();
        if (width <= g.diameter - 2 || em <= 4)
            break;
        em -= 0.5;
    }

    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(ringColor));
    painter.drawEllipse(QRectF(g.ringX, g.ringY, g.ringDiameter, g.ringDiameter));
    painter.setBrush(QColor::fromRgba(discColor));
    painter.drawEllipse(layout);
    painter.setFont(badgeFont(em));
    painter.setPen(QColor::fromRgba(textColor));
    painter.drawText(layout, Qt::AlignCenter | Qt::TextSingleLine, label);
    painter.end();

    return image.convertToFormat(QImage::Format_ARGB32);
}

} // namespace UnreadBadge
