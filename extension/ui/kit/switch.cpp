/*
 * Paints a checkable button as a track with a round thumb, leaving clicks, keys and the checked
 * state to QAbstractButton. A theme change only asks for a repaint; paintEvent reads the current
 * theme and state afresh, so no colours are cached.
 */
#include "extension/ui/kit/switch.h"

#include "extension/ui/kit/kit_theme.h"

#include <QPainter>

Switch::Switch(QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    KitTheme::watch(this, [this](const ThemeData &) { update(); });
}

QSize Switch::sizeHint() const
{
    return {52, 32};
}

void Switch::paintEvent(QPaintEvent *)
{
    const ThemeData &theme = KitTheme::theme();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // At the hinted 52 x 32 the track is 50 x 30 with radius 15.
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = track.height() / 2;
    const bool on = isChecked();
    qreal opacity = isEnabled() ? 1.0 : 0.38;
    p.setOpacity(opacity);
    if (on) {
        p.setPen(Qt::NoPen);
        p.setBrush(theme.color(ColorRole::primary));
    } else {
        p.setPen(QPen(theme.color(ColorRole::outline), 2));
        p.setBrush(theme.color(ColorRole::surfaceContainerHighest));
    }
    // The off outline is 2 px wide and centred on its path, so the path moves in by 1 to keep the
    // stroke inside the track.
    p.drawRoundedRect(track.adjusted(on ? 0 : 1, on ? 0 : 1, on ? 0 : -1, on ? 0 : -1), radius, radius);
    // For a 30 px track the thumb is 22 px across when on and 16 when off.
    const qreal thumb = on ? track.height() - 8 : track.height() - 14;
    const qreal centreX = on ? track.right() - radius : track.left() + radius;
    p.setPen(Qt::NoPen);
    p.setBrush(theme.color(on ? ColorRole::onPrimary : ColorRole::outline));
    p.drawEllipse(QPointF(centreX, track.center().y()), thumb / 2, thumb / 2);
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(theme.color(ColorRole::primary), 1, Qt::DashLine));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius + 1, radius + 1);
    }
}
