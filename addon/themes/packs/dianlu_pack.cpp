/*
 * Supplies a theme pack's two palettes, its texts and a backdrop of nine right-angled traces with
 * pads at their points, plus twelve loose dots. The painter takes accent and secondary from the
 * palette of the requested brightness. Each paint seeds a new generator, so the order and number
 * of random draws shape the picture: an added or moved draw changes whatever is drawn after it.
 */
#include "dianlu_pack.h"

#include "themes/pack_random.h"

#include <QPainter>
#include <QPen>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace tavrin {

// The values are positional: background, foreground, accent, secondary, tertiary, corner radius.
// Two swapped colours would still compile.
const PackPalette DianluPack::lightPalette = PackPalette{QColor::fromRgba(0xFFF3F6FA), QColor::fromRgba(0xFF111820), QColor::fromRgba(0xFF0066FF), QColor::fromRgba(0xFFFF2D95), QColor::fromRgba(0xFF00C2B2), 4};
const PackPalette DianluPack::darkPalette = PackPalette{QColor::fromRgba(0xFF080B12), QColor::fromRgba(0xFFD6E4F0), QColor::fromRgba(0xFF00E5FF), QColor::fromRgba(0xFFFF2D95), QColor::fromRgba(0xFF1E3A5F), 4};

PackTexts DianluPack::texts() const
{
    return PackTexts{QStringLiteral("Neon Circuit"), QStringLiteral("霓虹电路"), QStringLiteral("Tech · electric"), QStringLiteral("科技 · 电")};
}

PackPalette DianluPack::palette(Brightness brightness) const
{
    return brightness == Brightness::dark ? darkPalette : lightPalette;
}

namespace {
// Circuit traces with pads, and loose dots.
class DianluPainter final : public BackdropPainter {
public:
    DianluPainter(QColor trace, QColor highlight, bool dark) : _trace(trace), _highlight(highlight), _dark(dark) {}

    void paint(QPainter &p, const QSizeF &size) const override
    {
        const double w = size.width(), h = size.height();
        if (w <= 0 || h <= 0)
            return;
        PackRandom random(3354);
        // Far limits of a 6-unit margin. For a width of 10, w - 6 is 4; without the max,
        // std::clamp below would get a lower bound above its upper one, which is undefined.
        const double xMax = std::max(w - 6, 6.0);
        const double yMax = std::max(h - 6, 6.0);
        QPen glow(atAlpha(_trace, 0.12), 4.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        QPen trace(atAlpha(_trace, _dark ? 0.26 : 0.15), _dark ? 1.4 : 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        const double padAlpha = _dark ? 0.28 : 0.18;

        for (int t = 0; t < 9; ++t) {
            const int edge = random.rndInt(4);
            QPointF at;
            bool vertical = false;
            double firstSign = 1;
            // Cases 0 and 1 start at the top and bottom, the others at the left and right. The
            // first segment runs at right angles to its edge and firstSign points it inwards; the
            // opposite sign would be clamped straight back to the start.
            switch (edge) {
            case 0: at = {6 + random.rnd() * (xMax - 6), 6}; vertical = true; firstSign = 1; break;
            case 1: at = {6 + random.rnd() * (xMax - 6), yMax}; vertical = true; firstSign = -1; break;
            case 2: at = {6, 6 + random.rnd() * (yMax - 6)}; vertical = false; firstSign = 1; break;
            default: at = {xMax, 6 + random.rnd() * (yMax - 6)}; vertical = false; firstSign = -1; break;
            }
            const int segments = 3 + random.rndInt(3);
            QPolygonF points{at};
            for (int j = 0; j < segments; ++j) {
                const double length = 22 + 64 * random.rnd();
                // The first segment draws no random sign, so it takes one value from the generator
                // and later ones take two.
                const double sign = j == 0 ? firstSign : (random.rndBool() ? 1.0 : -1.0);
                // One coordinate moves per segment and the axis flips afterwards, which makes the
                // right angles. Clamping can shorten a move: from y = 20, a move of -50 stops at
                // 6.
                if (vertical)
                    at.setY(std::clamp(at.y() + sign * length, 6.0, yMax));
                else
                    at.setX(std::clamp(at.x() + sign * length, 6.0, xMax));
                points.append(at);
                vertical = !vertical;
            }
            p.setBrush(Qt::NoBrush);
            if (_dark) {
                p.setPen(glow);
                p.drawPolyline(points);
            }
            // Set again for each trace because fillCircle below leaves the pen off.
            p.setPen(trace);
            p.drawPolyline(points);
            for (int k = 0; k < points.size(); ++k) {
                const double radius = k == 0 ? 2.2 + 0.9 * random.rnd() : 1.5 + 0.9 * random.rnd();
                // Adding t staggers the highlights: trace 0 has them at points 0 and 4, trace 1 at
                // point 3.
                fillCircle(p, points[k], radius, atAlpha((t + k) % 4 == 0 ? _highlight : _trace, padAlpha));
            }
        }
        const double dotAlpha = _dark ? 0.24 : 0.15;
        for (int i = 0; i < 12; ++i) {
            const double x = 6 + random.rnd() * (xMax - 6);
            const double y = 6 + random.rnd() * (yMax - 6);
            const double radius = 1.4 + random.rnd();
            fillCircle(p, QPointF(x, y), radius, atAlpha(i % 3 == 0 ? _highlight : _trace, dotAlpha));
        }
    }

private:
    QColor _trace, _highlight;
    bool _dark;
};
} // namespace

std::shared_ptr<const BackdropPainter> DianluPack::painter(Brightness brightness) const
{
    // palette returns by value; the const reference keeps that temporary alive until the function
    // ends, and the painter holds its own copies of the colours.
    const PackPalette &c = palette(brightness);
    return std::make_shared<DianluPainter>(c.accent, c.secondary, brightness == Brightness::dark);
}

} // namespace tavrin
