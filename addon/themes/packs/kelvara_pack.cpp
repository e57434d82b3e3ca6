/*
 * Supplies a theme pack's two palettes and texts, and a backdrop of three colour blocks with five
 * straight lines over them. Positions are fractions of the width and height, so the composition
 * stretches with the area, while line thickness follows the shorter side.
 */
#include "kelvara_pack.h"


#include <QPainter>

#include <algorithm>

namespace tavrin {

const PackPalette KelvaraPack::lightPalette = PackPalette{QColor::fromRgba(0xFFF7F7F5), QColor::fromRgba(0xFF151515), QColor::fromRgba(0xFFD7263D), QColor::fromRgba(0xFF1B4FBF), QColor::fromRgba(0xFFF4C300), 2};
const PackPalette KelvaraPack::darkPalette = PackPalette{QColor::fromRgba(0xFF141414), QColor::fromRgba(0xFFEDEDEB), QColor::fromRgba(0xFFE4485C), QColor::fromRgba(0xFF5C86E0), QColor::fromRgba(0xFFF4C300), 2};

PackTexts KelvaraPack::texts() const
{
    return PackTexts{QStringLiteral("Kelvara"), QStringLiteral("柯瓦拉"), QStringLiteral("Art · composition"), QStringLiteral("艺术 · 构成")};
}

PackPalette KelvaraPack::palette(Brightness brightness) const
{
    return brightness == Brightness::dark ? darkPalette : lightPalette;
}

double kelvaraLineThickness(const QSizeF &size)
{
    // The limits act below a shorter side of about 167 and above 750: 400 gives 4.8, while 100
    // would give 1.2 and is raised to 2.
    return std::clamp(0.012 * std::min(size.width(), size.height()), 2.0, 9.0);
}

namespace {
// Colour blocks and black lines in a fixed composition. No scatter.
class KelvaraPainter final : public BackdropPainter {
public:
    KelvaraPainter(PackPalette palette, bool dark) : _c(std::move(palette)), _dark(dark) {}

    void paint(QPainter &p, const QSizeF &size) const override
    {
        const double w = size.width(), h = size.height();
        if (w <= 0 || h <= 0)
            return;
        const double a = kelvaraLineThickness(size);
        struct Block {
            QColor color;
            double alphaDark, alphaLight;
            QRectF rect;
        };
        // The dark alpha comes before the light one. Offset and size add up to 1 where a block
        // touches the right or bottom edge, as in 0.76 + 0.24, so changing one means changing the
        // other.
        const Block blocks[] = {{_c.accent, 0.3, 0.28, QRectF(0.76 * w, 0, 0.24 * w, 0.15 * h)},
                                {_c.secondary, 0.26, 0.24, QRectF(0, 0.74 * h, 0.17 * w, 0.26 * h)},
                                {_c.tertiary, 0.3, 0.28, QRectF(0.84 * w, 0.58 * h, 0.16 * w, 0.15 * h)}};
        for (const Block &b : blocks)
            p.fillRect(b.rect, atAlpha(b.color, _dark ? b.alphaDark : b.alphaLight));
        const QColor line = atAlpha(_c.foreground, _dark ? 0.26 : 0.3);
        // Each line is centred on its fraction by subtracting half its own thickness, such as 0.4
        // * a for one 0.8 * a thick. At 800 by 400, a is 4.8 and the first line spans x from 493.6
        // to 498.4.
        const QRectF lines[] = {QRectF(0.62 * w - a / 2, 0, a, h), QRectF(0.3 * w - 0.4 * a, 0, 0.8 * a, 0.6 * h),
                                QRectF(0, 0.28 * h - a / 2, w, a), QRectF(0.3 * w, 0.68 * h - 0.4 * a, 0.7 * w, 0.8 * a),
                                QRectF(0, 0.88 * h - 0.35 * a, 0.3 * w, 0.7 * a)};
        // Lines are filled one by one in a translucent colour, so the spots where two cross come
        // out stronger.
        for (const QRectF &r : lines)
            p.fillRect(r, line);
    }

private:
    PackPalette _c;
    bool _dark;
};
} // namespace

std::shared_ptr<const BackdropPainter> KelvaraPack::painter(Brightness brightness) const
{
    return std::make_shared<KelvaraPainter>(palette(brightness), brightness == Brightness::dark);
}

} // namespace tavrin
