#include "features/mail_detail/ui/html_body_view.h"

#include "core/util/process_memory.h"
#include "core/text/gated_text_document.h"
#include "extension/app_extension_registry.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/message_bar.h"
#include "features/mail_detail/mail_body_layout.h"
#include "features/mail_detail/inline_image_plan.h"
#include "features/mail_detail/mail_image_cache.h"
#include "features/mail_detail/mail_layout_bounds.h"
#include "features/mail_detail/mail_layout_trial.h"
#include "features/mail_detail/ui/blocked_image_tile.h"
#include "features/mail_detail/ui/external_resource_banner.h"
#include "features/mail_detail/ui/text_layout_pacer.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"

#include "platform/async/task.h"
#include "platform/async/work_pool.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImageReader>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QLayout>

#include <algorithm>
#include <cmath>
#include <memory>
#include <QCoro/QCoroFuture>
#include <QDesktopServices>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QtConcurrent>

namespace {
// The first pieces of a long body are short: what the first frame shows is laid out to the
// height on screen and no further. The later ones are laid out a few at a time between the
// window's events.
constexpr qsizetype kFirstPieceChars = 1200;
constexpr qsizetype kPieceChars = 12000;
// A long body's first pieces are cut from a start of this many characters written ahead of the
// rest: more than the pieces that fill a window hold, so their cuts find their places well
// inside it.
constexpr qsizetype kStartChars = 16 * kFirstPieceChars;
// A view that does not paint (hidden) appends the rest after this long.
constexpr int kAppendUnpaintedMs = 50;
// What a change of width lays out at once in a view as tall as its body; the rest in steps.
constexpr int kFittedLayoutMs = 40;

// How a key scrolls a page it is pressed in, as a read-only text view scrolls itself: none for
// a key that does not scroll.
std::optional<QAbstractSlider::SliderAction> pageScrollAction(QKeyEvent *event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (event == QKeySequence::MoveToNextPage)
        return QAbstractSlider::SliderPageStepAdd;
    if (event == QKeySequence::MoveToPreviousPage)
        return QAbstractSlider::SliderPageStepSub;
    if (event == QKeySequence::MoveToStartOfDocument)
        return QAbstractSlider::SliderToMinimum;
    if (event == QKeySequence::MoveToEndOfDocument)
        return QAbstractSlider::SliderToMaximum;
    if (event->key() == Qt::Key_Space && (modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier))
        return modifiers == Qt::ShiftModifier ? QAbstractSlider::SliderPageStepSub : QAbstractSlider::SliderPageStepAdd;
    if (modifiers == Qt::NoModifier) {
        switch (event->key()) {
        case Qt::Key_Home:
            return QAbstractSlider::SliderToMinimum;
        case Qt::Key_End:
            return QAbstractSlider::SliderToMaximum;
        case Qt::Key_Down:
            return QAbstractSlider::SliderSingleStepAdd;
        case Qt::Key_Up:
            return QAbstractSlider::SliderSingleStepSub;
        default:
            break;
        }
    }
    return std::nullopt;
}

// A link's style as the renderer writes it.
QString linkStyleOf(const QColor &color)
{
    return QStringLiteral("color:%1;text-decoration:none").arg(color.name(QColor::HexRgb));
}

QColor linkColorOf(const ThemeData &theme)
{
    const auto &tokens = theme.mailBodyTokens();
    QColor color = tokens && tokens->link ? *tokens->link : QColor(0x0E, 0x70, 0xDF);
    color.setAlpha(255);
    return color;
}

} // namespace

QColor mailCanvasColor(const ThemeData &theme)
{
    // Over a theme pack's translucent page the mail keeps its own opaque, neutral canvas, so a
    // backdrop never shows through the text.
    if (theme.components().pageOpacity >= 1)
        return Qt::transparent;
    return QColor::fromRgba(theme.brightness() == Brightness::dark ? 0xFF1C1B1F : 0xFFFFFFFF);
}

// A long body is rendered and cut on the worker too, right after its preparation, for the
// view's inputs as they were when the preparation started; the first build uses that when they
// still hold, so the UI thread only lays the first piece out. Its first piece is cut from the
// start of the body written alone, handed over at once, and the whole body is written while
// the view lays that piece out (`rest`).
struct HtmlBodyView::FirstRender {
    MailBodyRenderOptions options;
    QStringList allowedHosts;
    bool autoLoad = false;
    bool withExtensions = false;
    RenderedMailBody rendered;
    std::unique_ptr<MailBodyCutter> cutter;
    QString firstPiece;  // taken from `cutter` already
    // `rendered` is the body's start written alone (renderMailBodyStart), and `rest` the whole
    // rendering and its cut for the same inputs, with its own first piece taken; that is null
    // when writing it asked the extensions (left to the UI thread).
    bool startOnly = false;
    QFuture<std::shared_ptr<FirstRender>> rest;
    // How the view lays the body out, for the trial of its first layout on the worker (none: not
    // tried), and the data images decoded there.
    std::optional<MailLayoutTrial::Setup> trial;
    MailLayoutTrial::DecodedImages images;
    // The HTML as received, for the plain-text form of a body over the budget.
    QString html;
    // `rest`'s whole rendering would hold the window longer than the budget: the plainer form
    // to show instead, its first rendering, and how plain (WorkerResult::failedSafe).
    std::shared_ptr<PreparedMailBody> plainer;
    std::shared_ptr<FirstRender> plainerFirst;
    int failedSafe = 0;

    std::shared_ptr<FirstRender> sameInputsOnly() const
    {
        auto copy = std::make_shared<FirstRender>();
        copy->options = options;
        copy->allowedHosts = allowedHosts;
        copy->autoLoad = autoLoad;
        copy->withExtensions = withExtensions;
        copy->trial = trial;
        copy->html = html;
        return copy;
    }

    bool sameInputs(const MailBodyRenderOptions &now, const QStringList &hosts, bool load, bool extensions) const
    {
        return options.linkColor == now.linkColor && options.mutedColor == now.mutedColor
               && options.chinese == now.chinese && allowedHosts == hosts && autoLoad == load
               && withExtensions == extensions;
    }
};

