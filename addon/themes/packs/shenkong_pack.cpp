/*
 * Supplies the texts and palettes of one pack and paints its backdrop from glows, dots and small
 * crosses. The pack selects the palette for a brightness and passes it to a painter, which derives
 * every colour from it while painting. Places are fractions of the view, while dot and cross sizes
 * follow one scale taken from the shorter side. The number of stars is fixed, so a larger view
 * spreads them out rather than adding more.
 */
#include "shenkong_pack.h"

#include "themes/pack_random.h"

#include <QPainter>
#include <QPen>

#include <algorithm>

namespace tavrin {

const PackPalette ShenkongPack::lightPalette = PackPalette{QColor::fromRgba(0xFFEEF2FA), QColor::fromRgba(0xFF141633), QColor::fromRgba(0xFF4B44C9), QColor::fromRgba(0xFF22D3EE), QColor::fromRgba(0xFF7C6EE6), 18};
const PackPalette ShenkongPack::darkPalette = PackPalette{QColor::fromRgba(0xFF05070F), QColor::fromRgba(0xFFDDE0F5), QColor::fromRgba(0xFF6C63FF), QColor::fromRgba(0xFF22D3EE), QColor::fromRgba(0xFF2A2C5C), 18};

PackTexts ShenkongPack::texts() const
{
    return PackTexts{QStringLiteral("Deep Space"), QStringLiteral("深空"), QStringLiteral("Sci-fi · cosmos"), QStringLiteral("科幻 · 宇宙")};
}

PackPalette ShenkongPack::palette(Brightness brightness) const
{
    return brightness == Brightness::dark ? darkPalette : lightPalette;
}

double shenkongScale(const QSizeF &size)
{
    // A shorter side of 1040 gives 2; one of 200 would give 0.38 and is raised to 0.5, so details
    // stay visible in small previews.
    return std::max(std::min(size.width(), size.height()) / 520, 0.5);
}

namespace {
// Nebula glows, three layers of stars and a few sparkles.
class ShenkongPainter final : public BackdropPainter {
public:
    ShenkongPainter(PackPalette palette, bool dark) : _c(std::move(palette)), _dark(dark) {}

    void paint(QPainter &p, const QSizeF &size) const override
    {
        const double w = size.width(), h = size.height();
        if (w <= 0 || h <= 0)
            return;
        const double shorter = std::min(w, h);
        const double e = shenkongScale(size);
        struct Glow {
            QColor color;
            double alphaDark, alphaLight, cx, cy, radius;
        };
        // Not static, because the entries hold colours of this painter's palette, which differ
        // between the light and dark instances.
        const Glow glows[] = {{_c.accent, 0.26, 0.18, 0.2, 0.16, 0.46},
                              {_c.secondary, 0.2, 0.15, 0.8, 0.76, 0.38},
                              {_c.tertiary, 0.17, 0.13, 0.62, 0.34, 0.3}};
        for (const Glow &g : glows)
            fillGlow(p, QPointF(g.cx * w, g.cy * h), std::max(shorter * g.radius, 1.0),
                     atAlpha(g.color, _dark ? g.alphaDark : g.alphaLight));

        const QColor star = _dark ? mixColor(_c.foreground, Qt::white, 0.45) : mixColor(_c.foreground, _c.accent, 0.4);
        // The layers go from few, large and bright stars to many, small and faint ones. Each has
        // its own seed, so changing the count of one layer leaves the others in place.
        starLayer(p, size, e, star, 26, 1103, 0.3, 2.2, 1.2);
        starLayer(p, size, e, star, 70, 2207, 0.23, 1.2, 0.7);
        starLayer(p, size, e, star, 150, 3301, 0.16, 0.7, 0.35);

        PackRandom random(4409);
        QPen sparkle(atAlpha(star, _dark ? 0.3 : 0.24));
        sparkle.setWidthF(std::max(1.1 * e, 0.6));
        p.setPen(sparkle);
        for (int i = 0; i < 6; ++i) {
            const double x = random.rnd() * w;
            const double y = random.rnd() * h;
            // At scale 1 a draw of 0.5 gives an arm of 4.1, so the cross is 8.2 wide and high.
            const double arm = (2.6 + 3 * random.rnd()) * e;
            p.drawLine(QPointF(x - arm, y), QPointF(x + arm, y));
            p.drawLine(QPointF(x, y - arm), QPointF(x, y + arm));
        }
    }

private:
    static void starLayer(QPainter &p, const QSizeF &size, double e, const QColor &color, int stars, std::uint64_t seed,
                          double layerAlpha, double largest, double smallest)
    {
        PackRandom random(seed);
        for (int i = 0; i < stars; ++i) {
            // The draws stand in separate statements because C++ leaves the evaluation order of
            // function arguments open; reordering them moves and resizes the stars.
            const double u = random.rnd();
            const double v = random.rnd();
            const double x = random.rnd() * size.width();
            const double y = random.rnd() * size.height();
            // In the first layer at scale 1, u = 0.5 gives 1.2 + 0.5 * 1.0 = 1.7. The floor of
            // 0.25 catches the smallest stars of the last layer, 0.35 * 0.5 = 0.175 at the lowest
            // scale.
            const double radius = std::max((smallest + u * (largest - smallest)) * e, 0.25);
            fillCircle(p, QPointF(x, y), radius, atAlpha(color, (0.65 + 0.35 * v) * layerAlpha));
        }
    }

    PackPalette _c;
    bool _dark;
};
} // namespace

std::shared_ptr<const BackdropPainter> ShenkongPack::painter(Brightness brightness) const
{
    return std::make_shared<ShenkongPainter>(palette(brightness), brightness == Brightness::dark);
}

} // namespace tavrin
