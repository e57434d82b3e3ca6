#pragma once

#include "features/mail_detail/mail_body_renderer.h"
#include "features/mail_detail/mail_layout_trial.h"

#include <QElapsedTimer>
#include <QImage>
#include <QSize>
#include <QPointer>
#include <QSet>
#include <QTextBlock>
#include <QTextBrowser>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AppExtensionRegistry;

class MailBodyCutter;
class ExternalResourceBanner;
class TextLayoutPacer;
class MailImageCache;
class ThemeData;

// The canvas under a mail body: transparent over an opaque page, an opaque neutral colour
// (white, or #1C1B1F in the dark) over a theme pack's translucent page.
QColor mailCanvasColor(const ThemeData &theme);

// The body of a received mail. Our renderer prepares the HTML once per body (on a worker for
// long ones) and writes the only HTML this browser parses. Its document is a GatedTextDocument
// that asks loadResource and nothing else, which serves nothing but our resource map (deny by
// default: no base class, no search paths, no files): remote images that
// the policy lets through from the image cache, checked data images, and the mail's own cid:
// parts. Blocked images show as painted tiles; the remote-content banner sits above the text.
class HtmlBodyView : public QTextBrowser {
    Q_OBJECT
public:
    using CidLoader = std::function<std::optional<QByteArray>(const QString &contentId)>;
    using UrlOpener = std::function<bool(const QUrl &)>;

    // A body laid out to more blocks than this (lines of a long text, each a block of its own)
    // shows its start and a line that says so: Qt's view breaks down past 2^24 pixels of height
    // (a million short lines held the window seconds for each piece appended after that).
    static constexpr int kMaxShownBlocks = 100000;

    // A long body's first rendering, made on the worker with its preparation (source file only).
    struct FirstRender;

    explicit HtmlBodyView(QWidget *parent = nullptr);
    ~HtmlBodyView() override;

    // Starts preparing and rendering a long body on the worker before a view asks for it (a
    // mail clicked in a list, while its detail is still being built), with the theme and
    // language of `context` and the given allow-list and registry. The next view given the same
    // HTML and base takes that work over, finished or still running; the result is a function
    // of the HTML and base alone, and its rendering is used only where the view's settings
    // still match. One body is held at a time: a newer one replaces it.
    static void prefetch(const QWidget *context, const QString &html, const QString &baseUrl,
                         const QStringList &allowedHosts, const AppExtensionRegistry *registry);

    // The mail's HTML as received and the instance's storage base. A change of either prepares
    // afresh and forgets the reader's choices of the previous body.
    void setContent(const QString &html, const QString &baseUrl);
    // The text of a mail without an HTML part, shown as plainTextBodyHtml(text) would be: the
    // same as setContent with that HTML, without its parse (a long text is written and laid
    // out a piece at a time).
    void setPlainTextContent(const QString &text, const QString &baseUrl);
    // Forgets the body (a page kept for another mail): the document is emptied, work still
    // under way for it is dropped when it ends, and the next setContent prepares afresh, even
    // the same HTML, with none of the reader's choices carried over (the counts of preparations
    // below start again).
    void clearContent();
    void setAllowedHosts(const QStringList &patterns);
    void setQuietTrackingPixels(bool quiet);
    void setExtensionRegistry(const AppExtensionRegistry *registry);
    void setImageCache(MailImageCache *cache);
    void setCidLoader(CidLoader loader) { _cidLoader = std::move(loader); }
    void setUrlOpener(UrlOpener opener) { _urlOpener = std::move(opener); }
    void setOnImageTap(std::function<void(const QString &url)> onImageTap) { _onImageTap = std::move(onImageTap); }
    // Adds a domain to the allow-list (the banner's "Always show"); none: not offered.
    void setOnAllowDomain(std::function<void(const QString &domain)> onAllowDomain);
    // Grow to the document's height instead of scrolling (inside a scrolling page).
    void setFitToContent(bool fit);

    // Reader's choices, as the banner and taps make them.
    void enableResource(const QString &url);
    void blockResource(const QString &url);
    void enableAll();
    void blockAll();