namespace {
// A plain-text body is written a piece at a time as the view lays it out: its rendering is the
// notices above the text, the cutter writes the text.
std::unique_ptr<MailBodyCutter> plainTextPieces(const PreparedMailBody &prepared, const MailBodyRenderOptions &options,
                                                RenderedMailBody &rendered)
{
    PlainTextBody body = plainTextBodyOf(prepared, options);
    rendered = {};
    rendered.html = body.notices;
    return std::make_unique<MailBodyCutter>(
        MailBodyCutter::ofPlainText(body.notices, body.text, kFirstPieceChars, kPieceChars));
}

struct WorkerResult {
    std::shared_ptr<PreparedMailBody> prepared;
    std::shared_ptr<HtmlBodyView::FirstRender> first;
    // Its first layout was tried and would hold the window longer than the budget.
    bool overBudget = false;
    // How many times the body was given a plainer form for that (0 to 2).
    int failedSafe = 0;
};

// Writes a body with `write` (the whole of it or its start) under the policy of a fresh body
// for `first`'s inputs: nothing enabled or blocked by the reader yet. The extensions are asked
// about addresses on the UI thread only: false when the writing needed them.
template <typename Write>
bool writeFresh(const PreparedMailBody &prepared, const HtmlBodyView::FirstRender &first, Write write)
{
    const QSet<QString> none;
    ExternalResourcePolicy::Options options;
    options.allowedHosts = first.allowedHosts;
    options.autoLoad = first.autoLoad;
    options.enabled = &none;
    options.blocked = &none;
    bool askedExtensions = false;
    if (first.withExtensions) {
        options.rewriteUrl = [&askedExtensions](const QString &) -> std::optional<QString> {
            askedExtensions = true;
            return std::nullopt;
        };
    }
    const ExternalResourcePolicy policy(prepared.baseUrl, options);
    write(policy);
    return !askedExtensions;
}

// The whole body written for `first`'s inputs, its tables' columns read and its first piece
// cut (the others are cut as the view lays them out); false when that is left to the UI thread.
bool renderWhole(const PreparedMailBody &prepared, HtmlBodyView::FirstRender &first)
{
    if (!writeFresh(prepared, first, [&](const ExternalResourcePolicy &policy) {
            first.rendered = renderMailBody(prepared, policy, first.options);
        }))
        return false;
    first.cutter = std::make_unique<MailBodyCutter>(first.rendered.html, kFirstPieceChars, kPieceChars);
    first.firstPiece = first.cutter->next();
    return true;
}

// Lays the first screen of `rendered` (the body's rendering, or its start) out on this thread as
// the view would (see MailLayoutTrial) when `first` asks for a trial: false when that would
// hold the window longer than the budget. The data images decoded for it go to the view.
bool withinLayoutBudget(const PreparedMailBody &prepared, HtmlBodyView::FirstRender &first,
                        const RenderedMailBody &rendered)
{
    if (!first.trial)
        return true;
    first.images = MailLayoutTrial::decodeImages(rendered, {first.trial->width, first.trial->scrolledWidth});
    MailBodyCutter pieces =
        prepared.form == PreparedMailBody::Form::PlainText
            ? MailBodyCutter::ofPlainText(rendered.html, plainTextBodyOf(prepared, first.options).text, kFirstPieceChars,
                                          kPieceChars)
            : MailBodyCutter(rendered.html, kFirstPieceChars, kPieceChars);
    return MailLayoutTrial::run(*first.trial, prepared.bodyStyle, rendered, pieces, first.images).withinBudget;
}

WorkerResult renderPlainer(WorkerResult overBudget, const std::shared_ptr<HtmlBodyView::FirstRender> &first);

// Runs on the worker: the first rendering of a prepared body for `first`'s inputs, its first
// layout tried when `first` asks for that (overBudget: nothing for the view, another form is
// to be tried).
WorkerResult renderFirst(PreparedMailBody prepared, std::shared_ptr<HtmlBodyView::FirstRender> first)
{
    WorkerResult result{std::make_shared<PreparedMailBody>(std::move(prepared)), nullptr};
    if (result.prepared->form == PreparedMailBody::Form::Empty)
        return result;
    if (result.prepared->form == PreparedMailBody::Form::PlainText) {
        first->cutter = plainTextPieces(*result.prepared, first->options, first->rendered);
        first->firstPiece = first->cutter->next();
        if (!withinLayoutBudget(*result.prepared, *first, first->rendered)) {
            result.overBudget = true;
            return result;
        }
        result.first = first;
        return result;
    }
    // The first pieces are cut from the body's start written alone; the whole body, which the
    // further pieces come from, is written while the view lays them out. A start with no place
    // to cut in it (a first piece that runs past it) waits for the whole body.
    MailBodyStart start;
    if (!writeFresh(*result.prepared, *first, [&](const ExternalResourcePolicy &policy) {
            start = renderMailBodyStart(*result.prepared, policy, first->options, kStartChars);
        })) {
        // The extensions are asked about its addresses on the UI thread, which renders it; the
        // start is tried as written without them (what they rewrite loads otherwise, in a tile
        // of the same size).
        if (first->trial) {
            std::shared_ptr<HtmlBodyView::FirstRender> unasked = first->sameInputsOnly();
            unasked->withExtensions = false;
            writeFresh(*result.prepared, *unasked, [&](const ExternalResourcePolicy &policy) {
                start = renderMailBodyStart(*result.prepared, policy, first->options, kStartChars);
            });
            result.overBudget = !withinLayoutBudget(*result.prepared, *unasked, start.rendered);
        }
        return result;
    }
    first->rendered = std::move(start.rendered);
    first->cutter = std::make_unique<MailBodyCutter>(first->rendered.html, kFirstPieceChars, kPieceChars);
    first->firstPiece = first->cutter->next();
    if (!start.whole && first->cutter->atEnd()) {
        // No place to cut in the start: the whole body is written now and shown at once.
        if (!renderWhole(*result.prepared, *first)) {
            if (first->trial) {
                std::shared_ptr<HtmlBodyView::FirstRender> unasked = first->sameInputsOnly();
                unasked->withExtensions = false;
                writeFresh(*result.prepared, *unasked, [&](const ExternalResourcePolicy &policy) {
                    unasked->rendered = renderMailBody(*result.prepared, policy, first->options);
                });
                result.overBudget = !withinLayoutBudget(*result.prepared, *unasked, unasked->rendered);
            }
            return result;
        }
    }
    if (!withinLayoutBudget(*result.prepared, *first, first->rendered)) {
        result.overBudget = true;
        return result;
    }
    if (!start.whole && !first->cutter->atEnd()) {
        // The further pieces come from the whole rendering, its first screen tried in turn
        // (the start may hold less of a table than the whole does): over the budget, it brings
        // the plainer form to show instead.
        first->startOnly = true;
        std::shared_ptr<HtmlBodyView::FirstRender> whole = first->sameInputsOnly();
        first->rest = QtConcurrent::run(workPool(), [prepared = result.prepared, whole] {
            const bool written = renderWhole(*prepared, *whole);
            bool within = true;
            if (written) {
                within = withinLayoutBudget(*prepared, *whole, whole->rendered);
            } else if (whole->trial) {
                std::shared_ptr<HtmlBodyView::FirstRender> unasked = whole->sameInputsOnly();
                unasked->withExtensions = false;
                writeFresh(*prepared, *unasked, [&](const ExternalResourcePolicy &policy) {
                    unasked->rendered = renderMailBody(*prepared, policy, unasked->options);
                });
                within = withinLayoutBudget(*prepared, *unasked, unasked->rendered);
            }
            if (within)
                return written ? whole : nullptr;
            WorkerResult plainer = renderPlainer(WorkerResult{prepared, nullptr, true, 0}, whole);
            auto instead = std::make_shared<HtmlBodyView::FirstRender>();
            instead->plainer = std::move(plainer.prepared);
            instead->plainerFirst = std::move(plainer.first);
            instead->failedSafe = plainer.failedSafe;
            return instead;
        });
    }
    result.first = first;
    return result;
}

// Runs on the worker: the first rendering of a prepared body, its first layout tried. A body
// whose layout would hold the window longer than the budget is shown in the plain-text form of
// a body over the size limits (`simplified` gives that of an HTML body), and when even that
// would, with only the start of its text (failSafeMailBody).
WorkerResult renderWithinBudget(PreparedMailBody prepared, std::shared_ptr<HtmlBodyView::FirstRender> first)
{
    WorkerResult result = renderFirst(std::move(prepared), first);
    if (!result.overBudget)
        return result;
    return renderPlainer(std::move(result), first);
}

// The plainer forms of a body whose first layout was over the budget (`overBudget`'s), tried
// in turn.
WorkerResult renderPlainer(WorkerResult overBudget, const std::shared_ptr<HtmlBodyView::FirstRender> &first)
{
    WorkerResult &result = overBudget;
    const bool wasHtml = result.prepared->form == PreparedMailBody::Form::Html;
    PreparedMailBody plain = wasHtml ? prepareTooLargeMailBody(first->html, result.prepared->baseUrl)
                                     : failSafeMailBody(*result.prepared);
    const bool last = plain.shownChars <= kFailSafeShownChars;
    std::shared_ptr<HtmlBodyView::FirstRender> retry = first->sameInputsOnly();
    if (last)
        retry->trial.reset();
    WorkerResult simpler = renderFirst(std::move(plain), retry);
    simpler.failedSafe = 1;
    if (!simpler.overBudget)
        return simpler;
    std::shared_ptr<HtmlBodyView::FirstRender> lastTry = first->sameInputsOnly();
    lastTry->trial.reset();
    WorkerResult plainest = renderFirst(failSafeMailBody(std::move(*simpler.prepared)), lastTry);
    plainest.failedSafe = 2;
    return plainest;
}

// Runs on the worker: the preparation, then the first rendering for `first`'s inputs.
WorkerResult prepareAndRender(const QString &html, const QString &baseUrl, std::shared_ptr<HtmlBodyView::FirstRender> first)
{
    first->html = html;
    return renderWithinBudget(prepareMailBody(html, baseUrl), std::move(first));
}

template <typename Result>
QCoro::Task<void> awaitWorker(QPointer<HtmlBodyView> view, QFuture<Result> future,
                              std::type_identity_t<std::function<void(Result)>> done)
{
    auto waiting = qCoro(future).waitForFinished();
    Result result = co_await waiting;
    if (view)
        done(std::move(result));
}

// The body prefetch() started, until a view takes it or a newer one replaces it.
struct HeldPrefetch {
    QString html;
    QString baseUrl;
    QFuture<WorkerResult> future;
};

std::optional<HeldPrefetch> &heldPrefetch()
{
    static std::optional<HeldPrefetch> held;
    return held;
}

MailBodyRenderOptions renderOptionsFor(const QWidget *context)
{
    const ThemeData &theme = KitTheme::theme();
    MailBodyRenderOptions options;
    options.linkColor = linkColorOf(theme);
    options.mutedColor = theme.color(ColorRole::onSurfaceVariant);
    options.chinese = localizationsOf(context).isChinese();
    return options;
}
} // namespace

void HtmlBodyView::prefetch(const QWidget *context, const QString &html, const QString &baseUrl,
                            const QStringList &allowedHosts, const AppExtensionRegistry *registry)
{
    // A short body is prepared where it is shown, in less time than a hand-over would take.
    if (html.size() <= kAsyncPrepareChars)
        return;
    std::optional<HeldPrefetch> &held = heldPrefetch();
    if (held && held->baseUrl == baseUrl && held->html == html)
        return;
    auto first = std::make_shared<FirstRender>();
    first->options = renderOptionsFor(context);
    first->allowedHosts = allowedHosts;
    first->autoLoad = registry && registry->autoLoadExternalResources();
    first->withExtensions = registry != nullptr;
    // Laid out as a view in the window would lay it out: a view given its mail before it is
    // placed is taken as wide and tall as its window.
    MailLayoutTrial::Setup trial;
    const QWidget *window = context ? context->window() : nullptr;
    if (window) {
        trial.font = window->font();
        trial.width = std::max(1, window->width());
        trial.shownHeight = std::max(1, window->height());
    }
    trial.narrowestWidth = MailLayoutTrial::narrowestWidthFor(trial.width);
    trial.textOption.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    first->trial = trial;
    configureProcessAllocatorFor(html.size());
    held = HeldPrefetch{html, baseUrl, QtConcurrent::run(workPool(), [html, baseUrl, first] { return prepareAndRender(html, baseUrl, first); })};
}

