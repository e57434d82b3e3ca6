/*
 * Supplies the texts and the two palettes of one pack and paints its backdrop. The pack picks a
 * palette by brightness and hands it to a painter that holds just that palette and a dark flag, so
 * one painter serves one brightness. Painting runs from back to front: sky gradient, sun glow, fan
 * of lines, floor lines, horizon line. Positions are fractions of the given width and height, so
 * the picture stretches with the view.
 */
#include "saibo_pack.h"

#include "themes/pack_random.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace tavrin {

const PackPalette SaiboPack::lightPalette = PackPalette{QColor::fromRgba(0xFFF7F1F7), QColor::fromRgba(0xFF1B0E1F), QColor::fromRgba(0xFFC2185B), QColor::fromRgba(0xFF05D9E8), QColor::fromRgba(0xFF7B1FA2), 4};
const PackPalette SaiboPack::darkPalette = PackPalette{QColor::fromRgba(0xFF0D0221), QColor::fromRgba(0xFFE7D9EA), QColor::fromRgba(0xFFFF2A6D), QColor::fromRgba(0xFF05D9E8), QColor::fromRgba(0xFF6C2D8C), 4};

PackTexts SaiboPack::texts() const
{
    return PackTexts{QStringLiteral("Cyberpunk"), QStringLiteral("赛博朋克"), QStringLiteral("Sci-fi · city"), QStringLiteral("科幻 · 都市")};
}

PackPalette SaiboPack::palette(Brightness brightness) const
{
    return brightness == Brightness::dark ? darkPalette : lightPalette;
}

double saiboSunRadius(const QSizeF &size)
{
    return std::max(0.42 * size.height(), 1.0);
}

namespace {
// A synthwave horizon: sky, sun, a perspective grid and the horizon line.
class SaiboPainter final : public BackdropPainter {
public:
    SaiboPainter(PackPalette palette, bool dark) : _c(std::move(palette)), _dark(dark) {}

    void paint(QPainter &p, const QSizeF &size) const override
    {
        const double w = size.width(), h = size.height();
        if (w <= 0 || h <= 0)
            return;
        const double horizon = 0.58 * h;
        // The sky reaches past the horizon at 0.58 of the height, and its last stop has alpha 0,
        // so it fades out over the floor instead of ending in a visible edge.
        const QRectF sky(0, 0, w, 0.66 * h);
        QLinearGradient skyFill(sky.topLeft(), sky.bottomLeft());
        skyFill.setColorAt(0, atAlpha(_c.secondary, _dark ? 0.3 : 0.26));
        skyFill.setColorAt(0.55, atAlpha(_c.accent, _dark ? 0.16 : 0.11));
        skyFill.setColorAt(1, atAlpha(_c.accent, 0));
        p.fillRect(sky, skyFill);

        fillGlow(p, QPointF(0.5 * w, horizon), saiboSunRadius(size), atAlpha(_c.secondary, _dark ? 0.26 : 0.2));

        const QColor grid = _dark ? mixColor(_c.secondary, _c.accent, 0.35) : mixColor(_c.accent, _c.foreground, 0.45);
        const double gridAlpha = _dark ? 0.26 : 0.24;
        QPen lines(atAlpha(grid, gridAlpha));
        lines.setWidthF(std::max(w / 1100, 0.6));
        p.setPen(lines);
        PackRandom random(97);
        for (int i = 0; i <= 18; ++i) {
            // Before the jitter, the ends run from -0.45 w at i = 0 through 0.5 w at i = 9 to 1.45
            // w at i = 18, beyond both bottom corners.
            const double endX = (i / 18.0) * 1.9 * w - 0.45 * w + (random.rnd() - 0.5) * 0.02 * w;
            p.drawLine(QPointF(0.5 * w, horizon), QPointF(endX, h));
        }
        QPen floor;
        floor.setWidthF(std::max(w / 1300, 0.6));
        for (int i = 1; i <= 11; ++i) {
            const double m = i / 11.0;
            // The exponent crowds the lines toward the horizon: the first lies about 0.013 of the
            // way down, where even spacing would give 0.09, and the last, m = 1, lands on the
            // bottom edge.
            const double y = horizon + std::pow(m, 1.8) * (h - horizon);
            floor.setColor(atAlpha(grid, gridAlpha * (0.55 + 0.45 * (1 - m))));
            // QPainter keeps a copy of the pen, so a changed colour takes effect after another
            // setPen.
            p.setPen(floor);
            p.drawLine(QPointF(0, y), QPointF(w, y));
        }
        QPen line(_dark ? atAlpha(_c.secondary, 0.3) : atAlpha(_c.accent, 0.28));
        line.setWidthF(std::max(w / 700, 0.8));
        p.setPen(line);
        p.drawLine(QPointF(0, horizon), QPointF(w, horizon));
    }

private:
    PackPalette _c;
    bool _dark;
};
} // namespace

std::shared_ptr<const BackdropPainter> SaiboPack::painter(Brightness brightness) const
{
    return std::make_shared<SaiboPainter>(palette(brightness), brightness == Brightness::dark);
}

} // namespace tavrin
