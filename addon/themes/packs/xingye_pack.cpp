/*
 * Supplies the texts and palettes of one pack and paints its backdrop in three passes: groups of
 * concentric arcs, short slanted strokes, then dots on top. The pack passes the palette for the
 * brightness to the painter, which mixes its colours from it on each paint. Strokes and dots use
 * separate generators with fixed seeds, so a repaint repeats the picture and a change to the
 * strokes doesn't move the dots. Centres follow width and height, while arc radii and line sizes
 * follow the shorter side.
 */
#include "xingye_pack.h"

#include "themes/pack_random.h"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavrin {

const PackPalette XingyePack::lightPalette = PackPalette{QColor::fromRgba(0xFFEEF2F7), QColor::fromRgba(0xFF15243B), QColor::fromRgba(0xFF1E4B7A), QColor::fromRgba(0xFFE8B93A), QColor::fromRgba(0xFF6AAED6), 14};
const PackPalette XingyePack::darkPalette = PackPalette{QColor::fromRgba(0xFF0B1B33), QColor::fromRgba(0xFFDCE6F2), QColor::fromRgba(0xFFF2C230), QColor::fromRgba(0xFF6AAED6), QColor::fromRgba(0xFF3A6A8C), 14};

PackTexts XingyePack::texts() const
{
    return PackTexts{QStringLiteral("Starry Night"), QStringLiteral("星夜"), QStringLiteral("Art · oil"), QStringLiteral("艺术 · 油画")};
}

PackPalette XingyePack::palette(Brightness brightness) const
{
    return brightness == Brightness::dark ? darkPalette : lightPalette;
}

double xingyeScale(const QSizeF &size)
{
    // A shorter side of 1040 gives 2; below 182 the floor of 0.35 takes over.
    return std::max(std::min(size.width(), size.height()) / 520, 0.35);
}

namespace {
// Swirling arcs, brush strokes and stars of a night sky in oil.
class XingyePainter final : public BackdropPainter {
public:
    XingyePainter(PackPalette palette, bool dark) : _c(std::move(palette)), _dark(dark) {}

    void paint(QPainter &p, const QSizeF &size) const override
    {
        const double w = size.width(), h = size.height();
        if (w <= 0 || h <= 0)
            return;
        const double shorter = std::min(w, h);
        const double b = xingyeScale(size);
        constexpr double pi = std::numbers::pi;
        struct Swirl {
            QColor color;
            int count;
            double cx, cy, radius, start;
        };
        const Swirl swirls[] = {{mixColor(_c.secondary, _c.accent, 0.4), 5, 0.78, 0.2, 0.42, 0.15 * pi},
                                {mixColor(_c.accent, _c.tertiary, 0.5), 4, 0.26, 0.42, 0.3, 0.9 * pi},
                                {mixColor(_c.tertiary, _c.secondary, 0.55), 4, 0.62, 0.86, 0.26, 1.35 * pi}};
        QPen arc;
        arc.setWidthF(std::max(1.6 * b, 0.7));
        for (const Swirl &s : swirls) {
            const QPointF centre(s.cx * w, s.cy * h);
            const QColor color = _dark ? s.color : mixColor(s.color, _c.foreground, 0.35);
            // Counting from 1 avoids a ring of radius zero and puts the last ring at the full
            // radius. With a shorter side of 1000, the first swirl has rings at 84, 168, 252, 336
            // and 420.
            for (int u = 1; u <= s.count; ++u) {
                const double q = double(u) / s.count;
                const double rho = std::max(shorter * s.radius * q, 1.0);
                // Inner rings are slightly stronger: in dark mode the first swirl goes from 0.212
                // at q = 0.2 down to 0.18 at q = 1.
                arc.setColor(atAlpha(color, (_dark ? 0.18 : 0.15) + 0.04 * (1 - q)));
                p.setPen(arc);
                strokeArc(p, centre, rho, s.start, (0.55 + 0.1 * q) * pi);
            }
        }

        PackRandom strokes(1217);
        QPen brush;
        brush.setCapStyle(Qt::RoundCap);
        for (int i = 0; i < 56; ++i) {
            // Each stroke takes six draws in this order: x, y, angle, length, tint, width. Adding,
            // dropping or swapping one changes the strokes that follow.
            const double x = strokes.rnd() * w;
            const double y = strokes.rnd() * h;
            // For draws from 0 to 1 the angle stays within 0.45 pi, or 81 degrees, either side of
            // horizontal, so strokes lean but don't stand upright.
            const double angle = (strokes.rnd() - 0.5) * 0.9 * pi;
            const double length = (5 + 15 * strokes.rnd()) * b;
            const double tint = strokes.rnd();
            const double width = (1 + 1.4 * strokes.rnd()) * b;
            QColor color = mixColor(_c.accent, _c.secondary, tint);
            if (!_dark)
                color = mixColor(color, _c.foreground, 0.3);
            brush.setColor(atAlpha(color, _dark ? 0.18 : 0.14));
            brush.setWidthF(std::max(width, 0.7));
            p.setPen(brush);
            p.drawLine(QPointF(x, y), QPointF(x + std::cos(angle) * length, y + std::sin(angle) * length));
        }

        PackRandom stars(2203);
        const QColor star = atAlpha(_dark ? _c.accent : _c.secondary, 0.3);
        for (int i = 0; i < 22; ++i) {
            // At the lowest scale, 0.35, the smallest dot would be 1.1 * 0.35 = 0.385, so it is
            // raised to 0.5.
            const double radius = std::max((1.1 + 1.6 * stars.rnd()) * b, 0.5);
            const double x = stars.rnd() * w;
            const double y = stars.rnd() * h;
            fillCircle(p, QPointF(x, y), radius, star);
        }
    }

private:
    PackPalette _c;
    bool _dark;
};
} // namespace

std::shared_ptr<const BackdropPainter> XingyePack::painter(Brightness brightness) const
{
    return std::make_shared<XingyePainter>(palette(brightness), brightness == Brightness::dark);
}

} // namespace tavrin
