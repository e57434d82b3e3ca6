/*
 * Shows one image on a black page laid over a window, with zoom, a button that copies its address
 * and a way back. The constructor builds the bar and puts a spinner in _stage; start() then
 * fetches the image through the cache in a detached coroutine and ends in showImage() or
 * showFailure(), each of which replaces what _stage holds. The wheel and a resize both go through
 * zoomBy(), which keeps _scale between minScale() and maxScale(), read afresh from the viewport,
 * and applyScale() puts the result on the view.
 */
#include "features/mail_detail/ui/image_viewer_screen.h"

#include "extension/ui/kit/circular_progress.h"
#include "extension/ui/kit/back_gestures.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/message_bar.h"
#include "features/mail_detail/mail_image_cache.h"
#include "platform/async/task.h"

#include <QApplication>
#include <QClipboard>
#include <QGraphicsPixmapItem>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {
QToolButton *whiteButton(const QString &icon, const QString &tooltip, const QString &objectName)
{
    // Made without a parent: the bar's layout it is added to gives it one, and with it an owner.
    auto *button = new QToolButton;
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setIcon(Icons::icon(icon, Qt::white, 22));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    return button;
}
} // namespace

ImageViewerScreen::ImageViewerScreen(QString url, MailImageCache *cache, QWidget *parent)
    : QWidget(parent), _url(std::move(url)), _cache(cache), _stage(new QWidget)
{
    setObjectName(QStringLiteral("image-viewer"));
    // A child widget does not fill its background by itself; without this the page beneath would
    // show through the black.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    palette.setColor(QPalette::WindowText, Qt::white);
    setPalette(palette);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *bar = new QWidget;
    bar->setFixedHeight(56);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 0, 8, 0);
    QToolButton *back = whiteButton(QStringLiteral("arrow_back"), QStringLiteral("返回"), QStringLiteral("image-viewer-back"));
    connect(back, &QToolButton::clicked, this, [this] {
        // Emitted while the page still exists: deleteLater() waits for the event loop, so
        // receivers and this handler work on a live object.
        emit closed();
        deleteLater();
    });
    row->addWidget(back);
    // Escape, Alt+Left and the mouse's back button leave like the arrow.
    BackGestures::install(this, [back = QPointer<QToolButton>(back)] {
        // Goes through the button's click, so closed() and the deletion happen in one place
        // however the reader leaves.
        if (back)
            back->click();
        return true;
    });
    auto *title = new QLabel(QStringLiteral("图片"));
    QFont font = title->font();
    font.setPixelSize(16);
    title->setFont(font);
    row->addWidget(title, 1);
    QToolButton *copy = whiteButton(QStringLiteral("link"), QStringLiteral("复制链接"), QStringLiteral("image-viewer-copy"));
    connect(copy, &QToolButton::clicked, this, [this] {
        QGuiApplication::clipboard()->setText(_url);
        if (MessageArea *area = MessageArea::of(this))
            area->show({QStringLiteral("已复制图片链接"), std::nullopt, 4000});
    });
    row->addWidget(copy);
    column->addWidget(bar);
    column->addWidget(_stage, 1);
    auto *stage = new QVBoxLayout(_stage);
    stage->addWidget(new CircularProgress(), 0, Qt::AlignCenter);
    // Comes last because without a cache it calls showFailure() at once, which clears _stage and
    // needs its layout.
    start();
}

ImageViewerScreen *ImageViewerScreen::open(QWidget *context, const QString &url, MailImageCache *cache)
{
    // The viewer becomes a child of the top-level window, not of context, so it can cover all of
    // it and is owned by it until closed.
    QWidget *window = context->window();
    auto *viewer = new ImageViewerScreen(url, cache, window);
    viewer->setGeometry(window->rect());
    viewer->show();
    viewer->raise();
    return viewer;
}

void ImageViewerScreen::start()
{
    if (!_cache) {
        showFailure();
        return;
    }
    QPointer<ImageViewerScreen> self(this);
    // The coroutine outlives this function and the lambda object, so it captures nothing and takes
    // what it needs as parameters, which are copied into its frame.
    auto run = [](QPointer<ImageViewerScreen> self, QPointer<MailImageCache> cache, QString url) -> QCoro::Task<void> {
        QImage image;
        // A fetch that throws leaves image null and so ends in showFailure() like one that yields
        // no picture.
        try {
            auto fetching = cache->fetch(url);
            image = co_await fetching;
        } catch (...) {
        }
        // The reader may have closed the page during the fetch.
        if (!self)
            co_return;
        if (image.isNull())
            self->showFailure();
        else
            self->showImage(image);
    };
    startDetached(run(self, _cache, _url));
}

