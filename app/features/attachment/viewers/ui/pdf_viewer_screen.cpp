/*
 * Shows a PDF one page at a time, or tells why it did not open. The screen's constructor checks
 * and loads the file and records an error or a page count; start() later turns that record into a
 * failure view, an error panel or a PdfPagesView with the page count beside it. In the pages view,
 * keys, wheel and drag release end in setPage(), which clamps the target, clears the drag offset
 * and asks for a repaint. Painting gets its images from rendered(), which caches them by page
 * number.
 */
#include "features/attachment/viewers/ui/pdf_viewer_screen.h"

#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "features/attachment/viewers/ui/viewer_message.h"
#include "features/attachment/viewers/viewer_file.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPdfDocument>
#include <QVBoxLayout>

namespace {
// The name becomes the reason on the error panel. It is non-empty on every path, which matters
// because start() takes an empty _error to mean that the document opened.
QString errorName(QPdfDocument::Error error)
{
    switch (error) {
    case QPdfDocument::Error::None: return QStringLiteral("None");
    case QPdfDocument::Error::Unknown: return QStringLiteral("Unknown");
    case QPdfDocument::Error::DataNotYetAvailable: return QStringLiteral("DataNotYetAvailable");
    case QPdfDocument::Error::FileNotFound: return QStringLiteral("FileNotFound");
    case QPdfDocument::Error::InvalidFileFormat: return QStringLiteral("InvalidFileFormat");
    case QPdfDocument::Error::IncorrectPassword: return QStringLiteral("IncorrectPassword");
    case QPdfDocument::Error::UnsupportedSecurityScheme: return QStringLiteral("UnsupportedSecurityScheme");
    }
    return QStringLiteral("Unknown");
}

} // namespace

PdfPagesView::PdfPagesView(QPdfDocument *document, QWidget *parent) : QWidget(parent), _document(document)
{
    setObjectName(QStringLiteral("pdf-pages"));
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("PDF"));
}

int PdfPagesView::pageCount() const
{
    // _document is a QPointer and reads as null once the document is destroyed; the view then
    // counts 0 pages.
    return _document ? _document->pageCount() : 0;
}

void PdfPagesView::setPage(int page)
{
    // The inner qMax keeps the upper bound at 0 when there are no pages. With 5 pages, setPage(5)
    // gives 4 and setPage(-1) gives 0.
    const int clamped = qBound(0, page, qMax(0, pageCount() - 1));
    _dragOffset = 0;
    // Staying on the page still needs a repaint: with the offset back at 0, a dragged page springs
    // back. pageChanged is not emitted for this.
    if (clamped == _page) {
        update();
        return;
    }
    _page = clamped;
    update();
    emit pageChanged(_page);
}

QImage PdfPagesView::rendered(int page)
{
    // Painting asks for the neighbours without checking that they exist, so page -1 or one past
    // the end has to come back as a null image.
    if (!_document || page < 0 || page >= pageCount())
        return {};
    auto it = _cache.find(page);
    if (it != _cache.end())
        return *it;
    const QSizeF points = _document->pagePointSize(page);
    // Works in physical pixels to stay sharp on dense screens: a 400x300 view at ratio 2 gives
    // 800x600. A page of 595x842 points then scales by min(1.34, 0.71) and renders at 424x600.
    const QSize area = size() * devicePixelRatioF();
    if (points.isEmpty() || area.isEmpty())
        return {};
    const qreal scale = qMin(area.width() / points.width(), area.height() / points.height());
    // The renderer leaves what the page does not paint transparent: lay it on white paper so
    // that the page shows as a page over the dark and the light backgrounds alike.
    const QImage drawn = _document->render(page, (points * scale).toSize());
    QImage image(drawn.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    if (!drawn.isNull()) {
        QPainter paper(&image);
        paper.drawImage(0, 0, drawn);
    }
    // Makes the 424x600 image of the example draw at 212x300 in view units; without the ratio it
    // would appear twice as large as the view allows.
    image.setDevicePixelRatio(devicePixelRatioF());
    // Only the neighbourhood of the shown page is kept.
    if (_cache.size() > 3)
        _cache.clear();
    _cache.insert(page, image);
    return image;
}

void PdfPagesView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), KitTheme::theme().color(ColorRole::surfaceContainerHigh));
    for (int neighbour : {_page - 1, _page, _page + 1}) {
        // At a width of 400, with page 2 shown and dragged by -100, page 2 starts at -100 and page
        // 3 at 300. Page 1 would start at -500, so it is skipped before anything is rendered for
        // it.
        const int x = (neighbour - _page) * width() + _dragOffset;
        if (x <= -width() || x >= width())
            continue;
        const QImage image = rendered(neighbour);
        if (image.isNull())
            continue;
        const QSizeF shown = image.deviceIndependentSize();
        painter.drawImage(QPointF(x + (width() - shown.width()) / 2, (height() - shown.height()) / 2), image);
    }
}

void PdfPagesView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The images were scaled for the old size, and a lookup by page number alone would keep
    // returning them.
    _cache.clear();
}

