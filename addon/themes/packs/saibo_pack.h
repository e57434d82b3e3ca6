#pragma once

#include "themes/palette_pack.h"

#include <QSizeF>

namespace tavrin {

// Radius of the sun: 0.42 of the height, never below 1.
double saiboSunRadius(const QSizeF &size);

// "saibo": Cyberpunk (Sci-fi · city).
class SaiboPack final : public PalettePack {
public:
    static const PackPalette lightPalette;
    static const PackPalette darkPalette;

    QString id() const override { return QStringLiteral("saibo"); }
    PackTexts texts() const override;
    PackPalette palette(Brightness brightness) const override;
    std::shared_ptr<const BackdropPainter> painter(Brightness brightness) const override;
    bool keyedBackdrop() const override { return true; }
};

} // namespace tavrin
