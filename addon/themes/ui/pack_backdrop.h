#pragma once

#include "themes/backdrop_painter.h"

#include "extension/theme_pack.h"

#include <QPixmap>
#include <QWidget>

#include <functional>
#include <memory>

namespace tavrin {

class PalettePack;

// The view behind every screen while a theme pack is active: the base colour with the pack's
// painter over it. The picture is kept as a pixmap for the current size and brightness, so
// repaints of the screens above only copy it; it is painted again when the size, the pack or
// the brightness changes. The view never takes pointer input.
class PackBackdrop : public QWidget {
    Q_OBJECT
public:
    PackBackdrop(QColor base, std::shared_ptr<const BackdropPainter> painter, Brightness brightness,
                 QWidget *parent = nullptr);

    // Replaces the picture with one for `brightness`; the same brightness keeps it.
    void setLook(QColor base, std::shared_ptr<const BackdropPainter> painter, Brightness brightness);

    QColor base() const { return _base; }
    Brightness brightness() const { return _brightness; }
    // How often the picture was painted into the pixmap (tests).
    int renders() const { return _renders; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor _base;
    std::shared_ptr<const BackdropPainter> _painter;
    Brightness _brightness;
    QPixmap _cache;
    int _renders = 0;
};

// The backdrop of `pack` for the brightness of the installed theme. A keyed pack's view is
// fixed to that brightness and named by its key, so a change of brightness needs a new view;
// the other packs' view follows the installed theme's brightness itself.
QWidget *buildPackBackdrop(const std::shared_ptr<const PalettePack> &pack, QWidget *parent);

// Renders a pack's backdrop for one brightness into an image of `size` logical pixels.
QImage renderPackBackdrop(const PalettePack &pack, Brightness brightness, const QSize &size, qreal devicePixelRatio = 1);

// The add-on's theme packs as the extension seam offers them, each with its backdrop view.
QList<std::shared_ptr<ThemePack>> themePacksWithBackdrops();

} // namespace tavrin
