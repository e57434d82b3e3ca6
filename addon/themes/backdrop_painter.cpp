/*
 * Fills an area with a base colour, lets a painter decorate it, and supplies the arc, circle and
 * glow helpers for such decorations. paintBackdrop brackets its work in save and restore, so pen,
 * brush and antialiasing changes end with it. The helpers restore nothing: strokeArc uses the
 * caller's pen, while fillCircle leaves the pen off.
 */
#include "backdrop_painter.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <numbers>

namespace tavrin {

namespace {
double degrees(double radians)
{
    return radians * 180.0 / std::numbers::pi;
}
} // namespace

void paintBackdrop(QPainter &painter, const QSizeF &size, const QColor &base, const BackdropPainter &backdrop)
{
    painter.save();
    painter.fillRect(QRectF(QPointF(0, 0), size), base);
    painter.setRenderHint(QPainter::Antialiasing);
    backdrop.paint(painter, size);
    painter.restore();
}

void strokeArc(QPainter &painter, const QPointF &centre, double radius, double start, double sweep)
{
    // Angles run from +x towards +y (clockwise on screen); Qt's arcs run the other way.
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    QPainterPath path;
    // Places the path on the arc first; otherwise arcTo would draw a joining line from the path's
    // origin.
    path.arcMoveTo(box, -degrees(start));
    path.arcTo(box, -degrees(start), -degrees(sweep));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

void fillCircle(QPainter &painter, const QPointF &centre, double radius, const QColor &color)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(centre, radius, radius);
}

void fillGlow(QPainter &painter, const QPointF &centre, double radius, const QColor &color)
{
    QRadialGradient gradient(centre, radius);
    QColor clear = color;
    clear.setAlpha(0);
    gradient.setColorAt(0, color);
    gradient.setColorAt(1, clear);
    painter.fillRect(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), gradient);
}

} // namespace tavrin