HtmlBodyView::HtmlBodyView(QWidget *parent) : QTextBrowser(parent), _banner(new ExternalResourceBanner(this))
{
    setObjectName(QStringLiteral("html-body-view"));
    // The gate: the document asks loadResource below for every resource and nothing else (not
    // QTextDocument's own loader, which reads files); links are handled here, never followed by
    // the browser.
    auto *gated = new GatedTextDocument(this);
    gated->setAnswer([this](int type, const QUrl &name) { return answerResource(type, name); });
    setDocument(gated);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setSearchPaths({});
    setFrameShape(QFrame::NoFrame);
    setUndoRedoEnabled(false);
    document()->setDocumentMargin(0);
    // Qt lays out what is not shown yet in steps of up to 200,000 characters: a long mail held
    // the window seconds per step after every resize. Paced here, a few milliseconds a turn;
    // a body cut short says so in its last block once all of it is laid out (recolouring it
    // before would lay everything out at once).
    _layoutPacer = new TextLayoutPacer(document(), this);
    connect(_layoutPacer, &TextLayoutPacer::stepped, this, [this] {
        returnToReadingPlace();
        if (_paintWaits)
            viewport()->update();
    });
    connect(_layoutPacer, &TextLayoutPacer::finished, this, [this] {
        if (_horizontalBarHeld) {
            _horizontalBarHeld = false;
            setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        }
        returnToReadingPlace();
        releaseScrollRange();
        updateFittedHeight();
        recolourEndNotice();
        if (_paintWaits)
            viewport()->update();
    });
    // While the steps run, Qt sets the scroll range from what is laid out so far: kept at least
    // as long as it was, so the reader's scroll position stays where it was meanwhile.
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int minimum, int maximum) {
        if (_heldScrollMax > maximum)
            verticalScrollBar()->setRange(minimum, _heldScrollMax);
    });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        // The reader scrolled on their own: that is the place now.
        if (!_movingToPlace)
            _placeAt = -1;
    });
    _urlOpener = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    connect(this, &QTextBrowser::anchorClicked, this, &HtmlBodyView::onLinkClicked);
    connect(_banner, &ExternalResourceBanner::enableRequested, this, &HtmlBodyView::enableResource);
    connect(_banner, &ExternalResourceBanner::blockRequested, this, &HtmlBodyView::blockResource);
    connect(_banner, &ExternalResourceBanner::enableAllRequested, this, &HtmlBodyView::enableAll);
    connect(_banner, &ExternalResourceBanner::blockAllRequested, this, &HtmlBodyView::blockAll);
    connect(_banner, &ExternalResourceBanner::rebuilt, this, [this] { placeBanner(); });
    connect(_banner, &ExternalResourceBanner::allowDomainRequested, this, [this](const QString &domain) {
        if (_onAllowDomain)
            _onAllowDomain(domain);
    });
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { updateFittedHeight(); });
    KitTheme::watch(this, [this](const ThemeData &theme) {
        setStyleSheet(QStringLiteral("QTextBrowser{border:none;background:%1;}").arg(cssColor(mailCanvasColor(theme))));
        restyle();
    });
}

HtmlBodyView::~HtmlBodyView() = default;

void HtmlBodyView::setContent(const QString &html, const QString &baseUrl)
{
    if (_haveContent && !_plainContent && html == _html && baseUrl == _baseUrl)
        return;
    _haveContent = true;
    _plainContent = false;
    _html = html;
    _baseUrl = baseUrl;
    startPreparation();
}

void HtmlBodyView::setPlainTextContent(const QString &text, const QString &baseUrl)
{
    if (_haveContent && _plainContent && text == _html && baseUrl == _baseUrl)
        return;
    _haveContent = true;
    _plainContent = true;
    _html = text;
    _baseUrl = baseUrl;
    startPreparation();
}

void HtmlBodyView::clearContent()
{
    _haveContent = false;
    _plainContent = false;
    _html.clear();
    _baseUrl.clear();
    ++_generation;
    ++_showGeneration;
    _cutter.reset();
    stopAwaitingWhole();
    _piecesCut = 0;
    _recolourAt = -1;
    _preparing = false;
    _workerPreparations = 0;
    _prefetchedPreparations = 0;
    _failedSafe = 0;
    _prepared.reset();
    _firstRender.reset();
    _policy.reset();
    _rendered = {};
    _enabled.clear();
    _blocked.clear();
    _blockAll = false;
    _decoded.clear();
    _decoding.clear();
    _tiles.clear();
    dropProgressTiles();
    releaseScrollRange();
    _answered.clear();
    document()->clear();
    _banner->setVisible(false);
    placeBanner();
}

void HtmlBodyView::setAllowedHosts(const QStringList &patterns)
{
    if (patterns == _allowedHosts)
        return;
    _allowedHosts = patterns;
    if (_prepared) {
        ++_revision;
        rebuild();
    }
}

void HtmlBodyView::setQuietTrackingPixels(bool quiet)
{
    if (quiet == _quietTrackingPixels)
        return;
    _quietTrackingPixels = quiet;
    if (_prepared)
        rebuild();
}

void HtmlBodyView::setExtensionRegistry(const AppExtensionRegistry *registry)
{
    _registry = registry;
    if (_prepared)
        rebuild();
}

void HtmlBodyView::setImageCache(MailImageCache *cache)
{
    if (_imageCache)
        disconnect(_imageCache, nullptr, this, nullptr);
    _imageCache = cache;
    if (cache) {
        connect(cache, &MailImageCache::progressed, this, [this](const QString &url) {
            for (const MailBodyResource &resource : std::as_const(_rendered.resources)) {
                if (resource.kind == MailBodyResource::Kind::Remote && resource.url == url) {
                    scheduleProgressPaint();
                    return;
                }
            }
        });
        connect(cache, &MailImageCache::finished, this, [this](const QString &url, bool ok) {
            for (const MailBodyResource &resource : std::as_const(_rendered.resources)) {
                if (resource.kind == MailBodyResource::Kind::Remote && resource.url == url) {
                    dropProgressTiles();
                    scheduleRefresh();
                    // A failed load is no longer "shown": the banner counts it apart.
                    if (!ok)
                        refreshBanner();
                    return;
                }
            }
        });
    }
}

void HtmlBodyView::setOnAllowDomain(std::function<void(const QString &)> onAllowDomain)
{
    _onAllowDomain = std::move(onAllowDomain);
    // Only the banner offers it: the body stays as it is.
    if (_prepared)
        refreshBanner();
}

