/*
 * Declares a theme pack with one static palette per brightness and the overrides that hand out its
 * id, texts, palette and backdrop painter.
 */
#pragma once

#include "themes/palette_pack.h"

namespace tavrin {

// "dianlu": Neon Circuit (Tech · electric).
class DianluPack final : public PalettePack {
public:
    static const PackPalette lightPalette;
    static const PackPalette darkPalette;

    QString id() const override { return QStringLiteral("dianlu"); }
    PackTexts texts() const override;
    PackPalette palette(Brightness brightness) const override;
    std::shared_ptr<const BackdropPainter> painter(Brightness brightness) const override;
};

} // namespace tavrin
