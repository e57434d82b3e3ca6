#pragma once

#include <QColor>
#include <QSizeF>

#include <memory>

class QPainter;
class QPointF;
class QRectF;

namespace tavrin {

// Paints a theme pack's decoration over the backdrop's base colour. Painters hold only their
// colours and the brightness flag; they read no clock and keep nothing between paints. Each
// draws nothing when the width or the height is not greater than zero.
class BackdropPainter {
public:
    virtual ~BackdropPainter() = default;
    virtual void paint(QPainter &painter, const QSizeF &size) const = 0;
};

// A backdrop's picture: the base colour over the whole area, then the painter (antialiased).
void paintBackdrop(QPainter &painter, const QSizeF &size, const QColor &base, const BackdropPainter &backdrop);

// Shared strokes and fills of the painters.
void strokeArc(QPainter &painter, const QPointF &centre, double radius, double start, double sweep);
void fillCircle(QPainter &painter, const QPointF &centre, double radius, const QColor &color);
// A square of side 2 × radius around `centre`, filled with a radial gradient from `color` at
// its own opacity in the middle to transparent at `radius`.
void fillGlow(QPainter &painter, const QPointF &centre, double radius, const QColor &color);

} // namespace tavrin
