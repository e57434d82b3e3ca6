/*
 * Supplies a theme pack's two palettes and texts, and a backdrop of 320 short, faint strokes under
 * five arcs with three dots each. Every paint seeds one generator and passes it by reference
 * through paintFibers and then paintVines. The arcs therefore depend on how many values the
 * strokes have taken, and changing the strokes' count or draws reshapes the arcs too.
 */
#include "qinghua_pack.h"

#include "themes/pack_random.h"

#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavrin {

const PackPalette QinghuaPack::lightPalette = PackPalette{QColor::fromRgba(0xFFFAF8F3), QColor::fromRgba(0xFF1B2A4A), QColor::fromRgba(0xFF1F4E9C), QColor::fromRgba(0xFF8AA9D6), QColor::fromRgba(0xFF3C6BB0), 8};
const PackPalette QinghuaPack::darkPalette = PackPalette{QColor::fromRgba(0xFF101725), QColor::fromRgba(0xFFE8E4DA), QColor::fromRgba(0xFF7FA8E0), QColor::fromRgba(0xFF3A4A6B), QColor::fromRgba(0xFFA9C4EA), 8};

PackTexts QinghuaPack::texts() const
{
    return PackTexts{QStringLiteral("Blue & White"), QStringLiteral("青花瓷"), QStringLiteral("East · vessels"), QStringLiteral("东方 · 器物")};
}

PackPalette QinghuaPack::palette(Brightness brightness) const
{
    return brightness == Brightness::dark ? darkPalette : lightPalette;
}

double qinghuaVineRadius(const QSizeF &size)
{
    // The limits act below a shorter side of 40 and above 460; a side of 300 gives 30.
    return std::clamp(0.1 * std::min(size.width(), size.height()), 4.0, 46.0);
}

namespace {
// Fibres and vines of blue-and-white porcelain.
class QinghuaPainter final : public BackdropPainter {
public:
    QinghuaPainter(QColor ink, QColor blue, bool dark) : _ink(ink), _blue(blue), _dark(dark) {}

    void paint(QPainter &p, const QSizeF &size) const override
    {
        const double w = size.width(), h = size.height();
        if (w <= 0 || h <= 0)
            return;
        PackRandom random(20976);
        paintFibers(p, w, h, random);
        paintVines(p, size, random);
    }

private:
    void paintFibers(QPainter &p, double w, double h, PackRandom &random) const
    {
        QPen pen;
        pen.setWidthF(0.9);
        pen.setCapStyle(Qt::RoundCap);
        // Each stroke takes five random values, so 1600 are used up before the vines start.
        for (int i = 0; i < 320; ++i) {
            const double x = random.rnd() * w;
            const double y = random.rnd() * h;
            const double length = 4 + 16 * random.rnd();
            // Between -0.3 and 0.3 radians, about 17 degrees either way, so the strokes stay close
            // to horizontal.
            const double angle = (random.rnd() - 0.5) * 0.6;
            const double alpha = (_dark ? 0.05 : 0.07) + 0.05 * random.rnd();
            pen.setColor(atAlpha(i % 5 == 0 ? _blue : _ink, alpha));
            p.setPen(pen);
            p.drawLine(QPointF(x, y), QPointF(x + std::cos(angle) * length, y + std::sin(angle) * length));
        }
    }

    void paintVines(QPainter &p, const QSizeF &size, PackRandom &random) const
    {
        const double w = size.width(), h = size.height();
        QPen pen(atAlpha(_blue, _dark ? 0.16 : 0.2));
        pen.setWidthF(_dark ? 1.2 : 1.4);
        pen.setCapStyle(Qt::RoundCap);
        const QColor bud = atAlpha(_blue, _dark ? 0.18 : 0.23);
        const QPointF centres[] = {{0.12 * w, 0.16 * h}, {0.88 * w, 0.28 * h}, {0.18 * w, 0.84 * h},
                                   {0.82 * w, 0.92 * h}, {0.55 * w, 0.07 * h}};
        const double base = qinghuaVineRadius(size);
        for (int i = 0; i < 5; ++i) {
            const QPointF centre = centres[i];
            const double start = 2 * std::numbers::pi * random.rnd();
            // The sweep is 0.7 to 1.5 radians, and odd arcs have it negated, so they curl
            // anticlockwise from their start.
            double sweep = 0.7 + 0.8 * random.rnd();
            if (i % 2 == 1)
                sweep = -sweep;
            const double rho = (0.7 + 0.5 * random.rnd()) * base;
            // Set again for each arc because fillCircle turns the pen off; set once before the
            // loop, it would leave the arcs after the first undrawn.
            p.setPen(pen);
            strokeArc(p, centre, rho, start, sweep);
            for (int k = 0; k < 3; ++k) {
                // Dots sit at 30, 60 and 90 % of the sweep. The signed sweep makes them follow
                // arcs in either direction, and with y pointing down, cosine and sine match
                // strokeArc's clockwise angles, so they land on the stroke.
                const double a = start + sweep * (0.3 + 0.3 * k);
                const QPointF at = centre + rho * QPointF(std::cos(a), std::sin(a));
                fillCircle(p, at, 1.2 + 1.1 * random.rnd(), bud);
            }
        }
    }

    QColor _ink, _blue;
    bool _dark;
};
} // namespace

std::shared_ptr<const BackdropPainter> QinghuaPack::painter(Brightness brightness) const
{
    const PackPalette &c = palette(brightness);
    return std::make_shared<QinghuaPainter>(c.foreground, c.accent, brightness == Brightness::dark);
}

} // namespace tavrin
