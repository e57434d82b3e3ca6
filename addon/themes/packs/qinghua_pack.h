#pragma once

#include "themes/palette_pack.h"

#include <QSizeF>

namespace tavrin {

// Base radius of the vines: a tenth of the shorter side, within 4 to 46.
double qinghuaVineRadius(const QSizeF &size);

// "qinghua": Blue & White (East · vessels).
class QinghuaPack final : public PalettePack {
public:
    static const PackPalette lightPalette;
    static const PackPalette darkPalette;

    QString id() const override { return QStringLiteral("qinghua"); }
    PackTexts texts() const override;
    PackPalette palette(Brightness brightness) const override;
    std::shared_ptr<const BackdropPainter> painter(Brightness brightness) const override;
};

} // namespace tavrin