    ExternalResourceBanner *banner() const { return _banner; }
    const ExternalResourceScan &scan() const;
    const RenderedMailBody &renderedBody() const { return _rendered; }
    bool isPreparing() const { return _preparing; }
    // The whole body is in the document in the current colours and laid out: a long body is laid
    // out piece by piece from the top, a change of theme recolours it a piece at a time, and after
    // a change of width it is laid out again in steps.
    bool isComplete() const;
    // How many preparations ran on a worker thread.
    int workerPreparations() const { return _workerPreparations; }
    // How many pieces of a long body were cut so far: as many as were laid out.
    qsizetype piecesCut() const { return _piecesCut; }
    // How many preparations were taken over from prefetch().
    int prefetchedPreparations() const { return _prefetchedPreparations; }
    // What the first layout of a body prepared on the worker may cost one turn of the window's
    // event loop (tried there first: MailLayoutTrial); a body over it is shown in the plain-text
    // form of a body over the size limits. For the next preparation.
    void setLayoutBudget(std::chrono::nanoseconds budget) { _layoutBudget = budget; }
    // Whether the body shown was given a plainer form because its layout would cost more than
    // that: 0 not, 1 the plain-text form, 2 only the start of that.
    int failedSafe() const { return _failedSafe; }
    // How the view lays a body out, for the trial of its first layout on the worker.
    MailLayoutTrial::Setup layoutTrialSetup() const;
    int revision() const { return _revision; }
    // Activates a link target as a click on it would (tests, keyboard).
    void activateLink(const QUrl &url);
    // The tooltip of a blocked image under a point of the viewport: its label, its host and its
    // address, one per line (the label left out when blank); empty elsewhere.
    QString toolTipAt(const QPoint &viewportPoint) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The selected text as the mail wrote it (without the added break opportunities), as Copy
    // puts it on the clipboard.
    QString selectedTextAsWritten() const;

signals:
    void prepared();
    void rendered();
    // A refused link, with the text shown to the reader.
    void linkRefused(const QString &message);

protected:
    QVariant loadResource(int type, const QUrl &name) override;
    // A selection copied without the break opportunities the renderer added to long words.
    QMimeData *createMimeDataFromSelection() const override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    // Gives the notices among `blocks` (their text in the muted colour shown) `muted`.
    void recolourNotices(const QList<QTextBlock> &blocks, const QColor &muted);
    // Gives the notice ending a body cut short the current muted colour.
    void recolourEndNotice();

private:
    void startPreparation();
    // `cutter`: a cut of `html` made ahead (on the worker), with `firstPiece` the piece already
    // taken from it, if any; none: cut here.
    // `start`: `firstPiece` was cut from the body's start written alone, and so are the pieces
    // that fill the window; the further ones come from its whole rendering once that is written
    // (adoptWhole).
    void showHtml(const QString &html, std::unique_ptr<MailBodyCutter> cutter = {},
                  std::optional<QString> firstPiece = {}, std::shared_ptr<FirstRender> start = {});
    // After the first piece: further pieces until the window is filled, the rest appended later.
    void showFurtherPieces(bool barHeld);
    // The whole rendering of a body whose first piece came from its start (none: left to this
    // thread): its further pieces follow that piece, or its own first piece replaces it.
    void adoptWhole(std::shared_ptr<FirstRender> whole);
    void stopAwaitingWhole();
    QVariant answerResource(int type, const QUrl &name);
    void adoptPrepared(std::shared_ptr<PreparedMailBody> prepared, std::shared_ptr<FirstRender> first = {},
                       int failedSafe = 0);

    MailBodyRenderOptions renderOptions() const;
    void rebuild();
    // A new theme or language: what the document shows in theme colours follows it in place.
    void restyle();
    // Appends the rest of a long body once its start was painted (or soon, when the view does
    // not paint), so the first frame never waits for more pieces.
    void startAppending(int generation);
    void appendPieces();
    void appendNextPiece();
    void appendPiece(QString piece, bool ownBlock);
    // How far down the first frame shows the body: to the window's bottom (as a page's part,
    // from where it starts in the window) or the view's own height.
    int shownHeight() const;
    void recolourStep();
    // A plain-text body in a new theme: the text is the palette's colour, the notices above it
    // are recoloured in place (a new language writes them afresh).
    void restylePlainText();
    QColor bodyTextColor() const;
    void scheduleRefresh();
    void placeBanner();
    void refreshBanner();
    void updateFittedHeight();
    // A view that scrolls itself, scrolled down when its width changes: the character at its top
    // is remembered and the scroll range kept while the layout's steps run, and the view is
    // scrolled back to that character once the steps reach it.
    void holdReadingPlace();
    void returnToReadingPlace();
    void releaseScrollRange();
    std::unique_ptr<ExternalResourcePolicy> buildPolicy() const;
    QImage placeholderImage(const MailBodyResource &resource) const;
    void decodeInlineImage(const QString &key, const QByteArray &bytes, QSize decodedSize);
    void showDecodedImage(const QString &key, const QByteArray &bytes, QImage image);
    // The size of the tile standing for an image: its own where the mail gives it (no wider
    // than the view, at least 24 high), else 220 by 64.
    QSize tileSizeOf(const MailBodyResource &resource) const;
    // A data image decoded (and fitted at the view's width) on the worker, or here.
    QImage fittedDataImage(const QString &key, const MailBodyResource &resource);
    // What stands for a remote image while it loads: its loading tile with the share that
    // arrived, or an empty place of a pixel-sized image's size.
    QVariant loadingImage(const MailBodyResource &resource) const;
    void scheduleProgressPaint();
    void paintProgressTiles();
    void dropProgressTiles();
    void onLinkClicked(const QUrl &url);

