/*
 * Declares a pack that leaves its backdrop unkeyed, so one view stays in place and takes a new
 * painter when the brightness changes.
 */
#pragma once

#include "themes/palette_pack.h"

namespace tavrin {

// "shuimo": Ink Wash (East · vessels).
class ShuimoPack final : public PalettePack {
public:
    static const PackPalette lightPalette;
    static const PackPalette darkPalette;

    QString id() const override { return QStringLiteral("shuimo"); }
    PackTexts texts() const override;
    PackPalette palette(Brightness brightness) const override;
    std::shared_ptr<const BackdropPainter> painter(Brightness brightness) const override;
};

} // namespace tavrin
