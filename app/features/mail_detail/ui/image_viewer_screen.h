#pragma once

#include <QPointer>
#include <QWidget>

class MailImageCache;
class QGraphicsView;
class QGraphicsPixmapItem;
class QLabel;

// One image of a mail body on black, zoomable between "the whole image fits" and four times
// "the image fills the page", with an action that copies its address. The picture comes from
// the body's image cache (fetched there when needed).
class ImageViewerScreen : public QWidget {
    Q_OBJECT
public:
    ImageViewerScreen(QString url, MailImageCache *cache, QWidget *parent = nullptr);

    const QString &url() const { return _url; }
    bool hasFailed() const { return _failed; }
    bool isLoaded() const { return _loaded; }
    double scale() const { return _scale; }
    double minScale() const;
    double maxScale() const;
    void zoomBy(double factor);

    // Opens the viewer over the whole window of `context`; closing it (back) removes it.
    static ImageViewerScreen *open(QWidget *context, const QString &url, MailImageCache *cache);

signals:
    void loaded();
    void failed();
    void closed();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void start();
    void showImage(const QImage &image);
    void showFailure();
    void applyScale();

    QString _url;
    QPointer<MailImageCache> _cache;
    QWidget *_stage;
    QGraphicsView *_view = nullptr;
    QGraphicsPixmapItem *_item = nullptr;
    QSize _imageSize;
    double _scale = 1;
    bool _failed = false;
    bool _loaded = false;
};