void HtmlBodyView::setFitToContent(bool fit)
{
    _fitToContent = fit;
    setVerticalScrollBarPolicy(fit ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    setSizePolicy(QSizePolicy::Expanding, fit ? QSizePolicy::Fixed : QSizePolicy::Expanding);
    updateFittedHeight();
}

bool HtmlBodyView::isComplete() const
{
    return !_preparing && _prepared && !_cutter && !_awaitingWhole && _recolourAt < 0 && !_layoutPacer->pacing();
}

const ExternalResourceScan &HtmlBodyView::scan() const
{
    static const ExternalResourceScan empty;
    return _prepared ? _prepared->scan : empty;
}

void HtmlBodyView::startPreparation()
{
    const int generation = ++_generation;
    ++_showGeneration;
    _cutter.reset();
    stopAwaitingWhole();
    _recolourAt = -1;
    // A plain text is ready without a parse: its pieces are written as they are laid out. One
    // past the size shown formatted takes the too-large form on the worker, which reads its text
    // only as far as that form shows it.
    // A long one is prepared on the worker too, where its first layout is tried before the
    // window lays it out (a text of one grapheme cluster, or of words that never wrap, costs
    // seconds).
    if (_plainContent && _html.size() <= kAsyncPrepareChars) {
        if (std::optional<PreparedMailBody> prepared = preparePlainTextMailBody(_html, _baseUrl)) {
            adoptPrepared(std::make_shared<PreparedMailBody>(std::move(*prepared)));
            return;
        }
    }
    const QString html = _html;
    const bool fromText = _plainContent;
    // A short body is prepared here as long as its parse builds no more than an ordinary body of
    // its length, so the frame never waits for more than that; one that asks for more (formatting
    // elements rebuilt at every paragraph) has a cost not known from its length and goes to the
    // worker, which stops it at the element cap.
    if (!fromText && html.size() <= kAsyncPrepareChars) {
        if (std::optional<PreparedMailBody> prepared =
                prepareMailBodyWithin(html, _baseUrl, ordinaryParseBudget(html))) {
            adoptPrepared(std::make_shared<PreparedMailBody>(std::move(*prepared)));
            return;
        }
    }
    _preparing = true;
    QPointer<HtmlBodyView> self(this);
    const auto done = [self, generation](WorkerResult result) {
        if (self && generation == self->_generation)
            self->adoptPrepared(std::move(result.prepared), std::move(result.first), result.failedSafe);
    };
    // The same body prefetched: its work is taken over, finished or still running.
    std::optional<HeldPrefetch> &held = heldPrefetch();
    if (!fromText && held && held->baseUrl == _baseUrl && held->html == html) {
        QFuture<WorkerResult> future = std::exchange(held, std::nullopt)->future;
        ++_prefetchedPreparations;
        if (future.isFinished()) {
            // Finished already, most often while the page around the view is being built (the
            // view is given its mail before the page's layout has placed it): taken over on the
            // next turn of the event loop, after the layout the page has pending and before its
            // paint, so that the start of the body is laid out once, at the width it shows at and
            // as far down as the window shows from where the body starts in it. Taken over here,
            // the first build measured that place before the header above it was laid out and
            // laid a further piece out for nothing.
            QMetaObject::invokeMethod(
                this, [done, future]() mutable { done(future.result()); }, Qt::QueuedConnection);
            return;
        }
        startDetached(awaitWorker(self, std::move(future), done));
        return;
    }
    ++_workerPreparations;
    auto first = std::make_shared<FirstRender>();
    first->options = renderOptions();
    first->allowedHosts = _allowedHosts;
    first->autoLoad = _registry && _registry->autoLoadExternalResources();
    first->withExtensions = _registry != nullptr;
    first->trial = layoutTrialSetup();
    const QString baseUrl = _baseUrl;
    configureProcessAllocatorFor(html.size());
    startDetached(awaitWorker(self,
                              QtConcurrent::run(workPool(), [html, fromText, baseUrl, first] {
                                  if (!fromText)
                                      return prepareAndRender(html, baseUrl, first);
                                  std::optional<PreparedMailBody> prepared = preparePlainTextMailBody(html, baseUrl);
                                  return renderWithinBudget(
                                      prepared ? std::move(*prepared) : prepareTooLargePlainTextMailBody(html, baseUrl),
                                      first);
                              }),
                              done));
}

MailLayoutTrial::Setup HtmlBodyView::layoutTrialSetup() const
{
    MailLayoutTrial::Setup setup;
    setup.font = font();
    setup.textOption = document()->defaultTextOption();
    // A view not placed yet (its page still being built) is taken as wide and tall as its window.
    const bool placed = isVisible() && viewport()->width() > 0;
    setup.width = std::max(1, placed ? viewport()->width() : window()->width());
    // A long body's first piece brings the vertical scroll bar of a view that scrolls itself.
    if (!_fitToContent && !verticalScrollBar()->isVisible())
        setup.scrolledWidth = std::max(1, setup.width - verticalScrollBar()->sizeHint().width());
    setup.narrowestWidth = MailLayoutTrial::narrowestWidthFor(setup.width);
    setup.shownHeight = std::max(1, placed ? shownHeight() : window()->height());
    setup.budget = _layoutBudget;
    return setup;
}

void HtmlBodyView::adoptPrepared(std::shared_ptr<PreparedMailBody> prepared, std::shared_ptr<FirstRender> first,
                                 int failedSafe)
{
    _preparing = false;
    _failedSafe = failedSafe;
    _prepared = std::move(prepared);
    _firstRender = std::move(first);
    _enabled.clear();
    _blocked.clear();
    _blockAll = false;
    _decoded.clear();
    _fittedImages.clear();
    // The data images the worker decoded for the trial of its layout: not decoded here again.
    if (_firstRender) {
        _decoded = _firstRender->images.decoded;
        _fittedImages = _firstRender->images.fitted;
    }
    _decoding.clear();
    _tiles.clear();
    ++_revision;
    emit this->prepared();
    rebuild();
}

std::unique_ptr<ExternalResourcePolicy> HtmlBodyView::buildPolicy() const
{
    ExternalResourcePolicy::Options options;
    options.allowedHosts = _allowedHosts;
    options.autoLoad = _registry && _registry->autoLoadExternalResources();
    options.blockAll = _blockAll;
    options.enabled = &_enabled;
    options.blocked = &_blocked;
    if (_registry) {
        const AppExtensionRegistry *registry = _registry;
        options.rewriteUrl = [registry](const QString &url) { return registry->rewriteExternalResourceUrl(url); };
    }
    return std::make_unique<ExternalResourcePolicy>(_baseUrl, options);
}

MailBodyRenderOptions HtmlBodyView::renderOptions() const
{
    return renderOptionsFor(this);
}

void HtmlBodyView::rebuild()
{
    // The worker's rendering serves the first build of a body only.
    const std::shared_ptr<FirstRender> first = std::exchange(_firstRender, nullptr);
    if (!_prepared)
        return;
    const ThemeData &theme = KitTheme::theme();
    _policy = buildPolicy();

    // The text style: the mail's own body style where it gives one.
    setUpMailBodyDocument(*document(), _prepared->bodyStyle, font());
    QPalette palette = this->palette();
    palette.setColor(QPalette::Text, bodyTextColor());
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);

    const MailBodyRenderOptions options = renderOptions();
    const bool fresh = _enabled.isEmpty() && _blocked.isEmpty() && !_blockAll;
    std::unique_ptr<MailBodyCutter> cutter;
    std::optional<QString> firstPiece;
    std::shared_ptr<FirstRender> start;  // the first piece of a start written alone
    if (first && fresh
        && first->sameInputs(options, _allowedHosts, _policy->autoLoad(), _registry != nullptr)) {
        std::shared_ptr<FirstRender> whole = first;
        // The whole rendering done already (the page took long to build): used right away.
        if (first->startOnly && first->rest.isFinished())
            whole = first->rest.result();
        // The whole rendering would hold the window longer than the budget: its plainer form.
        if (whole && whole->plainer) {
            adoptPrepared(whole->plainer, whole->plainerFirst, whole->failedSafe);
            return;
        }
        if (whole && whole->startOnly) {
            _rendered = std::move(whole->rendered);
            firstPiece = std::move(whole->firstPiece);
            start = whole;
        } else if (whole) {
            _rendered = std::move(whole->rendered);
            cutter = std::move(whole->cutter);
            firstPiece = std::move(whole->firstPiece);
        } else {
            _rendered = renderMailBody(*_prepared, *_policy, options);
        }
    } else if (_prepared->form == PreparedMailBody::Form::PlainText) {
        cutter = plainTextPieces(*_prepared, options, _rendered);
    } else {
        _rendered = renderMailBody(*_prepared, *_policy, options);
    }
    _shownLinkColor = options.linkColor;
    _shownMutedColor = options.mutedColor;
    _shownChinese = options.chinese;
    _renderStale = false;
    _recolourAt = -1;
    QString html = _rendered.html;
    if (_prepared->form == PreparedMailBody::Form::Empty) {
        html = QStringLiteral("<p style=\"color:%1;font-size:12px\">（这封邮件没有正文）</p>")
                   .arg(theme.color(ColorRole::onSurfaceVariant).name());
    }
    const int scroll = verticalScrollBar()->value();
    showHtml(html, std::move(cutter), std::move(firstPiece), std::move(start));
    verticalScrollBar()->setValue(scroll);

    refreshBanner();
    emit rendered();
}

QColor HtmlBodyView::bodyTextColor() const
{
    return _prepared && _prepared->bodyStyle.color ? *_prepared->bodyStyle.color
                                                   : KitTheme::theme().color(ColorRole::onSurface);
}

void HtmlBodyView::restyle()
{
    if (!_prepared)
        return;
    // A body without markup of its own is one note: written afresh. A plain text is laid out
    // once: its colours change in place.
    if (_prepared->form == PreparedMailBody::Form::Empty) {
        rebuild();
        return;
    }
    if (_prepared->form == PreparedMailBody::Form::PlainText) {
        restylePlainText();
        return;
    }
    // The text colour is the palette's, drawn at paint time: no layout.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Text, bodyTextColor());
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
    // The tiles drawn for images are painted in theme colours and words: the same sizes drawn
    // anew, so the layout stands.
    _tiles.clear();
    bool repaint = false;
    for (auto it = _answered.begin(); it != _answered.end(); ++it) {
        const auto found = _rendered.resources.constFind(it.key());
        if (found == _rendered.resources.constEnd())
            continue;
        const bool drawn = found->kind == MailBodyResource::Kind::Tile || found->kind == MailBodyResource::Kind::Broken
                           || (found->kind == MailBodyResource::Kind::Remote && _imageCache
                               && _imageCache->state(found->url) != MailImageCache::State::Loaded);
        if (!drawn)
            continue;
        const QVariant fresh = loadResource(QTextDocument::ImageResource, QUrl(it.key()));
        if (!fresh.isValid())
            continue;
        *it = fresh;
        document()->addResource(QTextDocument::ImageResource, QUrl(it.key()), fresh);
        repaint = true;
    }
    if (repaint)
        viewport()->update();
    recolourEndNotice();
    const QColor link = linkColorOf(KitTheme::theme());
    const bool chinese = localizationsOf(this).isChinese();
    if (link == _shownLinkColor && chinese == _shownChinese)
        return;
    // The text kept for showing the body again has the old colours: written anew when needed.
    _renderStale = true;
    _shownChinese = chinese;
    if (link == _shownLinkColor)
        return;
    // Links carry their colour in their format: changed in place, a piece of the document at a
    // time, so only that piece is laid out again while the window goes on. The pieces still to
    // come get the new colour as they are cut.
    if (_recolourAt < 0)
        _recolourFrom.clear();
    _recolourFrom.insert(_shownLinkColor.rgb());
    _recolourFrom.remove(link.rgb());
    _shownLinkColor = link;
    const bool running = _recolourAt >= 0;
    _recolourAt = 0;
    if (!running)
        QTimer::singleShot(0, this, [this] { recolourStep(); });
}

