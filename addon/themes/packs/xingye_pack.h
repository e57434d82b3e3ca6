#pragma once

#include "themes/palette_pack.h"

#include <QSizeF>

namespace tavrin {

// Scale of strokes and stars: the shorter side over 520, never below 0.35.
double xingyeScale(const QSizeF &size);

// "xingye": Starry Night (Art · oil).
class XingyePack final : public PalettePack {
public:
    static const PackPalette lightPalette;
    static const PackPalette darkPalette;

    QString id() const override { return QStringLiteral("xingye"); }
    PackTexts texts() const override;
    PackPalette palette(Brightness brightness) const override;
    std::shared_ptr<const BackdropPainter> painter(Brightness brightness) const override;
    bool keyedBackdrop() const override { return true; }
};

} // namespace tavrin