    QString _html;  // or the text, of a plain-text body
    QString _baseUrl;
    bool _haveContent = false;
    bool _plainContent = false;  // setPlainTextContent
    QStringList _allowedHosts;
    bool _quietTrackingPixels = true;
    const AppExtensionRegistry *_registry = nullptr;
    QPointer<MailImageCache> _imageCache;
    std::unique_ptr<MailImageCache> _ownCache;
    CidLoader _cidLoader;
    UrlOpener _urlOpener;
    std::function<void(const QString &)> _onImageTap;
    std::function<void(const QString &)> _onAllowDomain;
    bool _fitToContent = false;

    std::shared_ptr<PreparedMailBody> _prepared;
    std::shared_ptr<FirstRender> _firstRender;  // the worker's rendering, for the next build
    QSet<QString> _enabled;
    QSet<QString> _blocked;
    bool _blockAll = false;
    int _revision = 0;
    int _generation = 0;
    int _showGeneration = 0;
    int _appendingFor = 0;  // the showing whose remaining pieces are being appended
    bool _preparing = false;
    int _workerPreparations = 0;
    int _prefetchedPreparations = 0;
    std::chrono::nanoseconds _layoutBudget = MailLayoutTrial::kDefaultBudget;
    int _failedSafe = 0;
    bool _refreshPending = false;
    bool _progressPending = false;
    QSet<QString> _progressTiles;  // resource keys whose loading tile was replaced in the document
    std::unique_ptr<ExternalResourcePolicy> _policy;
    RenderedMailBody _rendered;  // of a plain-text body: the notices above the text
    QHash<QString, QImage> _decoded;
    QHash<int, QHash<QString, QImage>> _fittedImages;  // data images fitted on the worker, by width
    QSet<QString> _decoding;  // inline pictures being decoded on the pool
    QHash<QString, QImage> _tiles;  // blocked-image tiles drawn, by size, language and host
    QHash<QString, QVariant> _answered;  // the document's answers since the HTML was last set
    std::unique_ptr<MailBodyCutter> _cutter;  // of a long body: cuts what is still to be appended
    bool _awaitingWhole = false;  // the first piece shown came from the start written alone
    int _wholeToken = 0;          // which showing the whole rendering awaited is for
    QString _startShown;          // the pieces shown from it
    bool _barHeldForWhole = false;  // the vertical scroll bar is on until the further pieces come
    bool _refreshOnWhole = false;   // the body is to be shown again once the whole is written
    QColor _piecesLinkColor;                  // the link colour the pieces are cut with
    qsizetype _piecesCut = 0;
    QColor _shownLinkColor;              // the link colour the document's links have
    QColor _shownMutedColor;             // the colour the document's notices have
    bool _shownChinese = false;          // the language its notices are written in
    bool _renderStale = false;           // _rendered.html has the colours of an earlier theme
    bool _endNotice = false;             // the body was cut short: its last block says so
    QColor _endNoticeColor;              // in this colour
    int _recolourAt = -1;                // where the recolouring of links continues; -1: none
    QSet<QRgb> _recolourFrom;            // the link colours being replaced
    ExternalResourceBanner *_banner;
    TextLayoutPacer *_layoutPacer;
    bool _paintWaits = false;         // a part of the viewport waits for the layout's steps
    bool _horizontalBarHeld = false;  // its horizontal scroll bar is off until they end
    int _placeAt = -1;                // the character the reader had at the top; -1: none held
    int _placeOffset = 0;             // the top of its line in the viewport then
    int _heldScrollMax = -1;          // the vertical scroll range kept meanwhile; -1: none
    bool _verticalBarHeld = false;    // the vertical scroll bar is on until the steps end
    bool _movingToPlace = false;      // the view scrolls itself back to the place
    QElapsedTimer _resizeClock;       // since the width of a fitted view changed, until it is fitted
    qreal _fittedWidth = -1;          // the text width the view was last fitted at
    qreal _fittedDocumentHeight = 0;  // and the document height
};