void HtmlBodyView::restylePlainText()
{
    const MailBodyRenderOptions options = renderOptions();
    if (options.chinese != _shownChinese) {
        rebuild();
        return;
    }
    QPalette palette = this->palette();
    palette.setColor(QPalette::Text, bodyTextColor());
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
    if (options.mutedColor == _shownMutedColor)
        return;
    // The notices are the first blocks (and the last one of a text cut short); the text has no
    // colour of its own.
    QList<QTextBlock> notices;
    for (QTextBlock block = document()->begin(); block.isValid() && notices.size() < 3; block = block.next())
        notices.append(block);
    recolourNotices(notices, options.mutedColor);
    recolourEndNotice();
    _renderStale = true;
}

void HtmlBodyView::recolourEndNotice()
{
    // A body cut short ends in a notice of the page's muted colour. A change at the document's
    // end lays out everything before it: while the body is laid out again in steps, it waits
    // for the last one.
    const QColor muted = renderOptions().mutedColor;
    if (!_endNotice || _endNoticeColor == muted || _layoutPacer->pacing())
        return;
    QTextCursor notice(document()->lastBlock());
    notice.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    QTextCharFormat colour;
    colour.setForeground(muted);
    notice.mergeCharFormat(colour);
    _endNoticeColor = muted;
}

void HtmlBodyView::recolourNotices(const QList<QTextBlock> &blocks, const QColor &muted)
{
    QTextCursor cursor(document());
    QTextCharFormat colour;
    colour.setForeground(muted);
    cursor.beginEditBlock();
    for (const QTextBlock &block : blocks) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.charFormat().foreground().color() != _shownMutedColor)
                continue;
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            cursor.mergeCharFormat(colour);
        }
    }
    cursor.endEditBlock();
    _shownMutedColor = muted;
}

QString HtmlBodyView::selectedTextAsWritten() const
{
    if (!textCursor().hasSelection())
        return {};
    const std::unique_ptr<QMimeData> copied(createMimeDataFromSelection());
    return copied ? copied->text() : QString();
}

QMimeData *HtmlBodyView::createMimeDataFromSelection() const
{
    const QTextCursor selected = textCursor();
    if (!selected.hasSelection())
        return QTextBrowser::createMimeDataFromSelection();
    // The first block may start inside a run: the run is counted from its block's start (a
    // copy that starts in a list item starts with an empty block of its own: the run goes on
    // in the first block with text).
    const QTextBlock first = document()->findBlock(selected.selectionStart());
    const int offset = selected.selectionStart() - first.position();
    int before = offset < first.length() - 1 ? MailLayoutBounds::runAtEnd(QStringView(first.text()).first(offset)) : 0;
    // A selection from the end of a cut block starts in the run that goes on in the next one.
    bool startsAtCut = offset == first.length() - 1 && MailLayoutBounds::continuesInNextBlock(first.text());
    // A long line of a plain-text body goes on in marked blocks: the ends of the blocks before
    // them, where the selection holds them (as places in the copy).
    std::vector<int> lineCuts;
    for (QTextBlock block = first.next(); block.isValid() && block.position() <= selected.selectionEnd();
         block = block.next()) {
        if (block.userState() == MailLayoutBounds::kContinuedLineState)
            lineCuts.push_back(block.position() - 1 - selected.selectionStart());
    }
    if (!startsAtCut && lineCuts.empty() && !selected.selectedText().contains(QChar(MailLayoutBounds::kInsertedBreak)))
        return QTextBrowser::createMimeDataFromSelection();
    QTextDocument copy;
    QTextCursor(&copy).insertFragment(selected.selection());
    // The breaks added, and the block ends where a long run was cut into blocks (it goes on in
    // the next one), taken out from the last.
    std::vector<int> added;
    for (QTextBlock block = copy.begin(); block.isValid(); block = block.next()) {
        const QString text = block.text();
        const int run = text.isEmpty() ? before : std::exchange(before, 0);
        for (const qsizetype at : MailLayoutBounds::insertedBreaks(text, run))
            added.push_back(block.position() + int(at));
        const bool cutHere = std::exchange(startsAtCut, false) && text.isEmpty();
        const int end = block.position() + block.length() - 1;
        const bool lineCut = std::binary_search(lineCuts.cbegin(), lineCuts.cend(), end);
        if (block.next().isValid() && (cutHere || lineCut || MailLayoutBounds::continuesInNextBlock(text, run)))
            added.push_back(end);
    }
    QTextCursor edit(&copy);
    for (auto it = added.crbegin(); it != added.crend(); ++it) {
        edit.setPosition(*it);
        edit.deleteChar();
    }
    auto *mime = new QMimeData;
    mime->setText(copy.toPlainText());
    mime->setHtml(copy.toHtml());
    return mime;
}

void HtmlBodyView::recolourStep()
{
    if (_recolourAt < 0)
        return;
    QTextDocument *doc = document();
    QElapsedTimer spent;
    spent.start();
    QTextCursor cursor(doc);
    QTextCharFormat colour;
    colour.setForeground(_shownLinkColor);
    QTextBlock block = doc->findBlock(_recolourAt);
    // Whole top-level pieces at a time (a change inside a table lays the whole table out again).
    while (block.isValid()) {
        QTextFrame *frame = doc->rootFrame();
        for (QTextFrame *child : frame->childFrames()) {
            if (child->firstPosition() <= block.position() && block.position() <= child->lastPosition()) {
                frame = child;
                break;
            }
        }
        const int end = frame == doc->rootFrame() ? block.position() + block.length() : frame->lastPosition() + 1;
        cursor.beginEditBlock();
        for (; block.isValid() && block.position() < end; block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                const QTextCharFormat format = fragment.charFormat();
                if (!format.isAnchor() || !_recolourFrom.contains(format.foreground().color().rgb()))
                    continue;
                cursor.setPosition(fragment.position());
                cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
                cursor.mergeCharFormat(colour);
            }
        }
        cursor.endEditBlock();
        if (spent.elapsed() >= 20)
            break;
    }
    if (!block.isValid()) {
        _recolourAt = -1;
        emit rendered();
        return;
    }
    _recolourAt = block.position();
    QTimer::singleShot(0, this, [this] { recolourStep(); });
}

void HtmlBodyView::refreshBanner()
{
    if (!_prepared || !_policy)
        return;
    QPointer<MailImageCache> cache = _imageCache;
    const ExternalResourcePolicy *policy = _policy.get();
    const bool chinese = localizationsOf(this).isChinese();
    ExternalLoadFailure failureOf = [cache, policy, chinese](const QString &url) -> QString {
        if (!cache)
            return {};
        const std::optional<MailImageCache::Failure> failure = cache->failure(policy->loadUrl(url));
        return failure ? MailImageCache::failureText(*failure, chinese) : QString();
    };
    _banner->setContent(_prepared->scan.resources, *_policy, _quietTrackingPixels, bool(_onAllowDomain), failureOf);
    if (_prepared->form == PreparedMailBody::Form::Empty || _prepared->scan.isEmpty())
        _banner->setVisible(false);
    placeBanner();
}

void HtmlBodyView::scheduleRefresh()
{
    if (_refreshPending)
        return;
    _refreshPending = true;
    QTimer::singleShot(0, this, [this] {
        _refreshPending = false;
        // Only the start is written yet: shown again once the whole body is.
        if (_awaitingWhole) {
            _refreshOnWhole = true;
            return;
        }
        if (_renderStale) {
            rebuild();
            return;
        }
        const int scroll = verticalScrollBar()->value();
        showHtml(_rendered.html);  // resources are asked again and now come from the cache
        verticalScrollBar()->setValue(scroll);
        emit rendered();
    });
}

void HtmlBodyView::scheduleProgressPaint()
{
    if (_progressPending)
        return;
    _progressPending = true;
    QTimer::singleShot(0, this, [this] {
        _progressPending = false;
        paintProgressTiles();
    });
}

void HtmlBodyView::paintProgressTiles()
{
    if (!_imageCache)
        return;
    // The tiles keep their size, so the layout stands: the new tiles replace the document's
    // copies and the viewport repaints.
    bool changed = false;
    for (auto it = _rendered.resources.cbegin(); it != _rendered.resources.cend(); ++it) {
        const MailBodyResource &resource = it.value();
        if (resource.kind != MailBodyResource::Kind::Remote || !_answered.contains(it.key())
            || _imageCache->state(resource.url) != MailImageCache::State::Loading)
            continue;
        const QVariant tile = loadingImage(resource);
        if (tile.userType() != QMetaType::QImage)
            continue;
        document()->addResource(QTextDocument::ImageResource, QUrl(it.key()), tile);
        _progressTiles.insert(it.key());
        changed = true;
    }
    if (changed)
        viewport()->update();
}

void HtmlBodyView::dropProgressTiles()
{
    // The document's own answers come back once the HTML is set again.
    for (const QString &key : std::as_const(_progressTiles))
        document()->addResource(QTextDocument::ImageResource, QUrl(key), QVariant());
    _progressTiles.clear();
}

QSize HtmlBodyView::tileSizeOf(const MailBodyResource &resource) const
{
    return MailLayoutTrial::imageTileSize(resource, viewport()->width());
}

