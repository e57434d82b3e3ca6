#pragma once

#include "features/attachment/viewers/ui/viewer_page.h"

#include <QHash>
#include <QImage>
#include <QPointer>

#include <optional>

class QPdfDocument;

// The pages of a PDF side by side, one at a time: arrows, the wheel and a horizontal drag move
// to the neighbour page and snap to it. Pages are rendered at the view's size when shown.
class PdfPagesView : public QWidget {
    Q_OBJECT
public:
    explicit PdfPagesView(QPdfDocument *document, QWidget *parent = nullptr);

    int page() const { return _page; }
    int pageCount() const;
    // Moves to `page` (clamped).
    void setPage(int page);

signals:
    void pageChanged(int page);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QImage rendered(int page);

    QPointer<QPdfDocument> _document;
    int _page = 0;
    int _wheel = 0;
    std::optional<int> _pressX;
    int _dragOffset = 0;
    QHash<int, QImage> _cache;
};

// A downloaded PDF through the platform's PDF renderer. The document starts opening when the
// page is created; the page count shows under the title (or, embedded, in a footer) once it is
// at least 1. A document that cannot open shows "PDF 打不开" with the reason.
class PdfViewerScreen : public ViewerPage {
    Q_OBJECT
public:
    explicit PdfViewerScreen(ViewerArgs args, QWidget *parent = nullptr);
    ~PdfViewerScreen() override;

    // "12 页": the page count as the strip and the footer show it, in Chinese in both languages.
    static QString pageCountText(int pages);

    int pageCount() const { return _pageCount; }
    // The reason the document did not open ("gone", "tooLarge" or the renderer's error).
    const QString &errorText() const { return _error; }
    PdfPagesView *pagesView() const { return _view; }
    // The footer's count text when embedded; empty without a footer.
    QString footerText() const;

protected:
    void start() override;

private:
    QPdfDocument *_document = nullptr;
    int _pageCount = 0;
    QString _error;
    PdfPagesView *_view = nullptr;
    QWidget *_footer = nullptr;
};
