#pragma once

#include "backdrop_painter.h"
#include "pack_palette.h"

#include "extension/theme_pack.h"

#include <QList>
#include <QString>

#include <memory>

namespace tavrin {

// The English and Chinese name and family of a pack.
struct PackTexts {
    QString nameEnglish;
    QString nameChinese;
    QString familyEnglish;
    QString familyChinese;
};

// What every theme pack of the add-on shares: texts chosen by the language code, the theme
// built from the palette of each brightness, and a backdrop painter per brightness. The packs
// are stateless; the widget library gives them their backdrop view.
class PalettePack : public ThemePack {
public:
    // Chinese when the locale's language code is "zh" (any region or script), else English.
    QString name(const QString &locale) const override;
    QString family(const QString &locale) const override;
    std::optional<ThemeData> build(Brightness brightness) const override;

    virtual PackTexts texts() const = 0;
    virtual PackPalette palette(Brightness brightness) const = 0;
    virtual std::shared_ptr<const BackdropPainter> painter(Brightness brightness) const = 0;
    // Packs whose painter holds the whole palette key their backdrop by brightness, so a change
    // of brightness replaces the view instead of repainting it.
    virtual bool keyedBackdrop() const { return false; }
    // "<id>-backdrop-dark" / "<id>-backdrop-light" for a keyed pack, else empty.
    QString backdropKey(Brightness brightness) const;
};

// The add-on's packs in the order it offers them.
const QList<std::shared_ptr<const PalettePack>> &packCatalogue();

} // namespace tavrin