QImage HtmlBodyView::fittedDataImage(const QString &key, const MailBodyResource &resource)
{
    if (const auto atWidth = _fittedImages.constFind(viewport()->width()); atWidth != _fittedImages.constEnd()) {
        if (const auto found = atWidth->constFind(key); found != atWidth->constEnd())
            return *found;
    }
    auto decoded = _decoded.find(key);
    if (decoded == _decoded.end()) {
        // A large picture is decoded and scaled on the pool, at the size it is shown: it stands
        // as a transparent image of that size until then, so the layout stands.
        const InlineImagePlan plan = planInlineImage(resource.bytes, resource.width, resource.height,
                                                      qMax(64, viewport()->width() - 8), devicePixelRatioF());
        if (plan.offThread) {
            if (!_decoding.contains(key))
                decodeInlineImage(key, resource.bytes, plan.decodedSize);
            QImage standIn(plan.shownSize, QImage::Format_ARGB32_Premultiplied);
            standIn.fill(Qt::transparent);
            return standIn;
        }
        decoded = _decoded.insert(key, QImage::fromData(resource.bytes));
    }
    return decoded->isNull() ? QImage() : MailLayoutTrial::fittedImage(resource, *decoded, viewport()->width());
}

QVariant HtmlBodyView::loadingImage(const MailBodyResource &resource) const
{
    // A pixel-sized image keeps its place, empty, while it loads.
    if ((resource.width > 0 && resource.width < 24) || (resource.height > 0 && resource.height < 24)) {
        QImage waiting(QSize(resource.width > 0 ? resource.width : 1, resource.height > 0 ? resource.height : 1),
                       QImage::Format_ARGB32_Premultiplied);
        waiting.fill(Qt::transparent);
        return waiting;
    }
    const std::optional<qreal> fraction = _imageCache ? _imageCache->progress(resource.url) : std::nullopt;
    // Without a known length the arc turns a little with each part that arrives.
    const qint64 received = _imageCache ? _imageCache->receivedBytes(resource.url) : 0;
    const qreal phase = std::fmod(qreal(received) / 16384.0, 1.0);
    return BlockedImageTile::renderLoading(tileSizeOf(resource), resource.host, fraction, phase, KitTheme::theme(),
                                           localizationsOf(this).isChinese());
}

void HtmlBodyView::placeBanner()
{
    if (!_banner->isVisible()) {
        setViewportMargins(0, 0, 0, 0);
        updateFittedHeight();
        return;
    }
    const int width = qMax(0, this->width());
    QLayout *layout = _banner->layout();
    const int height = layout && layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                              : _banner->sizeHint().height();
    _banner->setGeometry(0, 0, width, height);
    setViewportMargins(0, height + 12, 0, 0);
    _banner->raise();
    updateFittedHeight();
}

void HtmlBodyView::updateFittedHeight()
{
    if (!_fitToContent)
        return;
    // Setting the width lays the whole document out again, even the same width: what does not
    // fit in a moment is laid out in steps, the view as tall as what is laid out and no shorter
    // than it was until the last (the page does not jump while it grows).
    bool laidOut = !_layoutPacer->pacing();
    if (document()->textWidth() != viewport()->width()) {
        _layoutPacer->restart();
        document()->setTextWidth(viewport()->width());
    }
    if (_fittedWidth != document()->textWidth()) {
        _fittedWidth = document()->textWidth();
        // What Qt laid out itself on the new width (its first step) counts against the moment.
        const int budget = _resizeClock.isValid() ? std::max(0, kFittedLayoutMs - int(_resizeClock.elapsed()))
                                                  : kFittedLayoutMs;
        laidOut = _layoutPacer->layOut(budget);
    }
    _resizeClock.invalidate();
    _fittedDocumentHeight = laidOut ? document()->size().height()
                                    : std::max(_fittedDocumentHeight, _layoutPacer->laidOutSize().height());
    const int documentHeight = int(std::ceil(_fittedDocumentHeight));
    // Whatever of the view is not its viewport: the frame, the padding the theme gives text
    // fields, and the banner's room above. A view a few pixels short scrolls its first line
    // under its top edge.
    const int chrome = height() - viewport()->height();
    setFixedHeight(documentHeight + chrome);
}

QSize HtmlBodyView::sizeHint() const
{
    if (!_fitToContent)
        return QTextBrowser::sizeHint();
    return {QTextBrowser::sizeHint().width(), height()};
}

QSize HtmlBodyView::minimumSizeHint() const
{
    return _fitToContent ? QSize(100, height()) : QTextBrowser::minimumSizeHint();
}

void HtmlBodyView::resizeEvent(QResizeEvent *event)
{
    const bool widthChanged = event->size().width() != event->oldSize().width();
    // Scrolled down: Qt's text edit would lay out everything down to the scroll position here
    // (a reader at the end of a long document: seconds). It lays out the first screen instead,
    // and the reader's place comes back when the steps reach it.
    const bool keepPlace = !_fitToContent && widthChanged && verticalScrollBar()->value() > 0;
    if (keepPlace)
        holdReadingPlace();
    // Before the new width: what reacts to it (the scroll bars, the fitted height) reads what
    // is laid out so far instead of laying everything out.
    if (widthChanged) {
        _layoutPacer->restart();
        // Until the last step Qt reports the widest table as wide as at the old width: no
        // scroll bar for that in between.
        if (horizontalScrollBarPolicy() == Qt::ScrollBarAsNeeded) {
            _horizontalBarHeld = true;
            setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        }
    }
    if (_fitToContent && widthChanged) {
        // A view as tall as its document: Qt's text edit would lay the whole document out here,
        // to the bottom of the viewport. The new width is set and paced instead.
        QAbstractScrollArea::resizeEvent(event);
        _resizeClock.start();
        document()->setTextWidth(viewport()->width());
    } else if (keepPlace) {
        QScrollBar *bar = verticalScrollBar();
        const int value = bar->value();
        {
            const QSignalBlocker quiet(bar);
            bar->setValue(0);
        }
        QTextBrowser::resizeEvent(event);
        {
            const QSignalBlocker quiet(bar);
            bar->setRange(0, std::max(bar->maximum(), _heldScrollMax));
            bar->setValue(value);
        }
        viewport()->update();
    } else {
        QTextBrowser::resizeEvent(event);
    }
    // A body growing to its height as its pieces come in keeps its width.
    if (widthChanged)
        fitMailLayoutRows(*document());
    placeBanner();
}

void HtmlBodyView::holdReadingPlace()
{
    QScrollBar *bar = verticalScrollBar();
    // The place is read from the layout at the old width; a place still waited for (resizes in
    // a row) stays the one to return to. A view scrolled past what the steps of an earlier
    // resize reached has no place to read without laying it all out: it keeps its position.
    const bool placeLaidOut =
        !_layoutPacer->pacing() || bar->value() + viewport()->height() < _layoutPacer->laidOutSize().height();
    if (_placeAt < 0 && placeLaidOut) {
        const QTextCursor top = cursorForPosition(QPoint(0, 0));
        _placeAt = top.position();
        _placeOffset = cursorRect(top).top();
    }
    _heldScrollMax = std::max(_heldScrollMax, bar->maximum());
    // Qt's range follows what is laid out: a bar shown as needed would come and go, and the
    // text width with it.
    if (!_verticalBarHeld && verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded) {
        _verticalBarHeld = true;
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    }
}

void HtmlBodyView::returnToReadingPlace()
{
    if (_placeAt < 0 || !_layoutPacer->isLaidOut(_placeAt))
        return;
    QTextCursor place(document());
    place.setPosition(std::min(_placeAt, document()->characterCount() - 1));
    _placeAt = -1;
    QScrollBar *bar = verticalScrollBar();
    const int target = bar->value() + cursorRect(place).top() - _placeOffset;
    _movingToPlace = true;
    if (target > bar->maximum()) {
        // Past the range held so far (the text grew taller at the new width): held to there.
        _heldScrollMax = std::max(_heldScrollMax, target);
        bar->setRange(0, target);
    }
    bar->setValue(target);
    _movingToPlace = false;
}

void HtmlBodyView::releaseScrollRange()
{
    _placeAt = -1;
    if (_heldScrollMax < 0 && !_verticalBarHeld)
        return;
    _heldScrollMax = -1;
    if (_verticalBarHeld) {
        _verticalBarHeld = false;
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }
    // All of it laid out: its true height (rounded as Qt's text edit rounds it), read without
    // further layout. (Other content: Qt sets the range as it lays that out.)
    if (!_layoutPacer->pacing()) {
        QScrollBar *bar = verticalScrollBar();
        bar->setRange(0, std::max(0, qRound(document()->size().height()) - viewport()->height()));
    }
}