void ImageViewerScreen::showImage(const QImage &image)
{
    // Direct children only: deleting a widget deletes its children too, so a deeper list would
    // hold pointers already freed.
    qDeleteAll(_stage->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
    _view = new QGraphicsView(_stage);
    _view->setObjectName(QStringLiteral("image-viewer-view"));
    _view->setBackgroundBrush(Qt::black);
    _view->setFrameShape(QFrame::NoFrame);
    _view->setDragMode(QGraphicsView::ScrollHandDrag);
    // A view does not own its scene; the parent given here makes the scene go with the view.
    _view->setScene(new QGraphicsScene(_view));
    _item = _view->scene()->addPixmap(QPixmap::fromImage(image));
    _item->setTransformationMode(Qt::SmoothTransformation);
    _imageSize = image.size();
    _stage->layout()->addWidget(_view);
    _loaded = true;
    // Needs _view and _imageSize set above, as minScale() answers 1 without them.
    _scale = minScale();
    applyScale();
    emit loaded();
}

void ImageViewerScreen::showFailure()
{
    qDeleteAll(_stage->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
    _failed = true;
    auto *box = new QWidget(_stage);
    box->setObjectName(QStringLiteral("image-viewer-failed"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(32, 0, 32, 0);
    auto *icon = new QLabel;
    icon->setPixmap(Icons::pixmap(QStringLiteral("broken_image"), 48, QColor(255, 255, 255, 178)));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto *line = new QLabel(QStringLiteral("图片加载失败"));
    line->setObjectName(QStringLiteral("image-viewer-failed-text"));
    line->setStyleSheet(QStringLiteral("color:white;"));
    column->addWidget(line, 0, Qt::AlignHCenter);
    auto *address = new QLabel(_url);
    address->setObjectName(QStringLiteral("image-viewer-failed-url"));
    // The address comes from the mail, and a label left to guess the format could render markup in
    // it.
    address->setTextFormat(Qt::PlainText);
    address->setWordWrap(true);
    address->setAlignment(Qt::AlignCenter);
    address->setStyleSheet(QStringLiteral("color:rgba(255,255,255,138);font-size:12px;"));
    column->addWidget(address);
    _stage->layout()->addWidget(box);
    emit failed();
}

// The smaller ratio fits the whole image: 800 by 600 in a 400 by 400 viewport gives 0.5 and 0.67,
// so 0.5. An empty size returns early, before the division.
double ImageViewerScreen::minScale() const
{
    if (_imageSize.isEmpty() || !_view)
        return 1;
    const QSize area = _view->viewport()->size();
    return qMin(double(area.width()) / _imageSize.width(), double(area.height()) / _imageSize.height());
}

// Four times the larger ratio, about 2.67 for the same image. It cannot fall below minScale(), so
// the range given to qBound() is valid.
double ImageViewerScreen::maxScale() const
{
    if (_imageSize.isEmpty() || !_view)
        return 1;
    const QSize area = _view->viewport()->size();
    return 4 * qMax(double(area.width()) / _imageSize.width(), double(area.height()) / _imageSize.height());
}

void ImageViewerScreen::zoomBy(double factor)
{
    _scale = qBound(minScale(), _scale * factor, maxScale());
    applyScale();
}

void ImageViewerScreen::applyScale()
{
    if (!_view)
        return;
    // Replaces the transform instead of multiplying it, so _scale is the absolute zoom.
    _view->setTransform(QTransform::fromScale(_scale, _scale));
}

void ImageViewerScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (_view)
        zoomBy(1);
}

void ImageViewerScreen::wheelEvent(QWheelEvent *event)
{
    // The two factors are reciprocal, so a step in and a step out give the same scale again unless
    // a limit cut one short.
    zoomBy(event->angleDelta().y() > 0 ? 1.25 : 0.8);
    event->accept();
}
