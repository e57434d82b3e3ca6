/*
 * Shows an image on black that can be dragged and zoomed with the wheel. Every change ends in
 * applyScale(), which replaces the transform with _scale instead of multiplying onto the old one.
 * The bounds follow the viewport, so they are worked out afresh on each use.
 */
#include "features/attachment/viewers/ui/zoom_image_view.h"

#include <QGraphicsPixmapItem>
#include <QWheelEvent>

ZoomImageView::ZoomImageView(const QImage &image, QWidget *parent) : QGraphicsView(parent)
{
    setObjectName(QStringLiteral("zoom-image-view"));
    setBackgroundBrush(Qt::black);
    setFrameShape(QFrame::NoFrame);
    setDragMode(QGraphicsView::ScrollHandDrag);
    setAlignment(Qt::AlignCenter);
    setScene(new QGraphicsScene(this));
    _item = scene()->addPixmap(QPixmap::fromImage(image));
    _item->setTransformationMode(Qt::SmoothTransformation);
    _imageSize = image.size();
    _scale = minScale();
    applyScale();
}

double ZoomImageView::minScale() const
{
    // Guards the divisions below against a width or height of 0.
    if (_imageSize.isEmpty())
        return 1;
    const QSize area = viewport()->size();
    return qMin(double(area.width()) / _imageSize.width(), double(area.height()) / _imageSize.height());
}

double ZoomImageView::maxScale() const
{
    if (_imageSize.isEmpty())
        return 1;
    const QSize area = viewport()->size();
    // A 1000 x 500 image in a 500 x 500 viewport has ratios 0.5 and 1: it fits at 0.5 and zooms up
    // to 4 * 1 = 4.
    return 4 * qMax(double(area.width()) / _imageSize.width(), double(area.height()) / _imageSize.height());
}

void ZoomImageView::zoomBy(double factor)
{
    _scale = qBound(minScale(), _scale * factor, maxScale());
    _fitted = qFuzzyCompare(_scale, minScale());
    applyScale();
}

void ZoomImageView::applyScale()
{
    setTransform(QTransform::fromScale(_scale, _scale));
}

void ZoomImageView::resizeEvent(QResizeEvent *event)
{
    QGraphicsView::resizeEvent(event);
    // A fitted image stays fitted as the view changes; a zoomed one stays within the bounds.
    if (_fitted) {
        _scale = minScale();
        applyScale();
    } else {
        // A factor of 1 keeps the scale and only applies the new bounds.
        zoomBy(1);
    }
}

void ZoomImageView::wheelEvent(QWheelEvent *event)
{
    // 1.25 * 0.8 = 1, so a step in and a step out cancel unless a bound intervened.
    zoomBy(event->angleDelta().y() > 0 ? 1.25 : 0.8);
    event->accept();
}
