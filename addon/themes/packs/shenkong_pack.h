#pragma once

#include "themes/palette_pack.h"

#include <QSizeF>

namespace tavrin {

// Scale of stars and sparkles: the shorter side over 520, never below 0.5.
double shenkongScale(const QSizeF &size);

// "shenkong": Deep Space (Sci-fi · cosmos).
class ShenkongPack final : public PalettePack {
public:
    static const PackPalette lightPalette;
    static const PackPalette darkPalette;

    QString id() const override { return QStringLiteral("shenkong"); }
    PackTexts texts() const override;
    PackPalette palette(Brightness brightness) const override;
    std::shared_ptr<const BackdropPainter> painter(Brightness brightness) const override;
    bool keyedBackdrop() const override { return true; }
};

} // namespace tavrin