void HtmlBodyView::showHtml(const QString &html, std::unique_ptr<MailBodyCutter> cutter,
                            std::optional<QString> firstPiece, std::shared_ptr<FirstRender> start)
{
    dropProgressTiles();
    // Another body (or this one rebuilt): no place to return to.
    releaseScrollRange();
    stopAwaitingWhole();
    _answered.clear();
    // A long body is laid out from the top a piece at a time, the window going on in between:
    // its start shows at once and no step holds the window up for long. Each piece is cut as it
    // is laid out, so the first frame waits for no cut of the whole body. The first piece of a
    // start written alone comes before any cutter.
    if (start) {
        _cutter.reset();
    } else if (cutter) {
        _cutter = std::move(cutter);
    } else if (_prepared && _prepared->form == PreparedMailBody::Form::PlainText) {
        // `html` is the notices: the text comes after them.
        _cutter = std::make_unique<MailBodyCutter>(MailBodyCutter::ofPlainText(
            html, plainTextBodyOf(*_prepared, renderOptions()).text, kFirstPieceChars, kPieceChars));
    } else {
        _cutter = std::make_unique<MailBodyCutter>(html, kFirstPieceChars, kPieceChars);
    }
    _piecesLinkColor = _shownLinkColor;
    const QString first = firstPiece ? std::move(*firstPiece) : _cutter->next();
    _piecesCut = 1;
    _endNotice = false;
    // A view that scrolls itself and is given a long body shows its scroll bar before the first
    // piece: the bar coming when the pieces reach the bottom would narrow the text and lay out
    // again all that was laid out until then.
    const bool holdBar = !_fitToContent && (start || !_cutter->atEnd())
                         && verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded;
    if (holdBar)
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    {
        // The HTML and its image lines in one edit: the document is laid out once, when it ends
        // (a change of a block's format lays the table around it out again, and a layout table
        // holds the whole body).
        QTextCursor edit(document());
        edit.beginEditBlock();
        setHtml(first);
        keepImageLinesTight(*document());
        edit.endEditBlock();
    }
    fitMailLayoutRows(*document());
    keepFirstLineInside(*document());
    if (start) {
        // The start's own pieces fill the window as far as they go, but for its last one, which
        // ends where the start was closed; the further pieces come from the whole body, once it
        // is written.
        _startShown = first;
        MailBodyCutter &pieces = *start->cutter;
        while (!pieces.atEnd() && document()->size().height() < shownHeight()) {
            QString piece = pieces.next();
            if (pieces.atEnd())
                break;
            _startShown += piece;
            appendPiece(std::move(piece), pieces.startsOwnBlock());
        }
        _awaitingWhole = true;
        _barHeldForWhole = holdBar;
        const int token = _wholeToken;
        QPointer<HtmlBodyView> self(this);
        startDetached(awaitWorker(self, start->rest, [self, token](std::shared_ptr<FirstRender> whole) {
            if (self && self->_awaitingWhole && token == self->_wholeToken)
                self->adoptWhole(std::move(whole));
        }));
        return;
    }
    showFurtherPieces(holdBar);
}

int HtmlBodyView::shownHeight() const
{
    // As a page's part, from where it starts in the window to the window's bottom.
    return _fitToContent ? window()->height() - std::max(0, mapTo(window(), QPoint(0, 0)).y())
                         : viewport()->height();
}

void HtmlBodyView::showFurtherPieces(bool barHeld)
{
    // The first frame shows as much as there is room for: further pieces now, until the body
    // reaches the window's bottom or the view's own height.
    const int shown = shownHeight();
    while (!_cutter->atEnd() && document()->size().height() < shown)
        appendNextPiece();
    if (barHeld)
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    if (_cutter->atEnd()) {
        _cutter.reset();
        return;
    }
    const int generation = ++_showGeneration;
    QTimer::singleShot(kAppendUnpaintedMs, this, [this, generation] { startAppending(generation); });
}

void HtmlBodyView::stopAwaitingWhole()
{
    ++_wholeToken;
    _awaitingWhole = false;
    _refreshOnWhole = false;
    _startShown.clear();
    if (std::exchange(_barHeldForWhole, false))
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

void HtmlBodyView::adoptWhole(std::shared_ptr<FirstRender> whole)
{
    const bool barHeld = std::exchange(_barHeldForWhole, false);
    const QString shown = std::exchange(_startShown, QString());
    const bool refresh = std::exchange(_refreshOnWhole, false);
    _awaitingWhole = false;
    // The whole body's first screen would hold the window longer than the budget: the start
    // shown gives way to its plainer form.
    if (whole && whole->plainer) {
        if (barHeld)
            setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        adoptPrepared(whole->plainer, whole->plainerFirst, whole->failedSafe);
        return;
    }
    // Writing the whole body asked the extensions: written here, with what they say.
    if (!whole) {
        if (barHeld)
            setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        const int scroll = verticalScrollBar()->value();
        rebuild();
        verticalScrollBar()->setValue(scroll);
        return;
    }
    _rendered = std::move(whole->rendered);
    // The start written alone most often begins as the whole body does; where the pieces shown
    // differ from the whole body's (see renderMailBodyStart), those are shown instead.
    QString same = std::move(whole->firstPiece);
    for (qsizetype piece = 1; piece < _piecesCut && !whole->cutter->atEnd(); ++piece)
        same += whole->cutter->next();
    if (same != shown) {
        if (barHeld)
            setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        const int scroll = verticalScrollBar()->value();
        // (In the colours of the theme it was written in: written anew when that changed.)
        if (_renderStale)
            rebuild();
        else
            showHtml(_rendered.html);
        verticalScrollBar()->setValue(scroll);
    } else {
        _cutter = std::move(whole->cutter);
        showFurtherPieces(barHeld);
    }
    if (refresh)
        scheduleRefresh();
    emit rendered();
}

void HtmlBodyView::startAppending(int generation)
{
    if (generation != _showGeneration || _appendingFor == generation)
        return;
    _appendingFor = generation;
    QTimer::singleShot(0, this, [this, generation] {
        if (generation == _showGeneration)
            appendPieces();
    });
}

void HtmlBodyView::appendPieces()
{
    if (!_cutter)
        return;
    // A piece appended while the document is laid out again in steps would have everything
    // before it laid out at once: the pieces wait for the steps.
    if (_layoutPacer->pacing()) {
        const int generation = _showGeneration;
        QTimer::singleShot(TextLayoutPacer::kStepMs, this, [this, generation] {
            if (generation == _showGeneration)
                appendPieces();
        });
        return;
    }
    QElapsedTimer spent;
    spent.start();
    while (!_cutter->atEnd()) {
        appendNextPiece();
        if (spent.elapsed() >= 20)
            break;
    }
    if (!_cutter->atEnd()) {
        const int generation = _showGeneration;
        QTimer::singleShot(0, this, [this, generation] {
            if (generation == _showGeneration)
                appendPieces();
        });
        return;
    }
    _cutter.reset();
    emit rendered();
}

void HtmlBodyView::appendNextPiece()
{
    QString piece = _cutter->next();
    appendPiece(std::move(piece), _cutter->startsOwnBlock());
    if (!_cutter->atEnd() && document()->blockCount() > kMaxShownBlocks) {
        appendMailBodyPiece(*document(), onlyStartShownNotice(document()->characterCount() - 1, renderOptions()), true);
        _cutter->finish();
        _endNotice = true;
        _endNoticeColor = renderOptions().mutedColor;
    }
}

void HtmlBodyView::appendPiece(QString piece, bool ownBlock)
{
    ++_piecesCut;
    if (_piecesLinkColor != _shownLinkColor)
        piece.replace(linkStyleOf(_piecesLinkColor), linkStyleOf(_shownLinkColor));
    const int from = document()->characterCount() - 1;
    QTextCursor edit(document());
    edit.beginEditBlock();
    appendMailBodyPiece(*document(), piece, ownBlock);
    keepImageLinesTight(*document(), from);
    edit.endEditBlock();
    fitMailLayoutRows(*document(), from);
}

void HtmlBodyView::changeEvent(QEvent *event)
{
    // The document's font is the body's own (its size from the mail): a restyled window hands
    // the view its font again, which would lay the whole body out anew for nothing.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange) {
        if (_prepared) {
            QFont wanted = font();
            wanted.setPixelSize(int(_prepared->bodyStyle.fontSize.value_or(14)));
            if (wanted == document()->defaultFont()) {
                QFrame::changeEvent(event);
                return;
            }
            QTextBrowser::changeEvent(event);
            setUpMailBodyDocument(*document(), _prepared->bodyStyle, font());
            return;
        }
    }
    QTextBrowser::changeEvent(event);
}

QVariant HtmlBodyView::answerResource(int type, const QUrl &name)
{
    // Layout and painting ask for the same image again and again: one answer per address
    // until the HTML is set again.
    const QString key = name.toString();
    if (const auto found = _answered.constFind(key); found != _answered.constEnd())
        return *found;
    QVariant answer = loadResource(type, name);
    if (answer.isValid())
        _answered.insert(key, answer);
    return answer;
}

void HtmlBodyView::keyPressEvent(QKeyEvent *event)
{
    // A mail body has no history: Alt+arrows are the page's (Alt+Left goes back), not the
    // browser's backward and forward.
    if ((event->modifiers() & Qt::AltModifier)
        && (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right || event->key() == Qt::Key_Up)) {
        event->ignore();
        return;
    }
    // A view as tall as its body does not scroll: the keys that scroll a page scroll the page
    // it is part of (a reader who clicked into the text and pressed Page Down, Space or End).
    if (_fitToContent) {
        if (const std::optional<QAbstractSlider::SliderAction> action = pageScrollAction(event)) {
            for (QWidget *up = parentWidget(); up; up = up->parentWidget()) {
                if (auto *page = qobject_cast<QAbstractScrollArea *>(up)) {
                    page->verticalScrollBar()->triggerAction(*action);
                    event->accept();
                    return;
                }
            }
        }
    }
    QTextBrowser::keyPressEvent(event);
}

