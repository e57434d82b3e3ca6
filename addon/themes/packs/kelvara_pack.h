#pragma once

#include "themes/palette_pack.h"

#include <QSizeF>

namespace tavrin {

// Thickness of the lines: 1.2 % of the shorter side, within 2 to 9.
double kelvaraLineThickness(const QSizeF &size);

// "kelvara": Kelvara (Art · composition).
class KelvaraPack final : public PalettePack {
public:
    static const PackPalette lightPalette;
    static const PackPalette darkPalette;

    QString id() const override { return QStringLiteral("kelvara"); }
    PackTexts texts() const override;
    PackPalette palette(Brightness brightness) const override;
    std::shared_ptr<const BackdropPainter> painter(Brightness brightness) const override;
    bool keyedBackdrop() const override { return true; }
};

} // namespace tavrin
