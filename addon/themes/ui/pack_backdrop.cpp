/*
 * Shows a pack's backdrop as a widget and connects the packs to the extension interface. A wrapper
 * around each catalogue pack hands out a builder, which creates the view for the installed theme's
 * brightness. The view paints into a pixmap once and copies from it until its size, pixel ratio or
 * look changes. Keyed packs get a view that stays as built; the others watch the theme and swap
 * the painter in place.
 */
#include "pack_backdrop.h"

#include "themes/palette_pack.h"

#include "extension/ui/kit/kit_theme.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPointer>

namespace tavrin {

PackBackdrop::PackBackdrop(QColor base, std::shared_ptr<const BackdropPainter> painter, Brightness brightness, QWidget *parent)
    : QWidget(parent), _base(base), _painter(std::move(painter)), _brightness(brightness)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Tells Qt not to erase the background first, so paintEvent has to cover the whole exposed
    // area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
}

void PackBackdrop::setLook(QColor base, std::shared_ptr<const BackdropPainter> painter, Brightness brightness)
{
    // A view created without a painter still accepts one for the brightness it already has.
    if (brightness == _brightness && _painter)
        return;
    _base = base;
    _painter = std::move(painter);
    _brightness = brightness;
    // An empty pixmap can't match the size wanted in paintEvent, which forces a new render.
    _cache = QPixmap();
    update();
}

void PackBackdrop::paintEvent(QPaintEvent *event)
{
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (pixels.isEmpty())
        return; // nothing to show, nothing to keep
    // The cache is measured in device pixels: 800 x 600 at ratio 1.5 needs 1200 x 900. The ratio
    // is compared too, since it decides how logical coordinates map onto the pixmap.
    if (_cache.size() != pixels || _cache.devicePixelRatio() != ratio) {
        _cache = QPixmap(pixels);
        _cache.setDevicePixelRatio(ratio);
        QPainter painter(&_cache);
        if (_painter)
            paintBackdrop(painter, QSizeF(size()), _base, *_painter);
        else
            painter.fillRect(rect(), _base);
        ++_renders;
    }
    QPainter p(this);
    // The target is in logical and the source in device pixels: at ratio 2, an exposed area at
    // (10, 20) of 100 x 50 reads from (20, 40), 200 x 100.
    p.drawPixmap(event->rect(), _cache, QRectF(QPointF(event->rect().topLeft()) * ratio, QSizeF(event->rect().size()) * ratio));
}

QWidget *buildPackBackdrop(const std::shared_ptr<const PalettePack> &pack, QWidget *parent)
{
    const Brightness brightness = KitTheme::theme().brightness();
    auto *view = new PackBackdrop(pack->palette(brightness).background, pack->painter(brightness), brightness, parent);
    if (pack->keyedBackdrop()) {
        view->setObjectName(pack->backdropKey(brightness));
        return view;
    }
    // The callback holds the view weakly, so it does nothing once the view is gone, but shares
    // ownership of the pack, which it needs for later palettes and painters.
    QPointer<PackBackdrop> guard(view);
    KitTheme::watch(view, [guard, pack](const ThemeData &theme) {
        const Brightness now = theme.brightness();
        // Every install calls this (each step of a fade too); only a new brightness needs a painter.
        if (!guard || now == guard->brightness())
            return;
        guard->setLook(pack->palette(now).background, pack->painter(now), now);
    });
    return view;
}

QImage renderPackBackdrop(const PalettePack &pack, Brightness brightness, const QSize &size, qreal devicePixelRatio)
{
    QImage image((QSizeF(size) * devicePixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    QPainter painter(&image);
    paintBackdrop(painter, QSizeF(size), pack.palette(brightness).background, *pack.painter(brightness));
    return image;
}

namespace {
// A catalogue pack with the view the seam asks for.
class PackWithBackdrop final : public ThemePack {
public:
    explicit PackWithBackdrop(std::shared_ptr<const PalettePack> pack) : _pack(std::move(pack)) {}

    QString id() const override { return _pack->id(); }
    QString name(const QString &locale) const override { return _pack->name(locale); }
    QString family(const QString &locale) const override { return _pack->family(locale); }
    std::optional<ThemeData> build(Brightness brightness) const override { return _pack->build(brightness); }
    ViewBuilder buildBackdrop() const override
    {
        // Captures the pack rather than this, so the builder still works after the wrapper is
        // destroyed.
        return [pack = _pack](QWidget *parent) { return buildPackBackdrop(pack, parent); };
    }

private:
    std::shared_ptr<const PalettePack> _pack;
};
} // namespace

QList<std::shared_ptr<ThemePack>> themePacksWithBackdrops()
{
    // The wrappers are created once; later calls return a list that shares the same objects.
    static const QList<std::shared_ptr<ThemePack>> packs = [] {
        QList<std::shared_ptr<ThemePack>> out;
        for (const auto &pack : packCatalogue())
            out.append(std::make_shared<PackWithBackdrop>(pack));
        return out;
    }();
    return packs;
}

} // namespace tavrin