void PdfPagesView::keyPressEvent(QKeyEvent *event)
{
    // Steps past either end need no check here because setPage() clamps them. Other keys go to the
    // base class so that they can still reach the parent widget.
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_PageUp:
        setPage(_page - 1);
        return;
    case Qt::Key_Right:
    case Qt::Key_PageDown:
    case Qt::Key_Space:
        setPage(_page + 1);
        return;
    case Qt::Key_Home:
        setPage(0);
        return;
    case Qt::Key_End:
        setPage(pageCount() - 1);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void PdfPagesView::wheelEvent(QWheelEvent *event)
{
    const QPoint delta = event->angleDelta();
    // The stronger axis counts, so sideways scrolling turns pages too. Small deltas add up: -70
    // and -70 reach -140, which moves one page forward and starts again from 0, dropping the extra
    // 20.
    _wheel += qAbs(delta.x()) > qAbs(delta.y()) ? delta.x() : delta.y();
    // One notch (120) moves one page.
    if (_wheel <= -120) {
        _wheel = 0;
        setPage(_page + 1);
    } else if (_wheel >= 120) {
        _wheel = 0;
        setPage(_page - 1);
    }
    event->accept();
}

void PdfPagesView::mousePressEvent(QMouseEvent *event)
{
    // A set _pressX marks a drag in progress; move and release do nothing without it.
    _pressX = qRound(event->position().x());
}

void PdfPagesView::mouseMoveEvent(QMouseEvent *event)
{
    if (!_pressX)
        return;
    _dragOffset = qRound(event->position().x()) - *_pressX;
    update();
}

void PdfPagesView::mouseReleaseEvent(QMouseEvent *)
{
    if (!_pressX)
        return;
    // Copied because setPage() resets the offset. At a width of 400 an offset of -100 moves to the
    // next page, while -99 springs back.
    const int offset = _dragOffset;
    _pressX.reset();
    // Snap: a drag of a quarter of the width moves to the neighbour, a shorter one springs back.
    if (offset <= -width() / 4)
        setPage(_page + 1);
    else if (offset >= width() / 4)
        setPage(_page - 1);
    else
        setPage(_page);
}

PdfViewerScreen::PdfViewerScreen(ViewerArgs args, QWidget *parent) : ViewerPage(std::move(args), Canvas::themed, parent)
{
    setObjectName(QStringLiteral("pdf-viewer"));
    // The document starts opening with the page; the loading indicator shows meanwhile.
    if (std::optional<QString> failure = viewerFileFailure(path())) {
        _error = *failure;
        return;
    }
    _document = new QPdfDocument(this);
    // Loading from a path finishes before load() returns, so the error and the page count can be
    // read at once.
    const QPdfDocument::Error error = _document->load(path());
    if (error != QPdfDocument::Error::None)
        _error = errorName(error);
    else
        _pageCount = _document->pageCount();
}

QString PdfViewerScreen::pageCountText(int pages)
{
    return QStringLiteral("%1 页").arg(pages);
}

PdfViewerScreen::~PdfViewerScreen()
{
    // _document is null when the file check failed. Otherwise the file is released here, before
    // the child document itself is destroyed with the base class.
    if (_document)
        _document->close();
}

QString PdfViewerScreen::footerText() const
{
    // The footer exists just for an opened document without an app bar, and its single label holds
    // the count.
    auto *label = _footer ? _footer->findChild<QLabel *>() : nullptr;
    return label ? plainTextOf(label) : QString();
}

void PdfViewerScreen::start()
{
    const bool zh = chinese();
    // These two reasons have a standard view; other reasons, such as the names from errorName(),
    // are shown as text on the panel below.
    if (_error == ViewerFailure::gone || _error == ViewerFailure::tooLarge) {
        setContent(standardFailureView(_error, zh));
        return;
    }
    if (!_error.isEmpty()) {
        auto *box = new QWidget;
        box->setObjectName(QStringLiteral("pdf-error"));
        auto *column = new QVBoxLayout(box);
        column->addStretch(1);
        column->addWidget(new IconView(QStringLiteral("picture_as_pdf"), 48, ColorRole::onSurfaceVariant), 0, Qt::AlignHCenter);
        QLabel *title = plainLabel(QStringLiteral("PDF 打不开")); // Chinese in both languages
        title->setAlignment(Qt::AlignCenter);
        applyTextStyle(title, TextStyle::bodyLarge);
        KitTheme::bindColor(title, ColorRole::onSurface);
        column->addWidget(title);
        QLabel *reason = plainLabel(_error);
        reason->setObjectName(QStringLiteral("pdf-error-text"));
        reason->setAlignment(Qt::AlignCenter);
        reason->setWordWrap(true);
        applyTextStyle(reason, TextStyle::bodySmall);
        KitTheme::bindColor(reason, ColorRole::onSurfaceVariant);
        column->addWidget(reason);
        column->addStretch(1);
        setContent(box);
        return;
    }
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _view = new PdfPagesView(_document, box);
    column->addWidget(_view, 1);
    // A document that opened with 0 pages gets neither strip nor footer.
    if (_pageCount >= 1) {
        if (appBar()) {
            appBar()->setStrip(pageCountText(_pageCount));
        } else {
            _footer = new QWidget(box);
            _footer->setObjectName(QStringLiteral("pdf-count-footer"));
            auto *row = new QHBoxLayout(_footer);
            row->setContentsMargins(12, 4, 12, 4);
            QLabel *count = plainLabel(pageCountText(_pageCount), _footer);
            applyTextStyle(count, TextStyle::bodySmall);
            KitTheme::bindColor(count, ColorRole::onSurfaceVariant);
            row->addWidget(count, 1, Qt::AlignCenter);
            column->addWidget(_footer);
        }
    }
    setContent(box);
    // With the focus here, the arrow keys work without a click first.
    _view->setFocus();
}
