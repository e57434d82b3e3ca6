/*
 * Supplies the texts and palettes of one pack and paints its backdrop as five large glows. The
 * pack reduces the chosen palette to two colours before it creates the painter, so the painter
 * knows nothing of the rest. There is no random part: centres, colours and strengths come from a
 * fixed table, and the view size sets the scale.
 */
#include "shuimo_pack.h"


#include <QPainter>

#include <algorithm>

namespace tavrin {

const PackPalette ShuimoPack::lightPalette = PackPalette{QColor::fromRgba(0xFFF4F3EF), QColor::fromRgba(0xFF1F1F1F), QColor::fromRgba(0xFF2B2B2B), QColor::fromRgba(0xFFA8211C), QColor::fromRgba(0xFF8C8C86), 12};
const PackPalette ShuimoPack::darkPalette = PackPalette{QColor::fromRgba(0xFF14161A), QColor::fromRgba(0xFFD8D5CE), QColor::fromRgba(0xFFC9C6BF), QColor::fromRgba(0xFFE4574E), QColor::fromRgba(0xFF5A5F66), 12};

PackTexts ShuimoPack::texts() const
{
    return PackTexts{QStringLiteral("Ink Wash"), QStringLiteral("水墨"), QStringLiteral("East · vessels"), QStringLiteral("东方 · 器物")};
}

PackPalette ShuimoPack::palette(Brightness brightness) const
{
    return brightness == Brightness::dark ? darkPalette : lightPalette;
}

namespace {
// Five soft ink blots entering from the edges. No scatter.
class ShuimoPainter final : public BackdropPainter {
public:
    ShuimoPainter(QColor ink, QColor wash, bool dark) : _ink(ink), _wash(wash), _dark(dark) {}

    void paint(QPainter &p, const QSizeF &size) const override
    {
        const double w = size.width(), h = size.height();
        if (w <= 0 || h <= 0)
            return;
        struct Blot {
            double cx, cy;
            bool wash;
            double alphaDark, alphaLight;
        };
        // Each centre lies outside the view on at least one axis, so just a part of each blot
        // shows. The table holds no palette colours, so both brightnesses can share it.
        static const Blot blots[] = {{-0.04, -0.08, false, 0.1, 0.16}, {1.05, 0.18, false, 0.08, 0.13},
                                     {0.1, 1.06, true, 0.08, 0.12},    {1.02, 0.92, false, 0.07, 0.11},
                                     {0.46, -0.12, true, 0.06, 0.09}};
        const double longer = std::max(w, h);
        p.setPen(Qt::NoPen);
        for (int i = 0; i < 5; ++i) {
            const Blot &b = blots[i];
            // The factor cycles through 0.78, 0.89 and 1.0. With a longer side of 1000 in light
            // mode, the first radius is 1000 * 0.58 * 0.78, about 452.
            const double factor = 0.78 + 0.11 * (i % 3);
            const double radius = longer * (_dark ? 0.52 : 0.58) * factor;
            const QColor color = atAlpha(b.wash ? _wash : _ink, _dark ? b.alphaDark : b.alphaLight);
            fillGlow(p, QPointF(b.cx * w, b.cy * h), radius, color);
        }
    }

private:
    QColor _ink, _wash;
    bool _dark;
};
} // namespace

std::shared_ptr<const BackdropPainter> ShuimoPack::painter(Brightness brightness) const
{
    // Binding the returned temporary to a const reference keeps it alive to the end of this
    // function.
    const PackPalette &c = palette(brightness);
    return std::make_shared<ShuimoPainter>(c.foreground, c.accent, brightness == Brightness::dark);
}

} // namespace tavrin
