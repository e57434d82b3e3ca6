#pragma once

#include <QGraphicsView>
#include <QImage>

class QGraphicsPixmapItem;

// An image on black that the wheel zooms and a drag pans, between "the whole image fits"
// (where it starts) and four times "the image covers the view".
class ZoomImageView : public QGraphicsView {
    Q_OBJECT
public:
    explicit ZoomImageView(const QImage &image, QWidget *parent = nullptr);

    double scale() const { return _scale; }
    double minScale() const;
    double maxScale() const;
    // Multiplies the scale by `factor`, clamped to [minScale, maxScale].
    void zoomBy(double factor);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void applyScale();

    QGraphicsPixmapItem *_item;
    QSize _imageSize;
    double _scale = 1;
    bool _fitted = true;
};
