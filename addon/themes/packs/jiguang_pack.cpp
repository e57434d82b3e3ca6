/*
 * Supplies a theme pack's two palettes and texts, and a backdrop of three slanted bands that fade
 * out at both ends. The bands are painted in accent, secondary and tertiary order, so later ones
 * blend over earlier ones where they overlap. Their geometry depends only on the area's size and
 * the constants passed to paintBand.
 */
#include "jiguang_pack.h"


#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavrin {

const PackPalette JiguangPack::lightPalette = PackPalette{QColor::fromRgba(0xFFF2F7F8), QColor::fromRgba(0xFF14232A), QColor::fromRgba(0xFF0F8F7B), QColor::fromRgba(0xFF4FE3C1), QColor::fromRgba(0xFF7A6BFF), 16};
const PackPalette JiguangPack::darkPalette = PackPalette{QColor::fromRgba(0xFF0B1220), QColor::fromRgba(0xFFDCE9EC), QColor::fromRgba(0xFF4FE3C1), QColor::fromRgba(0xFF7A6BFF), QColor::fromRgba(0xFF2A6B72), 16};

PackTexts JiguangPack::texts() const
{
    return PackTexts{QStringLiteral("Aurora"), QStringLiteral("极光"), QStringLiteral("Tech · light"), QStringLiteral("科技 · 光")};
}

PackPalette JiguangPack::palette(Brightness brightness) const
{
    return brightness == Brightness::dark ? darkPalette : lightPalette;
}

namespace {
// Three aurora bands crossing the area at an angle. No scatter.
class JiguangPainter final : public BackdropPainter {
public:
    JiguangPainter(QColor first, QColor second, QColor third, bool dark)
        : _first(first), _second(second), _third(third), _dark(dark)
    {
    }

    void paint(QPainter &p, const QSizeF &size) const override
    {
        if (size.width() <= 0 || size.height() <= 0)
            return;
        // After the alpha come the angle in radians, then the offset and thickness as fractions of
        // the shorter side. An angle of -0.62 is about 35.5 degrees anticlockwise.
        paintBand(p, size, _first, _dark ? 0.2 : 0.22, -0.62, -0.34, 0.3);
        paintBand(p, size, _second, _dark ? 0.22 : 0.18, -0.48, 0.05, 0.22);
        paintBand(p, size, _third, _dark ? 0.16 : 0.12, -0.78, 0.3, 0.16);
    }

private:
    static void paintBand(QPainter &p, const QSizeF &size, const QColor &color, double alpha, double angle,
                          double offset, double thickness)
    {
        const double s = std::min(size.width(), size.height());
        const double width = thickness * s;
        const double length = 2.4 * std::max(size.width(), size.height());
        p.save();
        // The origin moves to the centre before the rotation, so the band turns about the middle;
        // rotating first would turn this shift as well. The save and restore stop the next band
        // from inheriting these axes.
        p.translate(size.width() / 2, size.height() / 2);
        p.rotate(angle * 180.0 / std::numbers::pi);
        // The offset slides the band along its own length. At 1000 by 600 the first band is 180
        // wide and 2400 long, with its middle 204 units up the rotated axis.
        const QRectF band(-width / 2, offset * s - length / 2, width, length);
        QLinearGradient gradient(QPointF(0, band.top()), QPointF(0, band.bottom()));
        // Full alpha holds from 32 % to 68 % of the length. Nothing fades across the width, so the
        // long sides keep a clear edge.
        gradient.setColorAt(0, atAlpha(color, 0));
        gradient.setColorAt(0.32, atAlpha(color, alpha));
        gradient.setColorAt(0.68, atAlpha(color, alpha));
        gradient.setColorAt(1, atAlpha(color, 0));
        p.fillRect(band, gradient);
        p.restore();
    }

    QColor _first, _second, _third;
    bool _dark;
};
} // namespace

std::shared_ptr<const BackdropPainter> JiguangPack::painter(Brightness brightness) const
{
    const PackPalette &c = palette(brightness);
    return std::make_shared<JiguangPainter>(c.accent, c.secondary, c.tertiary, brightness == Brightness::dark);
}

} // namespace tavrin