QImage HtmlBodyView::placeholderImage(const MailBodyResource &resource) const
{
    const QSize size(resource.width > 0 ? resource.width : 24, resource.height > 0 ? resource.height : 24);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const int icon = qBound(10, qMin(size.width(), size.height()), 24);
    painter.drawPixmap((size.width() - icon) / 2, (size.height() - icon) / 2,
                       Icons::pixmap(QStringLiteral("broken_image"), icon,
                                     KitTheme::theme().color(ColorRole::onSurfaceVariant)));
    return image;
}

QString HtmlBodyView::toolTipAt(const QPoint &viewportPoint) const
{
    QAbstractTextDocumentLayout *layout = document()->documentLayout();
    if (!layout)
        return {};
    const QPointF documentPoint = viewportPoint + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
    const QString name = layout->imageAt(documentPoint);
    const auto found = _rendered.resources.constFind(name);
    if (name.isEmpty() || found == _rendered.resources.constEnd() || found->kind != MailBodyResource::Kind::Tile)
        return {};
    return BlockedImageTile::tooltipText(found->url, found->host, found->label);
}

void HtmlBodyView::paintEvent(QPaintEvent *event)
{
    _paintWaits = false;
    if (!_layoutPacer->pacing()) {
        QTextBrowser::paintEvent(event);
        return;
    }
    // While the body is laid out again in steps, what lies past the part laid out and a window
    // more waits for the steps: drawing it would lay out everything above it at once (a reader
    // at the end of a long newsletter resizing the window: 12 s).
    const int reach = int(_layoutPacer->laidOutSize().height()) - verticalScrollBar()->value() + window()->height();
    const QRect exposed = event->rect();
    if (exposed.bottom() <= reach) {
        QTextBrowser::paintEvent(event);
        return;
    }
    _paintWaits = true;
    if (exposed.top() > reach)
        return;
    QPaintEvent reached(exposed.adjusted(0, 0, 0, reach - exposed.bottom()));
    QTextBrowser::paintEvent(&reached);
}

bool HtmlBodyView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::Paint && _cutter) {
        const bool handled = QTextBrowser::viewportEvent(event);
        startAppending(_showGeneration);
        return handled;
    }
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const QString tip = toolTipAt(help->pos());
        if (!tip.isEmpty()) {
            QToolTip::showText(help->globalPos(), tip, viewport());
            return true;
        }
    }
    return QTextBrowser::viewportEvent(event);
}

void HtmlBodyView::decodeInlineImage(const QString &key, const QByteArray &bytes, QSize decodedSize)
{
    _decoding.insert(key);
    QPointer<HtmlBodyView> self(this);
    startDetached(awaitWorker(self, QtConcurrent::run(workPool(), [bytes, decodedSize] {
                                  return decodeInlineImageAt(bytes, decodedSize);
                              }),
                              [self, key, bytes](QImage image) { self->showDecodedImage(key, bytes, std::move(image)); }));
}

void HtmlBodyView::showDecodedImage(const QString &key, const QByteArray &bytes, QImage image)
{
    // The key may stand for another picture by now (another body shown meanwhile).
    const auto found = _rendered.resources.constFind(key);
    if (found == _rendered.resources.constEnd() || found->kind != MailBodyResource::Kind::Inline || found->bytes != bytes)
        return;
    _decoding.remove(key);
    // Decoded at the screen's pixels: its size in the document's is the stand-in's.
    if (!image.isNull())
        image.setDevicePixelRatio(devicePixelRatioF());
    _decoded.insert(key, image);
    if (!_answered.contains(key))
        return;  // asked again once the HTML is set again
    // The stand-in had the picture's shown size: the picture replaces it, the layout stands.
    const QVariant answer = image.isNull() ? QVariant(placeholderImage(*found)) : QVariant(image);
    _answered.insert(key, answer);
    document()->addResource(QTextDocument::ImageResource, QUrl(key), answer);
    viewport()->update();
}

QVariant HtmlBodyView::loadResource(int type, const QUrl &name)
{
    // Deny by default: only keys of our own map are answered (the document refuses the rest);
    // the base class is never asked.
    if (type != QTextDocument::ImageResource)
        return {};
    const QString key = name.toString();
    const auto found = _rendered.resources.constFind(key);
    if (found == _rendered.resources.constEnd())
        return {};
    const MailBodyResource &resource = *found;
    const int maxWidth = qMax(64, viewport()->width() - 8);
    auto fitted = [&](QImage image) {
        // (A picture decoded on the pool carries the screen's pixel ratio.)
        if (resource.width <= 0 && image.deviceIndependentSize().width() > maxWidth)
            image = image.scaledToWidth(qRound(maxWidth * image.devicePixelRatio()), Qt::SmoothTransformation);
        return image;
    };
    switch (resource.kind) {
    case MailBodyResource::Kind::Inline: {
        const QImage image = fittedDataImage(key, resource);
        return image.isNull() ? QVariant(placeholderImage(resource)) : QVariant(image);
    }
    case MailBodyResource::Kind::Cid: {
        const std::optional<QByteArray> bytes = _cidLoader ? _cidLoader(resource.url) : std::nullopt;
        const QImage image = bytes ? QImage::fromData(*bytes) : QImage();
        return image.isNull() ? QVariant(placeholderImage(resource)) : QVariant(fitted(image));
    }
    case MailBodyResource::Kind::Tile: {
        // Tiles of one size and host look the same: drawn once per theme and language (a body
        // of 20,000 blocked images drew 20,000, again at every theme switch).
        const QSize size = tileSizeOf(resource);
        const bool chinese = localizationsOf(this).isChinese();
        const QString tileKey = QStringLiteral("%1x%2 %3 %4").arg(size.width()).arg(size.height()).arg(chinese).arg(resource.host);
        auto tile = _tiles.constFind(tileKey);
        if (tile == _tiles.constEnd())
            tile = _tiles.insert(tileKey, BlockedImageTile::render(size, resource.host, KitTheme::theme(), chinese));
        return *tile;
    }
    case MailBodyResource::Kind::Remote: {
        if (!_imageCache) {
            _ownCache = std::make_unique<MailImageCache>();
            setImageCache(_ownCache.get());
        }
        switch (_imageCache->state(resource.url)) {
        case MailImageCache::State::Loaded:
            return fitted(_imageCache->image(resource.url));
        case MailImageCache::State::Failed: {
            if ((resource.width > 0 && resource.width < 24) || (resource.height > 0 && resource.height < 24))
                return placeholderImage(resource);  // a pixel-sized image stays pixel-sized
            // The broken-image tile says why, where there is room for words.
            const QSize size = tileSizeOf(resource);
            const bool chinese = localizationsOf(this).isChinese();
            const QString reason = MailImageCache::failureText(
                _imageCache->failure(resource.url).value_or(MailImageCache::Failure{}), chinese);
            return BlockedImageTile::renderFailed(size, reason, KitTheme::theme(), chinese);
        }
        case MailImageCache::State::Unknown:
            _imageCache->request(resource.url);
            // A fetch that could not start has failed already: its tile comes with the refresh.
            [[fallthrough]];
        case MailImageCache::State::Loading:
            // The loading tile, its ring filling as the image arrives, until it is there or fails.
            return loadingImage(resource);
        }
        return {};
    }
    case MailBodyResource::Kind::Broken:
        return placeholderImage(resource);
    }
    return {};
}

void HtmlBodyView::activateLink(const QUrl &url)
{
    onLinkClicked(url);
}

void HtmlBodyView::onLinkClicked(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QStringView(kImageTapScheme)) {
        const QString target = _rendered.imageTaps.value(url.toString());
        if (target.isEmpty() || !_policy)
            return;
        if (_policy->isBlocked(target))
            enableResource(target);
        else if (_onImageTap)
            _onImageTap(_policy->loadUrl(target));
        return;
    }
    QString refused;
    if (scheme == QStringView(kBlockedLinkScheme))
        refused = url.path();
    else if (isNavigableScheme(scheme)) {
        if (_urlOpener)
            _urlOpener(url);
        return;
    } else {
        refused = scheme;
    }
    const QString message = QStringLiteral("已拦截不安全的链接：") + refused;
    emit linkRefused(message);
    if (MessageArea *area = MessageArea::of(this))
        area->show({message});
}

void HtmlBodyView::enableResource(const QString &url)
{
    const QString normalised = ExternalResourcePolicy(_baseUrl).normalize(url);
    _enabled.insert(normalised);
    _blocked.remove(normalised);
    ++_revision;
    rebuild();
}

void HtmlBodyView::blockResource(const QString &url)
{
    const QString normalised = ExternalResourcePolicy(_baseUrl).normalize(url);
    _blocked.insert(normalised);
    _enabled.remove(normalised);
    ++_revision;
    rebuild();
}

void HtmlBodyView::enableAll()
{
    _blockAll = false;
    _blocked.clear();
    if (_prepared) {
        for (const ExternalResource &resource : _prepared->scan.loadable())
            _enabled.insert(resource.url);
    }
    ++_revision;
    rebuild();
}

void HtmlBodyView::blockAll()
{
    _enabled.clear();
    _blocked.clear();
    _blockAll = true;
    ++_revision;
    rebuild();
}
