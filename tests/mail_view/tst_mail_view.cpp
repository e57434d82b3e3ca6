// The mail body view offscreen: the resource gate, blocked tiles, taps, link refusal, the
// banner's actions, with remote images from a test peer on 127.0.0.1.
#include "features/mail_detail/mail_image_cache.h"
#include "support/lettra_test_main.h"
#include "support/test_images.h"
#include "features/mail_detail/ui/external_resource_banner.h"
#include "features/mail_detail/inline_image_plan.h"
#include "features/mail_detail/ui/html_body_view.h"
#include "extension/app_extension.h"
#include "extension/app_extension_registry.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/message_bar.h"
#include "features/mail_detail/mail_body_layout.h"
#include "features/mail_detail/mail_layout_bounds.h"
#include "features/mail_detail/mail_layout_trial.h"
#include "platform/async/work_pool.h"
#include "support/test_peer.h"
#include "features/compose/editor/delta.h"
#include "features/compose/html/delta_to_email_html.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QBuffer>
#include <QFontMetricsF>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QScrollArea>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>
#include <QTextBlock>
#include <QTextFrame>
#include <QTextLayout>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QtTest>

namespace {
const QString kBase = QStringLiteral("https://mail.example.org/api/oss/");


// Records every resource the document asks for.
class RecordingBodyView : public HtmlBodyView {
public:
    QStringList asked;
    QVariant ask(const QUrl &name) { return loadResource(QTextDocument::ImageResource, name); }

protected:
    QVariant loadResource(int type, const QUrl &name) override
    {
        asked << name.toString();
        return HtmlBodyView::loadResource(type, name);
    }
};

// A body as tall as its text inside a page that scrolls, as the mail detail shows one: the
// page's scroll area (shown, of `size`) and the view.
std::pair<QScrollArea *, RecordingBodyView *> fittedBodyOnAPage(QWidget *host, QSize size, bool stretchBelow)
{
    auto *scroll = new QScrollArea(host);
    scroll->setGeometry(QRect(QPoint(0, 0), size));
    scroll->setWidgetResizable(true);
    auto *page = new QWidget;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    auto *view = new RecordingBodyView;
    view->setFitToContent(true);
    column->addWidget(view);
    if (stretchBelow)
        column->addStretch(1);
    scroll->setWidget(page);
    scroll->show();
    return {scroll, view};
}

// Loads every remote image, through `proxy` when given.
class LoadingExtension final : public AppExtension {
public:
    explicit LoadingExtension(QString proxy) : _proxy(std::move(proxy)) {}
    QString id() const override { return QStringLiteral("loading"); }
    bool autoLoadExternalResources() const override { return true; }
    std::optional<QString> rewriteExternalResourceUrl(const QString &address) const override
    {
        if (_proxy.isEmpty())
            return std::nullopt;
        return _proxy + QStringLiteral("?u=") + QString::fromLatin1(QUrl::toPercentEncoding(address));
    }
    QString _proxy;
};

// The characters a view's document held each time its viewport changed width.
class ResizeWatch : public QObject {
public:
    explicit ResizeWatch(QTextBrowser *view) : _view(view) { view->viewport()->installEventFilter(this); }
    QList<int> held;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Resize) {
            const auto *resize = static_cast<QResizeEvent *>(event);
            if (resize->size().width() != resize->oldSize().width())
                held << _view->document()->characterCount();
        }
        return false;
    }

private:
    QTextBrowser *_view;
};

int countKind(const RenderedMailBody &rendered, MailBodyResource::Kind kind)
{
    int count = 0;
    for (const MailBodyResource &resource : rendered.resources)
        count += resource.kind == kind ? 1 : 0;
    return count;
}

QString firstTapKey(const RenderedMailBody &rendered)
{
    return rendered.imageTaps.isEmpty() ? QString() : rendered.imageTaps.keys().first();
}
} // namespace

class TestMailView : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void blankBodyShowsNote();
    void pixelsVanishTilesStandAndTapLoadsOnce();
    void blockedImageTooltip_data();
    void blockedImageTooltip();
    void bannerFoldTurnsAndSlides();
    void blockAllAndNewMailForgetChoices();
    void bannerFollowsEachMail();
    void failedImageBreaksOnlyItself();
    void linksAreGated();
    void gateServesOnlyOurKeys();
    void largeDataPicturesDecodeOffTheWindowsThread_data();
    void largeDataPicturesDecodeOffTheWindowsThread();
    void alwaysShowStoresPatternAndLoads();
    void longBodiesPrepareOnAWorker();
    void longBodyFirstBuildFollowsTheInputs_data();
    void longBodyFirstBuildFollowsTheInputs();
    void longBodyFirstBuildFillsWhatShows_data();
    void longBodyFirstBuildFillsWhatShows();
    void startThatDiffersGivesWayToTheWholeBody();
    void linksStillToComeTakeANewLinkColour();
    void prefetchedBodyServesOnlyItsOwnHtml_data();
    void prefetchedBodyServesOnlyItsOwnHtml();
    void finishedPrefetchIsLaidOutWhereItShows();
    void rowsFitTheViewAsItIsResized();
    void hugeBodyShowsItsStartUnderTheNotice();
    void longPlainTextShowsItsStartUnderTheNotice();
    void tallBodiesShowTheirStartAndSaySo_data();
    void tallBodiesShowTheirStartAndSaySo();
    void longBodyOnAPageIsFittedAgainAfterAResize();
    void scrolledLongBodyKeepsItsPlaceAcrossAResize();
    void keysInABodyOnAPageScrollThePage();
    void imageLinesAreNotStretched_data();
    void imageLinesAreNotStretched();
    void longWordsBreakAndCopyAsWritten_data();
    void longWordsBreakAndCopyAsWritten();
    void longLinesOfWordsGoOnInBlocks();
    void plainTextFollowsThemeInPlace();
    void plainTextMailsShowInPiecesAndCopyAsWritten_data();
    void plainTextMailsShowInPiecesAndCopyAsWritten();
    void firstLineIsNotCutAtTheTop_data();
    void firstLineIsNotCutAtTheTop();
    void bodiesOverTheLayoutBudgetShowPlainer_data();
    void bodiesOverTheLayoutBudgetShowPlainer();
    void ordinaryMailKeepsItsFormWithinTheBudget_data();
    void ordinaryMailKeepsItsFormWithinTheBudget();

private:
    std::unique_ptr<TestPeer> _peer;
    std::unique_ptr<MailImageCache> _cache;
    std::unique_ptr<QWidget> _host;
    RecordingBodyView *_view = nullptr;
};

void TestMailView::init()
{
    _peer = std::make_unique<TestPeer>();
    _peer->route(QStringLiteral("GET"), QStringLiteral("/a.png"), PeerReply::text(pngBytes(), 200, "image/png"));
    _peer->route(QStringLiteral("GET"), QStringLiteral("/b.png"), PeerReply::text(pngBytes(), 200, "image/png"));
    _cache = std::make_unique<MailImageCache>();
    _host = std::make_unique<QWidget>();
    _host->resize(700, 600);
    MessageArea::install(_host.get());
    _view = new RecordingBodyView;
    _view->setParent(_host.get());
    _view->resize(700, 600);
    _view->setImageCache(_cache.get());
    _host->show();
}

void TestMailView::cleanup()
{
    _host.reset();
    _cache.reset();
    _peer.reset();
}

void TestMailView::blankBodyShowsNote()
{
    _view->setContent(QStringLiteral("  \n <div> </div>"), kBase);
    QCOMPARE(_view->toPlainText().trimmed(), QStringLiteral("（这封邮件没有正文）"));
    QVERIFY(!_view->banner()->isVisible());
}

void TestMailView::pixelsVanishTilesStandAndTapLoadsOnce()
{
    const QString a = _peer->url(QStringLiteral("/a.png"));
    _view->setContent(QStringLiteral("<p>x</p><img src=\"%1\" width=1 height=1><img src=\"%2\" width=3 height=1>"
                                     "<img src=\"%2\" width=3 height=1>")
                          .arg(_peer->url(QStringLiteral("/pixel.gif")), a),
                      kBase);
    // The pixel leaves nothing; the 3x1 image is one tile (shown twice, one key).
    QCOMPARE(_view->renderedBody().resources.size(), 1);
    QCOMPARE(countKind(_view->renderedBody(), MailBodyResource::Kind::Tile), 1);
    QVERIFY(_view->banner()->isVisible());
    QCOMPARE(_peer->requestCount(), 0);

    _view->activateLink(QUrl(firstTapKey(_view->renderedBody())));
    QCOMPARE(countKind(_view->renderedBody(), MailBodyResource::Kind::Remote), 1);
    QSignalSpy finished(_cache.get(), &MailImageCache::finished);
    QVERIFY(finished.wait(5000));
    QCOMPARE(_cache->state(a), MailImageCache::State::Loaded);
    QTest::qWait(20);
    QCOMPARE(_peer->requestCount(), 1);  // shown twice, fetched once
    const PeerRequest request = _peer->lastRequest();
    QCOMPARE(request.path, QStringLiteral("/a.png"));
    QVERIFY(!request.hasHeader(QStringLiteral("Authorization")));
    QVERIFY(!request.hasHeader(QStringLiteral("Cookie")));
}

void TestMailView::blockedImageTooltip_data()
{
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<QString>("label");
    QTest::newRow("alt text") << " alt=\" Company logo \"" << "Company logo";
    QTest::newRow("title only") << " title=\"Banner\"" << "Banner";
    QTest::newRow("no label") << "" << "";
}

// Hovering a blocked image's tile tells what it is, where it comes from and its address;
// text beside it has no such tooltip.
void TestMailView::blockedImageTooltip()
{
    QFETCH(QString, attributes);
    QFETCH(QString, label);
    const QString a = _peer->url(QStringLiteral("/a.png"));
    _view->setContent(QStringLiteral("<p>Before</p><img src=\"%1\" width=200 height=60%2>").arg(a, attributes), kBase);
    QCOMPARE(countKind(_view->renderedBody(), MailBodyResource::Kind::Tile), 1);
    // The tile's place in the view.
    QRect tile;
    for (QTextBlock block = _view->document()->begin(); block.isValid() && tile.isNull(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat()) {
                QTextCursor cursor(_view->document());
                cursor.setPosition(it.fragment().position());
                const QRect caret = _view->cursorRect(cursor);
                tile = QRect(caret.topLeft(), QSize(200, 60));
            }
    QVERIFY(!tile.isNull());
    const QString host = QUrl(a).host();
    const QString expected = label.isEmpty() ? host + u'\n' + a : label + u'\n' + host + u'\n' + a;
    const QPoint inside = tile.center();
    QCOMPARE(_view->toolTipAt(inside), expected);
    QHelpEvent help(QEvent::ToolTip, inside, _view->viewport()->mapToGlobal(inside));
    QCoreApplication::sendEvent(_view->viewport(), &help);
    QTRY_COMPARE(QToolTip::text(), expected);
    QCOMPARE(_view->toolTipAt(_view->cursorRect(QTextCursor(_view->document())).center()), QString());
    QToolTip::hideText();
}

// The fold button turns its chevron half a turn while the details slide open, and back while
// they slide shut; the animation's time is driven here, not waited for.
void TestMailView::bannerFoldTurnsAndSlides()
{
    _view->setContent(QStringLiteral("<img src=\"%1\" width=20 height=20>").arg(_peer->url(QStringLiteral("/a.png"))),
                      kBase);
    ExternalResourceBanner *banner = _view->banner();
    QVariantAnimation *fold = banner->foldAnimation();
    QCOMPARE(fold->duration(), ExternalResourceBanner::foldMs);
    auto *button = banner->findChild<QToolButton *>(QStringLiteral("banner-fold"));
    QVERIFY(button);
    QCOMPARE(button->toolTip(), QStringLiteral("Show details"));
    QCOMPARE(banner->chevronTurn(), 0.0);

    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(banner->isExpanded());
    QVERIFY(banner->details());
    fold->pause();
    fold->setCurrentTime(ExternalResourceBanner::foldMs / 2);
    QVERIFY(banner->chevronTurn() > 0.2 && banner->chevronTurn() < 0.8);
    const int full = banner->details()->sizeHint().height();
    QVERIFY(banner->details()->maximumHeight() > 0 && banner->details()->maximumHeight() < full);
    fold->setCurrentTime(ExternalResourceBanner::foldMs);
    QCOMPARE(fold->state(), QAbstractAnimation::Stopped);
    QCOMPARE(banner->chevronTurn(), 1.0);
    QCOMPARE(banner->details()->maximumHeight(), QWIDGETSIZE_MAX);
    button = banner->findChild<QToolButton *>(QStringLiteral("banner-fold"));
    QCOMPARE(button->toolTip(), QStringLiteral("Hide details"));

    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(!banner->isExpanded());
    QVERIFY(banner->details()); // still sliding shut
    fold->pause();
    fold->setCurrentTime(ExternalResourceBanner::foldMs / 2);
    QVERIFY(banner->chevronTurn() > 0.2 && banner->chevronTurn() < 0.8);
    fold->setCurrentTime(ExternalResourceBanner::foldMs);
    QCOMPARE(banner->chevronTurn(), 0.0);
    QVERIFY(!banner->details());
}

void TestMailView::blockAllAndNewMailForgetChoices()
{
    const QString a = _peer->url(QStringLiteral("/a.png"));
    _view->setContent(QStringLiteral("<img src=\"%1\" width=30 height=30>").arg(a), kBase);
    _view->enableAll();
    QCOMPARE(countKind(_view->renderedBody(), MailBodyResource::Kind::Remote), 1);
    _view->blockAll();
    QCOMPARE(countKind(_view->renderedBody(), MailBodyResource::Kind::Tile), 1);
    _view->enableResource(a);
    QCOMPARE(countKind(_view->renderedBody(), MailBodyResource::Kind::Remote), 1);
    // Another mail forgets the choices.
    _view->setContent(QStringLiteral("<p>new</p><img src=\"%1\" width=30 height=30>").arg(a), kBase);
    QCOMPARE(countKind(_view->renderedBody(), MailBodyResource::Kind::Tile), 1);
}

// The card's header is kept from mail to mail while its shape stays (texts set in place) and
// built again when its main action changes: what it says and what its button does always follow
// the mail shown.
void TestMailView::bannerFollowsEachMail()
{
    ExternalResourceBanner *banner = _view->banner();
    const auto headerSays = [&](const char *where) {
        auto *title = banner->findChild<QLabel *>(QStringLiteral("banner-title"));
        auto *subtitle = banner->findChild<QLabel *>(QStringLiteral("banner-subtitle"));
        auto *action = banner->findChild<QPushButton *>(QStringLiteral("banner-main-action"));
        if (!title || !subtitle || !action)
            return QStringLiteral("%1: the header is not whole").arg(QLatin1String(where));
        if (title->text() != banner->model().title || subtitle->text() != banner->model().subtitle
            || action->text() != banner->model().mainActionLabel)
            return QStringLiteral("%1: the header says \"%2\", \"%3\", \"%4\"")
                .arg(QLatin1String(where), title->text(), subtitle->text(), action->text());
        return QString();
    };
    const QString a = _peer->url(QStringLiteral("/a.png"));
    const QString b = _peer->url(QStringLiteral("/b.png"));
    _view->setContent(QStringLiteral("<img src=\"%1\" width=30 height=30>").arg(a), kBase);
    QCOMPARE(headerSays("one image"), QString());
    const QLabel *firstTitle = banner->findChild<QLabel *>(QStringLiteral("banner-title"));
    const QString oneImage = banner->model().title;

    _view->setContent(QStringLiteral("<img src=\"%1\" width=30 height=30><img src=\"%2\" width=30 height=30>").arg(a, b),
                      kBase);
    QCOMPARE(headerSays("two images"), QString());
    QVERIFY(banner->model().title != oneImage);
    QCOMPARE(banner->findChild<QLabel *>(QStringLiteral("banner-title")), firstTitle);

    // Its button shows the images, then (a header of another action) blocks them again.
    auto *action = banner->findChild<QPushButton *>(QStringLiteral("banner-main-action"));
    QTest::mouseClick(action, Qt::LeftButton);
    QCOMPARE(countKind(_view->renderedBody(), MailBodyResource::Kind::Remote), 2);
    QCOMPARE(headerSays("shown"), QString());
    action = banner->findChild<QPushButton *>(QStringLiteral("banner-main-action"));
    QTest::mouseClick(action, Qt::LeftButton);
    QCOMPARE(countKind(_view->renderedBody(), MailBodyResource::Kind::Tile), 2);
    QCOMPARE(headerSays("blocked again"), QString());
}

void TestMailView::failedImageBreaksOnlyItself()
{
    const QString missing = _peer->url(QStringLiteral("/missing.png"));
    const QString b = _peer->url(QStringLiteral("/b.png"));
    _view->setContent(QStringLiteral("<img src=\"%1\" width=20 height=20><p>text</p><img src=\"%2\" width=20 height=20>")
                          .arg(missing, b),
                      kBase);
    QSignalSpy finished(_cache.get(), &MailImageCache::finished);
    _view->enableAll();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 5000);
    QCOMPARE(_cache->state(missing), MailImageCache::State::Failed);
    QCOMPARE(_cache->state(b), MailImageCache::State::Loaded);
    QVERIFY(_view->toPlainText().contains(QStringLiteral("text")));
}

void TestMailView::linksAreGated()
{
    QList<QUrl> opened;
    _view->setUrlOpener([&](const QUrl &url) {
        opened << url;
        return true;
    });
    _view->setContent(QStringLiteral("<a href=\"file:///etc/passwd\">f</a><a href=\"mailto:a@example.com\">m</a>"
                                     "<a href=\"javascript:alert(1)\">j</a>"),
                      kBase);
    QSignalSpy refused(_view, &HtmlBodyView::linkRefused);
    QSignalSpy shown(MessageArea::of(_view), &MessageArea::messageShown);
    const QString html = _view->renderedBody().html;
    QVERIFY(!html.contains(QStringLiteral("/etc/passwd")));
    QVERIFY(!html.contains(QStringLiteral("javascript")));
    _view->activateLink(QUrl(QStringLiteral("lettra-blocked:file")));
    QCOMPARE(refused.size(), 1);
    QCOMPARE(refused.first().first().toString(), QStringLiteral("已拦截不安全的链接：file"));
    QCOMPARE(shown.size(), 1);
    _view->activateLink(QUrl(QStringLiteral("mailto:a@example.com")));
    QCOMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("mailto:a@example.com"))});
    // The written link targets are exactly these.
    QVERIFY(html.contains(QStringLiteral("href=\"lettra-blocked:file\"")));
    QVERIFY(html.contains(QStringLiteral("href=\"mailto:a@example.com\"")));
}

void TestMailView::gateServesOnlyOurKeys()
{
    _view->setContent(QStringLiteral("<img src=\"file:///C:/secret.png\"><img src=\"\\\\127.0.0.1\\s\\x.png\">"
                                     "<img src=\"x.png\"><div style=\"background:url(file:///etc/x.png)\">t</div>"
                                     "<table background=\"file:///etc/y.png\"><tr><td>c</td></tr></table>"
                                     "<img src=\"data:image/png;base64,%1\">")
                          .arg(QString::fromLatin1(pngBytes().toBase64())),
                      QString());
    QCoreApplication::processEvents();
    _view->grab();
    QVERIFY(!_view->asked.isEmpty());
    for (const QString &name : std::as_const(_view->asked))
        QVERIFY2(name.startsWith(QStringLiteral("lettra-res:")), qPrintable(name));
    QCOMPARE(_view->renderedBody().resources.size(), 1);  // the data image only
    QCOMPARE(countKind(_view->renderedBody(), MailBodyResource::Kind::Inline), 1);
    QCOMPARE(_peer->requestCount(), 0);
    // A document asked for anything else gets nothing.
    QVERIFY(!_view->ask(QUrl(QStringLiteral("file:///etc/passwd"))).isValid());
}

void TestMailView::largeDataPicturesDecodeOffTheWindowsThread_data()
{
    // A data: picture of many pixels is decoded and scaled on the pool at the size it is shown
    // (its declared size, else its own narrowed to the view), standing meanwhile as a
    // transparent image of that size; a small one is decoded where the document asks.
    QTest::addColumn<int>("pixels");  // each side of the square picture
    QTest::addColumn<QString>("size");  // the img element's size attributes
    QTest::addColumn<bool>("offThread");
    QTest::addColumn<QSize>("shown");
    QTest::newRow("4,000 pixels a side, no size") << 4000 << QString() << true << QSize();  // the view's width
    QTest::newRow("4,000 pixels a side, shown at 40") << 4000 << QStringLiteral("width=40 height=30") << true << QSize(40, 30);
    QTest::newRow("2,000 pixels a side, width 100") << 2000 << QStringLiteral("width=100") << true << QSize(100, 100);
    QTest::newRow("a small picture") << 300 << QString() << false << QSize(300, 300);
}

void TestMailView::largeDataPicturesDecodeOffTheWindowsThread()
{
    QFETCH(int, pixels);
    QFETCH(QString, size);
    QFETCH(bool, offThread);
    QFETCH(QSize, shown);
    // An opaque picture of one bit a pixel: many pixels in a short body, prepared where it is set.
    QImage picture(pixels, pixels, QImage::Format_Mono);
    picture.fill(0);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(picture.save(&buffer, "PNG"));
    // The pool held: what is decoded there waits.
    QThreadPool *pool = workPool();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    QSemaphore held;
    pool->start([&held] { held.acquire(); });
    _view->setContent(QStringLiteral("<p>before</p><img src=\"data:image/png;base64,%1\" %2><p>after</p>")
                          .arg(QString::fromLatin1(png.toBase64()), size),
                      QString());
    QCoreApplication::processEvents();
    _view->grab();
    QCOMPARE(planInlineImage(png, -1, -1, 800, 2.0).offThread, offThread);
    QCOMPARE(countKind(_view->renderedBody(), MailBodyResource::Kind::Inline), 1);
    const QString key = _view->renderedBody().resources.keys().first();
    // What the document laid out.
    const QImage first = _view->document()->resource(QTextDocument::ImageResource, QUrl(key)).value<QImage>();
    const QSizeF laidOut = _view->document()->size();
    held.release();
    pool->waitForDone(20000);
    pool->setMaxThreadCount(threads);
    const auto isDrawn = [](const QImage &image) {
        return !image.isNull() && image.pixelColor(image.width() / 2, image.height() / 2).alpha() == 255;
    };
    if (shown.isValid()) {
        QCOMPARE(first.size(), shown);
    } else {
        // Narrowed to the view, in proportion.
        QVERIFY2(first.width() < pixels && first.width() >= 64, qPrintable(QString::number(first.width())));
        QCOMPARE(first.height(), first.width());
    }
    if (!offThread) {
        QVERIFY(isDrawn(first));
        return;
    }
    // Meanwhile the picture stood as a transparent image of its shown size.
    QCOMPARE(first.pixelColor(first.width() / 2, first.height() / 2).alpha(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(isDrawn(_view->document()->resource(QTextDocument::ImageResource, QUrl(key)).value<QImage>()),
                             20000);
    // Decoded at no more than the screen's pixels for its shown size; the layout stands.
    const QImage decoded = _view->document()->resource(QTextDocument::ImageResource, QUrl(key)).value<QImage>();
    QVERIFY2(decoded.width() <= qCeil(first.width() * _view->devicePixelRatioF()), qPrintable(QString::number(decoded.width())));
    QCOMPARE(_view->document()->size(), laidOut);
}

void TestMailView::alwaysShowStoresPatternAndLoads()
{
    QStringList stored;
    _view->setOnAllowDomain([&](const QString &domain) { stored << domain; });
    _view->setContent(QStringLiteral("<img src=\"%1\" width=20 height=20>").arg(_peer->url(QStringLiteral("/a.png"))),
                      kBase);
    ExternalResourceBanner *banner = _view->banner();
    banner->setExpanded(true);
    auto *always = banner->findChild<QPushButton *>(QStringLiteral("banner-always-show"));
    QVERIFY(always);
    QTest::mouseClick(always, Qt::LeftButton);
    QCOMPARE(stored, QStringList{QStringLiteral("127.0.0.1")});
    _view->setAllowedHosts(stored);
    QCOMPARE(countKind(_view->renderedBody(), MailBodyResource::Kind::Remote), 1);
    QVERIFY(banner->isExpanded());  // folding survives rebuilds
    QSignalSpy finished(_cache.get(), &MailImageCache::finished);
    QVERIFY(finished.wait(5000));
    QCOMPARE(_peer->requestCount(), 1);
}

void TestMailView::longBodiesPrepareOnAWorker()
{
    const QString shortBody = QStringLiteral("<p>") + QString(19000, u'a') + QStringLiteral("</p>");
    _view->setContent(shortBody, kBase);
    QCOMPARE(_view->workerPreparations(), 0);
    const QString longBody = QStringLiteral("<p>") + QString(25000, u'b') + QStringLiteral("</p>");
    QSignalSpy prepared(_view, &HtmlBodyView::prepared);
    _view->setContent(longBody, kBase);
    QCOMPARE(_view->workerPreparations(), 1);
    QVERIFY(prepared.size() == 1 || prepared.wait(5000));
    QVERIFY(_view->toPlainText().startsWith(QStringLiteral("bbb")));

    // Short, but its parse asks for far more than an ordinary body of its length (998 open
    // formatting elements rebuilt at every paragraph): its cost is not known from its length, so
    // the UI thread leaves it to the worker, which stops it at the cap; the frame never waits.
    QString amplified = QStringLiteral("<p>");
    for (int i = 0; i < 998; ++i)
        amplified += QStringLiteral("<b id=%1>").arg(i);
    while (amplified.size() < 18 * 1024)
        amplified += QStringLiteral("<p>x</p>");
    QVERIFY(amplified.size() <= kAsyncPrepareChars);
    prepared.clear();
    _view->setContent(amplified, kBase);
    // On the worker (which on a busy machine may be done by the time setContent returns).
    QCOMPARE(_view->workerPreparations(), 2);
    QVERIFY(prepared.size() == 1 || prepared.wait(10000));
    QVERIFY(_view->toPlainText().startsWith(QStringLiteral("This message is too large to show formatted")));
    QVERIFY(_view->toPlainText().contains(QStringLiteral("x\nx")));
}

void TestMailView::longBodyFirstBuildFollowsTheInputs_data()
{
    QTest::addColumn<QString>("setting"); // what differs from a fresh view's defaults
    QTest::addColumn<QString>("shows");   // "tile", "image", "proxied image"
    QTest::newRow("defaults") << "" << "tile";
    QTest::newRow("host allowed while preparing") << "allow" << "image";
    QTest::newRow("extension loads through its proxy") << "proxy" << "proxied image";
    QTest::newRow("extension loads as it is") << "load" << "image";
}

void TestMailView::longBodyFirstBuildFollowsTheInputs()
{
    // A long body is rendered on the worker with its preparation; its first build shows what a
    // build on the UI thread shows for the view's inputs when it arrives: the allow-list as it is
    // then, and the extensions' loading and rewriting (asked on the UI thread only).
    QFETCH(QString, setting);
    QFETCH(QString, shows);
    AppExtensionRegistry registry;
    if (setting == u"proxy" || setting == u"load") {
        registry.registerAll({std::make_shared<LoadingExtension>(setting == u"proxy" ? _peer->url(QStringLiteral("/b.png"))
                                                                                     : QString())});
        _view->setExtensionRegistry(&registry);
    }
    const QString image = _peer->url(QStringLiteral("/a.png"));
    QString body;
    for (int i = 0; body.size() < 30000; ++i)
        body += QStringLiteral("<p>Paragraph %1 with <a href=\"https://shop.example/%1\">a link</a></p>").arg(i);
    body += QStringLiteral("<p><img src=\"%1\" width=\"120\" height=\"60\" alt=\"Picture\"></p>").arg(image);
    QSignalSpy prepared(_view, &HtmlBodyView::prepared);
    _view->setContent(body, kBase);
    // On the worker (on a busy machine it may be done by the time setContent returns).
    QCOMPARE(_view->workerPreparations(), 1);
    if (setting == u"allow")
        _view->setAllowedHosts({QStringLiteral("127.0.0.1")});
    QVERIFY(prepared.size() == 1 || prepared.wait(20000));
    // (The image is past the start shown first: it is in the whole rendering.)
    QTRY_VERIFY_WITH_TIMEOUT(_view->isComplete(), 20000);
    const RenderedMailBody first = _view->renderedBody();
    QCOMPARE(first.resources.size(), 1);
    const MailBodyResource resource = first.resources.constBegin().value();
    if (shows == u"tile") {
        QCOMPARE(resource.kind, MailBodyResource::Kind::Tile);
    } else {
        QCOMPARE(resource.kind, MailBodyResource::Kind::Remote);
        QCOMPARE(resource.url.startsWith(_peer->url(QStringLiteral("/b.png"))), shows == u"proxied image");
    }
    // The same as the view writes on the UI thread (a new allow-list builds afresh; the old one
    // back builds it as it was).
    const QStringList hosts = setting == u"allow" ? QStringList{QStringLiteral("127.0.0.1")} : QStringList{};
    _view->setAllowedHosts({QStringLiteral("other.example")});
    _view->setAllowedHosts(hosts);
    const RenderedMailBody again = _view->renderedBody();
    QCOMPARE(first.html, again.html);
    QCOMPARE(first.imageTaps, again.imageTaps);
    QCOMPARE(again.resources.constBegin().value().url, resource.url);
    QCOMPARE(again.resources.constBegin().value().kind, resource.kind);
    QTRY_VERIFY_WITH_TIMEOUT(_view->isComplete(), 20000);
    QVERIFY(_view->toPlainText().contains(QStringLiteral("Paragraph 0 with a link")));
    _view->setExtensionRegistry(nullptr);
}

void TestMailView::longBodyFirstBuildFillsWhatShows_data()
{
    QTest::addColumn<bool>("pagePart"); // fitted to its content, below other parts of a page
    QTest::addColumn<int>("top");       // where it starts in the window (1000 high)
    QTest::newRow("scrolling on its own") << false << 0;
    QTest::newRow("part of a page") << true << 150;
}

void TestMailView::longBodyFirstBuildFillsWhatShows()
{
    // The first build of a long body lays out as much as shows (down to the window's bottom, or
    // the view's own height), and not the whole body: the rest comes once that was painted. It
    // cuts no more of the body than it lays out, and a view that scrolls itself shows its
    // scroll bar before the first piece: the bar coming once the pieces reached the bottom
    // narrowed the text and laid out all of them again.
    QFETCH(bool, pagePart);
    QFETCH(int, top);
    _host->resize(700, 1000);
    _view->setGeometry(0, top, 700, 1000 - top);
    _view->setFitToContent(pagePart);
    QString body;
    for (int i = 0; body.size() < 60000; ++i)
        body += QStringLiteral("<p>Paragraph %1 of a long newsletter</p>").arg(i);
    QCoreApplication::processEvents();
    const ResizeWatch resizes(_view);
    QSignalSpy rendered(_view, &HtmlBodyView::rendered);
    _view->setContent(body, kBase);
    QVERIFY(rendered.size() > 0 || rendered.wait(20000));
    QVERIFY(!_view->isComplete());
    const qreal shows = pagePart ? _host->height() - top : _view->viewport()->height();
    const qreal laidOut = _view->document()->size().height();
    QVERIFY2(laidOut >= shows, qPrintable(QStringLiteral("%1 < %2").arg(laidOut).arg(shows)));
    QVERIFY2(laidOut < 3 * shows, qPrintable(QStringLiteral("%1 laid out for %2").arg(laidOut).arg(shows)));
    const QString whole = renderMailBody(prepareMailBody(body, kBase), ExternalResourcePolicy(kBase)).html;
    const QStringList pieces = splitMailBodyHtml(whole, 1200, 12000);
    QVERIFY2(_view->piecesCut() < pieces.size() / 2,
             qPrintable(QStringLiteral("%1 of %2 pieces cut").arg(_view->piecesCut()).arg(pieces.size())));
    for (const int held : resizes.held)
        QVERIFY2(held <= 1, qPrintable(QStringLiteral("the text narrowed with %1 characters laid out").arg(held)));
    QCOMPARE(_view->verticalScrollBar()->isVisible(), !pagePart);
    QTRY_VERIFY_WITH_TIMEOUT(_view->isComplete(), 20000);
    QCOMPARE(_view->piecesCut(), pieces.size());
    QVERIFY(_view->toPlainText().contains(QStringLiteral("Paragraph 0 of")));
    QVERIFY(_view->toPlainText().contains(QStringLiteral("Paragraph 1000 of")));
    QCOMPARE(_view->verticalScrollBarPolicy(), pagePart ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    QCOMPARE(_view->verticalScrollBar()->isVisible(), !pagePart);
}

void TestMailView::startThatDiffersGivesWayToTheWholeBody()
{
    // A long body's first pieces come from its start written alone, shown while the whole body
    // is written. Here they differ: the deep nests far down bound how deep the whole body's
    // blocks may nest, so its opening nest is written flatter than in the start. Once the whole
    // body is written, the view shows its pieces, as if the start had never been shown.
    const auto nest = [](int depth, const QString &inner) {
        return QStringLiteral("<div style=\"margin-left:3px\">").repeated(depth) + inner
               + QStringLiteral("</div>").repeated(depth);
    };
    QString body = nest(20, QStringLiteral("<p>Opening line</p>"));
    for (int i = 0; i < 2000; ++i)
        body += QStringLiteral("<p>Filler paragraph %1</p>").arg(i);
    for (int i = 0; i < 100; ++i)
        body += nest(30, QStringLiteral("<p>Deep line %1</p>").arg(i));
    const PreparedMailBody prepared = prepareMailBody(body, kBase);
    const RenderedMailBody whole = renderMailBody(prepared, ExternalResourcePolicy(kBase));
    const MailBodyStart start = renderMailBodyStart(prepared, ExternalResourcePolicy(kBase), {}, 20000);
    QVERIFY(!start.whole);
    QVERIFY(MailBodyCutter(start.rendered.html, 1200, 12000).next() != MailBodyCutter(whole.html, 1200, 12000).next());
    // Each block's text and indent, as a document shows the pieces.
    const auto blocksOf = [](const QTextDocument &document) {
        QStringList blocks;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
            blocks << QStringLiteral("%1 @%2").arg(block.text()).arg(block.blockFormat().leftMargin());
        return blocks;
    };
    QTextDocument expected;
    const QStringList pieces = splitMailBodyHtml(whole.html, 1200, 12000);
    expected.setHtml(pieces.first());
    for (qsizetype k = 1; k < pieces.size(); ++k)
        appendMailBodyPiece(expected, pieces.at(k));

    // The worker holds the whole body back until the start is shown: one thread, taken by a
    // task queued right behind the preparation (the whole body's writing queues after it).
    QThreadPool *pool = workPool();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    QSemaphore preparing;
    QSemaphore writing;
    pool->start([&preparing] { preparing.acquire(); });
    QSignalSpy rendered(_view, &HtmlBodyView::rendered);
    _view->setContent(body, kBase);
    pool->start([&writing] { writing.acquire(); });
    preparing.release();
    const bool shown = rendered.size() > 0 || rendered.wait(20000);
    const QStringList shownFirst = blocksOf(*_view->document());
    const bool completeMeanwhile = _view->isComplete();
    writing.release();
    pool->waitForDone(20000);
    pool->setMaxThreadCount(threads);
    QVERIFY(shown);
    QVERIFY(!completeMeanwhile);
    QVERIFY(shownFirst.first().startsWith(QStringLiteral("Opening line")));
    QVERIFY(shownFirst.first() != blocksOf(expected).first());
    QTRY_VERIFY_WITH_TIMEOUT(_view->isComplete(), 20000);
    QCOMPARE(blocksOf(*_view->document()), blocksOf(expected));
    QCOMPARE(_view->renderedBody().html, whole.html);
}

void TestMailView::linksStillToComeTakeANewLinkColour()
{
    // A theme with another link colour given while a long body is still being appended: the
    // links shown are recoloured, and the pieces cut after the switch come in the new colour,
    // every link of the body in it in the end (twice: back to the first colour too).
    QString body;
    for (int i = 0; body.size() < 60000; ++i)
        body += QStringLiteral("<p>Item %1 <a href=\"https://example.org/%1\">read more</a></p>").arg(i);
    QSignalSpy rendered(_view, &HtmlBodyView::rendered);
    KitTheme::install(fallbackTheme(Brightness::light));
    _view->setContent(body, kBase);
    QVERIFY(rendered.size() > 0 || rendered.wait(20000));
    QVERIFY(!_view->isComplete());
    const QColor first(0x0E, 0x70, 0xDF);
    for (const QColor &wanted : {QColor(0xAA, 0x22, 0x66), first}) {
        ThemeData theme = fallbackTheme(Brightness::light);
        if (wanted != first)
            theme.setMailBodyTokens(MailBodyTokens{wanted});
        KitTheme::install(theme);
        QTRY_VERIFY_WITH_TIMEOUT(_view->isComplete(), 20000);
        int links = 0;
        for (QTextBlock block = _view->document()->begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                if (!format.isAnchor())
                    continue;
                ++links;
                QCOMPARE(format.foreground().color(), wanted);
            }
        }
        QVERIFY(links > 500);
        if (wanted == first)
            break;
        // Back once another body (prepared in the new colour) shows its start.
        rendered.clear();
        _view->setContent(body + QStringLiteral("<p>again</p>"), kBase);
        QTRY_VERIFY_WITH_TIMEOUT(rendered.size() > 0, 20000);
    }
    KitTheme::install(fallbackTheme(Brightness::light));
}

void TestMailView::finishedPrefetchIsLaidOutWhereItShows()
{
    // A mail opened from the list: its body was prepared from the click and is finished when the
    // page gives the view its mail, while the header just put above the body is not laid out
    // yet. The first build fills the window from where the body shows, below the header (here
    // the window's last 100 pixels: the first piece is enough), not from where the view stood
    // before the page's layout ran (the whole window's height).
    _host->resize(700, 1000);
    auto *page = new QWidget(_host.get());
    page->setGeometry(0, 0, 700, 1000);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *view = new RecordingBodyView;
    view->setImageCache(_cache.get());
    view->setFitToContent(true);
    column->addWidget(view);
    column->addStretch(1);
    page->show();
    QTRY_COMPARE(view->mapTo(_host.get(), QPoint(0, 0)).y(), 0);
    auto *header = new QWidget;
    header->setFixedHeight(900);
    column->insertWidget(0, header);
    const QString words = QStringLiteral("a long paragraph of a newsletter with its words and figures ").repeated(16);
    QString body;
    for (int i = 0; body.size() < 60000; ++i)
        body += QStringLiteral("<p>Paragraph %1, %2</p>").arg(i).arg(words);
    HtmlBodyView::prefetch(view, body, kBase, {}, nullptr);
    workPool()->waitForDone();
    QSignalSpy rendered(view, &HtmlBodyView::rendered);
    view->setContent(body, kBase);
    QCOMPARE(view->prefetchedPreparations(), 1);
    QVERIFY(rendered.size() > 0 || rendered.wait(20000));
    QVERIFY(!view->isComplete());
    const qreal laidOut = view->document()->size().height();
    QVERIFY2(laidOut >= 100 && laidOut < _host->height(), qPrintable(QStringLiteral("%1 laid out").arg(laidOut)));
    QCOMPARE(view->mapTo(_host.get(), QPoint(0, 0)).y(), 900);
    QTRY_VERIFY_WITH_TIMEOUT(view->isComplete(), 20000);
    QVERIFY(view->toPlainText().startsWith(QStringLiteral("Paragraph 0, a long")));
}

void TestMailView::prefetchedBodyServesOnlyItsOwnHtml_data()
{
    QTest::addColumn<QString>("prefetched"); // the mail whose body was prefetched
    QTest::addColumn<QString>("base");       // the base it was prefetched with
    QTest::addColumn<QStringList>("hosts");  // the view's allow-list (the prefetch had none)
    QTest::addColumn<bool>("taken");
    QTest::newRow("the same body") << "A" << kBase << QStringList() << true;
    QTest::newRow("another mail") << "B" << kBase << QStringList() << false;
    QTest::newRow("another base") << "A" << QStringLiteral("https://other.example/api/oss/") << QStringList() << false;
    QTest::newRow("allow-list changed while in flight") << "A" << kBase << QStringList{QStringLiteral("127.0.0.1")} << true;
}

void TestMailView::prefetchedBodyServesOnlyItsOwnHtml()
{
    // A body prefetched when its mail was clicked is taken over only by a view given the same
    // HTML and base, and the view then shows what it would have prepared itself, under its own
    // settings as they are when the result arrives.
    QFETCH(QString, prefetched);
    QFETCH(QString, base);
    QFETCH(QStringList, hosts);
    QFETCH(bool, taken);
    const auto bodyOf = [this](const QString &mail) {
        QString body = QStringLiteral("<p>Mail %1</p><p><img src=\"%2\" width=\"120\" height=\"60\"></p>")
                           .arg(mail, _peer->url(QStringLiteral("/a.png")));
        for (int i = 0; body.size() < 30000; ++i)
            body += QStringLiteral("<p>Paragraph %1 of mail %2</p>").arg(i).arg(mail);
        return body;
    };
    HtmlBodyView::prefetch(_view, bodyOf(prefetched), base, {}, nullptr);
    QSignalSpy prepared(_view, &HtmlBodyView::prepared);
    _view->setAllowedHosts(hosts);
    _view->setContent(bodyOf(QStringLiteral("A")), kBase);
    QCOMPARE(_view->prefetchedPreparations(), taken ? 1 : 0);
    QCOMPARE(_view->workerPreparations(), taken ? 0 : 1);
    QVERIFY(prepared.size() == 1 || prepared.wait(20000));
    QVERIFY(_view->toPlainText().startsWith(QStringLiteral("Mail A")));
    QCOMPARE(_view->renderedBody().resources.constBegin().value().kind,
             hosts.isEmpty() ? MailBodyResource::Kind::Tile : MailBodyResource::Kind::Remote);
    // Taken over once, whichever came first: the wait before the window's paint or the
    // hand-over when the worker ended.
    workPool()->waitForDone();
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    QCOMPARE(prepared.size(), 1);

    // A view preparing the same body itself writes the same (a prefetched body serves once).
    auto *own = new RecordingBodyView;
    own->setParent(_host.get());
    own->resize(700, 600);
    own->setImageCache(_cache.get());
    own->setAllowedHosts(hosts);
    QSignalSpy ownPrepared(own, &HtmlBodyView::prepared);
    own->setContent(bodyOf(QStringLiteral("A")), kBase);
    QCOMPARE(own->prefetchedPreparations(), 0);
    QVERIFY(ownPrepared.size() == 1 || ownPrepared.wait(20000));
    // (Each holds the whole rendering once the pieces after its start's can come.)
    QTRY_VERIFY_WITH_TIMEOUT(_view->isComplete() && own->isComplete(), 20000);
    QCOMPARE(_view->renderedBody().html, own->renderedBody().html);
    QCOMPARE(_view->renderedBody().imageTaps, own->renderedBody().imageTaps);
}

void TestMailView::rowsFitTheViewAsItIsResized()
{
    // Two floated columns: side by side at their widths, narrowed with the view instead of
    // sticking out, and back at their widths when it widens again.
    _view->setContent(QStringLiteral("<div style=\"float:left;width:320px\">Left column</div>"
                                     "<div style=\"float:right;width:320px\">Right column</div>"),
                      kBase);
    auto columnsAt = [this](int width) {
        _view->resize(width, 400);
        QCoreApplication::processEvents();
        QVERIFY2(_view->document()->size().width() <= _view->viewport()->width() + 0.5,
                 qPrintable(QString::number(_view->document()->size().width())));
        const QRectF left = _view->cursorRect(_view->document()->find(QStringLiteral("Left"))).toRectF();
        const QRectF right = _view->cursorRect(_view->document()->find(QStringLiteral("Right"))).toRectF();
        QCOMPARE(left.top(), right.top());
        QVERIFY(right.left() > left.left());
    };
    columnsAt(700);
    columnsAt(420);
    columnsAt(700);
    const QRectF right = _view->cursorRect(_view->document()->find(QStringLiteral("Right"))).toRectF();
    QVERIFY2(right.left() >= 319, qPrintable(QString::number(right.left())));
}

void TestMailView::hugeBodyShowsItsStartUnderTheNotice()
{
    // Prepared on a worker; the view gets the notice and the start of the text, never tens of
    // megabytes to lay out while the window waits.
    const QString body = QStringLiteral("<p>lorem ipsum dolor sit amet</p>\n").repeated(6 * 1024 * 1024 / 34);
    QSignalSpy rendered(_view, &HtmlBodyView::rendered);
    _view->setContent(body, kBase);
    QCOMPARE(_view->workerPreparations(), 1);
    QVERIFY(rendered.size() > 0 || rendered.wait(60000));
    const QString text = _view->toPlainText();
    QVERIFY(text.startsWith(QStringLiteral("This message is too large to show formatted\nOnly the first 200000 characters are shown\nlorem ipsum")));
    QVERIFY2(text.size() < kMaxPlainBodyChars + 200, qPrintable(QString::number(text.size())));
}

void TestMailView::longPlainTextShowsItsStartUnderTheNotice()
{
    // A mail without an HTML part past the size shown formatted: on a worker, the too-large
    // notice over the start of its text, shown and copied as the same text's "pre" form shows it.
    QString text = QStringLiteral("  Dear reader,\r\n\n");
    for (int i = 0; text.size() <= kMaxFormattedHtmlChars; ++i)
        text += QStringLiteral("\tline %1 <b>&amp;</b> \n").arg(i);
    QSignalSpy rendered(_view, &HtmlBodyView::rendered);
    _view->setPlainTextContent(text, kBase);
    QCOMPARE(_view->workerPreparations(), 1);
    QVERIFY(rendered.size() > 0 || rendered.wait(60000));
    QTRY_VERIFY_WITH_TIMEOUT(_view->isComplete(), 60000);
    const QString shown = _view->toPlainText();
    QVERIFY(shown.startsWith(QStringLiteral("This message is too large to show formatted\nOnly the first 200000 characters are "
                                            "shown\nDear reader,\nline 0 <b>&amp;</b>\nline 1 <b>&amp;</b>\n")));
    QVERIFY2(shown.size() < kMaxPlainBodyChars + 200, qPrintable(QString::number(shown.size())));
    _view->setFocus();
    QTest::keyClick(_view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(_view, Qt::Key_C, Qt::ControlModifier);
    const QString copied = QGuiApplication::clipboard()->text();
    QVERIFY(copied.contains(QStringLiteral("\nDear reader,\nline 0 <b>&amp;</b>\nline 1 <b>&amp;</b>\n")));

    _view->setContent(plainTextBodyHtml(text), kBase);
    QTRY_VERIFY_WITH_TIMEOUT(_view->isComplete(), 60000);
    QCOMPARE(_view->toPlainText(), shown);
    QTest::keyClick(_view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(_view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text().size(), copied.size());
    QVERIFY(QGuiApplication::clipboard()->text() == copied);
}

void TestMailView::tallBodiesShowTheirStartAndSaySo_data()
{
    // Short lines that each make a block of their own, in a mail without an HTML part and in
    // an HTML mail's pre: the view lays out a bounded number a step, and stops with a line that
    // says only the start is shown before the body grows taller than Qt's view can hold.
    QTest::addColumn<bool>("html");
    QTest::newRow("plain text") << false;
    QTest::newRow("pre") << true;
}

void TestMailView::tallBodiesShowTheirStartAndSaySo()
{
    QFETCH(bool, html);
    KitTheme::install(fallbackTheme(Brightness::light));
    QString lines;
    lines.reserve(1200000);
    for (int i = 0; i < HtmlBodyView::kMaxShownBlocks + 20000; ++i)
        lines += QStringLiteral("%1\n").arg(i);
    if (html)
        _view->setContent(QStringLiteral("<p>Log</p><pre>") + lines + QStringLiteral("</pre>"), kBase);
    else
        _view->setPlainTextContent(lines, kBase);
    QTRY_VERIFY_WITH_TIMEOUT(_view->isComplete(), 60000);
    QTextDocument *document = _view->document();
    QVERIFY(_view->piecesCut() > HtmlBodyView::kMaxShownBlocks / MailBodyCutter::kMaxPieceLines);
    QVERIFY(document->blockCount() <= HtmlBodyView::kMaxShownBlocks + MailBodyCutter::kMaxPieceLines + 2);
    QVERIFY(document->begin().text() == (html ? QStringLiteral("Log") : QStringLiteral("0")));
    const QString last = document->lastBlock().text();
    QVERIFY2(last.startsWith(QStringLiteral("Only the first ")) && last.endsWith(QStringLiteral(" characters are shown")),
             qPrintable(last));
    // The lines before the notice are the text's own, in order.
    const QTextBlock before = document->lastBlock().previous();
    QCOMPARE(before.text(), QString::number(before.blockNumber() - (html ? 1 : 0)));
    // The notice takes the muted colour of a theme chosen later, in place.
    QCOMPARE(document->lastBlock().begin().fragment().charFormat().foreground().color(),
             KitTheme::theme().color(ColorRole::onSurfaceVariant));
    KitTheme::install(fallbackTheme(Brightness::dark));
    QCoreApplication::processEvents();
    QCOMPARE(document->lastBlock().begin().fragment().charFormat().foreground().color(),
             KitTheme::theme().color(ColorRole::onSurfaceVariant));

    // A narrower window: the body is laid out again in steps after the resize returns (Qt's own
    // steps held the window a quarter of a second each), and a theme chosen meanwhile reaches
    // the notice once the last step is done.
    _view->resize(420, 600);
    QVERIFY(!_view->isComplete());
    KitTheme::install(fallbackTheme(Brightness::light));
    QTRY_VERIFY_WITH_TIMEOUT(_view->isComplete(), 60000);
    QCOMPARE(document->lastBlock().begin().fragment().charFormat().foreground().color(),
             KitTheme::theme().color(ColorRole::onSurfaceVariant));
    const QTextLayout *lastLines = document->lastBlock().layout();
    QVERIFY(lastLines->lineCount() > 0);
    QVERIFY(lastLines->lineAt(0).width() <= _view->viewport()->width());
    _view->resize(700, 600);
    QTRY_VERIFY_WITH_TIMEOUT(_view->isComplete(), 60000);
}

void TestMailView::longBodyOnAPageIsFittedAgainAfterAResize()
{
    // The mail detail's view is as tall as its body inside the page's scroll area. A change of
    // width lays the body out again in steps: meanwhile the view keeps at least its height (the
    // page does not jump), and at the last step it is as tall as the body at the new width.
    const auto [scroll, view] = fittedBodyOnAPage(_host.get(), QSize(700, 600), true);
    QWidget *page = scroll->widget();
    view->setImageCache(_cache.get());
    QString body;
    for (int i = 0; body.size() < 400000; ++i)
        body += QStringLiteral("<table><tr><td><table><tr><td>Section %1 of the newsletter</td><td>with a "
                               "second column of words that wrap as the window narrows</td></tr></table></td>"
                               "</tr></table>")
                    .arg(i);
    view->setContent(body, kBase);
    QTRY_VERIFY_WITH_TIMEOUT(view->isComplete(), 60000);
    const auto fitted = [view] {
        return int(std::ceil(view->document()->size().height())) + view->height() - view->viewport()->height();
    };
    QCOMPARE(view->height(), fitted());
    for (const int width : {360, 700}) {
        const int before = view->height();
        scroll->resize(width, 600);
        QCoreApplication::processEvents();
        if (!view->isComplete())
            QVERIFY(view->height() >= before);
        QTRY_VERIFY_WITH_TIMEOUT(view->isComplete(), 60000);
        QCOMPARE(view->height(), fitted());
        QCOMPARE(view->document()->textWidth(), qreal(view->viewport()->width()));
    }
    QVERIFY(view->toPlainText().contains(QStringLiteral("Section 0 of the newsletter")));

    // A reader at the end of the body: the part on screen waits for the steps (drawn without
    // its text) instead of having everything above it laid out at once to be drawn, and is
    // drawn once they reach it.
    QScrollBar *pageBar = scroll->verticalScrollBar();
    pageBar->setValue(pageBar->maximum());
    scroll->resize(420, 600);
    QCoreApplication::sendPostedEvents();
    page->layout()->activate();
    QCOMPARE(view->document()->textWidth(), qreal(view->viewport()->width()));
    const auto onScreen = [view] {
        const QRect shown = view->viewport()->visibleRegion().boundingRect();
        return view->viewport()->grab(shown).toImage();
    };
    const auto hasText = [](const QImage &image) {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != image.pixel(0, 0))
                    return true;
        return false;
    };
    QVERIFY(view->visibleRegion().boundingRect().top() > 600);
    QVERIFY(!view->isComplete());
    QVERIFY(!hasText(onScreen()));
    // Nor does a scroll bar come under it for the tables still as wide as before.
    QVERIFY(!view->horizontalScrollBar()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(view->isComplete(), 60000);
    QCOMPARE(view->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    QCOMPARE(view->height(), fitted());
    pageBar->setValue(pageBar->maximum());
    QCoreApplication::processEvents();
    QVERIFY(hasText(onScreen()));
    QVERIFY(view->toPlainText().trimmed().endsWith(QStringLiteral("wrap as the window narrows")));
    KitTheme::install(fallbackTheme(Brightness::light));
}

void TestMailView::scrolledLongBodyKeepsItsPlaceAcrossAResize()
{
    // A view that scrolls itself (a rendered attachment), read far down: a change of width lays
    // the body out again in steps from the top instead of everything down to the reader's place
    // at once. Meanwhile the scroll position stays; once the steps reach the place, the line the
    // reader had at the top is at the top again, and the range is the body's at last.
    auto *view = new RecordingBodyView;
    view->setParent(_host.get());
    view->setImageCache(_cache.get());
    view->setGeometry(0, 0, 700, 600);
    view->show();
    QString body;
    for (int i = 0; body.size() < 400000; ++i)
        body += QStringLiteral("<table><tr><td><table><tr><td>Section %1 of the newsletter</td><td>with words of "
                               "section %1 that wrap as the window narrows</td></tr></table></td></tr></table>")
                    .arg(i);
    view->setContent(body, kBase);
    QTRY_VERIFY_WITH_TIMEOUT(view->isComplete(), 60000);
    QScrollBar *bar = view->verticalScrollBar();
    // The line at the top of the view: where it is in the text, and where it shows.
    const auto lineAtTop = [view] {
        const QTextCursor top = view->cursorForPosition(QPoint(0, 0));
        return std::pair(top.position(), view->cursorRect(top).top());
    };
    const auto shownAt = [view](int position) {
        QTextCursor line(view->document());
        line.setPosition(position);
        return view->cursorRect(line).top();
    };
    const auto hasText = [view] {
        const QImage image = view->viewport()->grab().toImage();
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != image.pixel(0, 0))
                    return true;
        return false;
    };
    // At the end, then seven tenths down.
    for (const auto &[width, tenths] : {std::pair(360, 10), std::pair(520, 7)}) {
        bar->setValue(bar->maximum() * tenths / 10);
        QCoreApplication::processEvents();
        const auto [place, placeY] = lineAtTop();
        QVERIFY(place > 100000);
        const int value = bar->value();
        view->resize(width, 600);
        QCoreApplication::processEvents();
        QVERIFY(!view->isComplete());
        QCOMPARE(bar->value(), value);
        QTRY_VERIFY_WITH_TIMEOUT(view->isComplete(), 60000);
        QCOMPARE(shownAt(place), placeY);
        QCOMPARE(bar->maximum(), qRound(view->document()->size().height()) - view->viewport()->height());
        QCOMPARE(view->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        QVERIFY(hasText());
    }
    // Scrolled by the reader while the steps run: that place is kept, not the one before.
    bar->setValue(bar->maximum() / 2);
    view->resize(700, 600);
    QCoreApplication::processEvents();
    bar->setValue(bar->maximum() / 4);
    const int chosen = bar->value();
    QTRY_VERIFY_WITH_TIMEOUT(view->isComplete(), 60000);
    QCOMPARE(bar->value(), chosen);
    delete view;
}

void TestMailView::keysInABodyOnAPageScrollThePage()
{
    // A body as tall as its text inside a page that scrolls (the mail detail): a reader who
    // clicked into the text and presses the keys that scroll a page scrolls the page.
    const auto [scroll, view] = fittedBodyOnAPage(_host.get(), QSize(700, 500), false);
    view->setImageCache(_cache.get());
    QString body;
    for (int i = 0; i < 400; ++i)
        body += QStringLiteral("<p>Paragraph %1 of a long letter</p>").arg(i);
    view->setContent(body, kBase);
    QTRY_VERIFY_WITH_TIMEOUT(view->isComplete(), 30000);
    QScrollBar *bar = scroll->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 2 * bar->pageStep());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(40, 20));
    QTRY_VERIFY(view->hasFocus());
    const int page_ = bar->pageStep();
    const int line = bar->singleStep();
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::function<int(int)> expected;  // from the value before
    } cases[] = {
        {Qt::Key_PageDown, {}, [&](int from) { return from + page_; }},
        {Qt::Key_Space, {}, [&](int from) { return from + page_; }},
        {Qt::Key_Down, {}, [&](int from) { return from + line; }},
        {Qt::Key_Up, {}, [&](int from) { return from - line; }},
        {Qt::Key_Space, Qt::ShiftModifier, [&](int from) { return from - page_; }},
        {Qt::Key_End, {}, [&](int) { return bar->maximum(); }},
        {Qt::Key_PageUp, {}, [&](int from) { return from - page_; }},
        {Qt::Key_Home, Qt::ControlModifier, [&](int) { return 0; }},
        {Qt::Key_End, Qt::ControlModifier, [&](int) { return bar->maximum(); }},
        {Qt::Key_Home, {}, [&](int) { return 0; }},
    };
    for (const auto &keyCase : cases) {
        const int from = bar->value();
        QTest::keyClick(view, keyCase.key, keyCase.modifiers);
        QCOMPARE(bar->value(), keyCase.expected(from));
        QVERIFY(view->hasFocus());
    }
    delete scroll;
}

void TestMailView::imageLinesAreNotStretched_data()
{
    // The picture in a short body, and in a later piece of a long one (laid out piece by piece).
    QTest::addColumn<int>("linesBefore");
    QTest::newRow("short body") << 0;
    QTest::newRow("later piece of a long body") << 900;
}

void TestMailView::imageLinesAreNotStretched()
{
    // A mail written in the client: a picture between two lines, as the editor sends it. At the
    // view's line height of 150 % the picture's line keeps the space a text line gets, not half
    // the picture's height.
    QFETCH(int, linesBefore);
    QImage image(300, 120, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    QVERIFY(image.save(&buffer, "PNG"));
    Delta document;
    for (int i = 0; i < linesBefore; ++i)
        document.insert(QStringLiteral("Earlier line %1 of the mail\n").arg(i));
    document.insert(QStringLiteral("Line above\n"))
        .embed(QStringLiteral("image"), QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64()))
        .insert(QStringLiteral("\nLine below\nLast line\n"));
    _view->setContent(DeltaToEmailHtml::convert(document), kBase);
    QCoreApplication::processEvents();
    QTRY_VERIFY_WITH_TIMEOUT(_view->isComplete(), 20000);

    QTextBlock block = _view->document()->find(QStringLiteral("Line above")).block();
    QVERIFY(block.isValid());
    QList<qreal> tops;
    for (; block.isValid(); block = block.next())
        tops << _view->document()->documentLayout()->blockBoundingRect(block).top();
    QCOMPARE(tops.size(), 4);
    const qreal textPitch = tops.at(3) - tops.at(2);
    const qreal underImage = tops.at(2) - tops.at(1) - image.height();
    QVERIFY2(underImage >= 0 && underImage < textPitch,
             qPrintable(QStringLiteral("%1 px under the picture, text lines %2 px apart").arg(underImage).arg(textPitch)));
    QVERIFY2(tops.at(1) - tops.at(0) <= textPitch + 0.5, qPrintable(QString::number(tops.at(1) - tops.at(0))));
    // Text lines keep the mail's line height.
    QVERIFY(textPitch >= 1.4 * QFontMetricsF(_view->document()->defaultFont()).height());
}

void TestMailView::longWordsBreakAndCopyAsWritten_data()
{
    // An unbroken word gets break opportunities the line breaker stops at (it scanned the word
    // to its end for every line); a copy of the whole text or of a part starting inside the word
    // is the word as written, and a zero-width space of the mail's own stays.
    QTest::addColumn<QString>("mail");
    QTest::addColumn<QString>("word");
    QTest::addColumn<int>("from");  // where the selection starts in the word; -1: select all
    QString word;
    for (int i = 0; i < 5000; ++i)
        word += QChar(u'a' + i % 26);
    QTest::newRow("whole word") << QStringLiteral("<p>") + word + QStringLiteral("</p>") << word << -1;
    QTest::newRow("from inside the word") << QStringLiteral("<p>") + word + QStringLiteral("</p>") << word << 1000;
    QTest::newRow("through elements") << QStringLiteral("<p><b>") + word.left(2000) + QStringLiteral("</b><i>") + word.mid(2000)
                                             + QStringLiteral("</i></p>")
                                      << word << 10;
    QTest::newRow("plain-text fallback") << QStringLiteral("<div>").repeated(1001) + word << word << 0;
    const QString own = QStringLiteral("short\u200Bwords");
    QTest::newRow("a zero-width space of the mail") << QStringLiteral("<p>") + own + QStringLiteral("</p>") << own << -1;
    // A run longer than a block holds goes on in other blocks: a copy joins them as written.
    QString longWord;
    for (int i = 0; i < 20000; ++i)
        longWord += QChar(u'a' + i % 26);
    QTest::newRow("cut into blocks") << QStringLiteral("<p>") + longWord + QStringLiteral("</p>") << longWord << 3000;
    QTest::newRow("from the end of a cut block") << QStringLiteral("<p>") + longWord + QStringLiteral("</p>") << longWord
                                                 << MailLayoutBounds::kMaxBlockRunChars;
    QTest::newRow("cut inside a link and a list item")
        << QStringLiteral("<ul><li><a href=\"https://x.example/\"><b>") + longWord + QStringLiteral("</b></a></li></ul>") << longWord
        << 100;
    QTest::newRow("plain text cut into blocks") << QStringLiteral("<div>").repeated(1001) + longWord << longWord << 7;
    // A zero-width space of the mail's own where a run is full stays, and its paragraph ends there.
    const QString full = QString(MailLayoutBounds::kMaxBlockRunChars, u'x') + QChar(u'\u200B');
    QTest::newRow("a zero-width space of the mail ending a full run")
        << QStringLiteral("<p>") + full + QStringLiteral("</p><p>next</p>") << full + QStringLiteral("\nnext") << -1;
}

void TestMailView::longWordsBreakAndCopyAsWritten()
{
    QFETCH(QString, mail);
    QFETCH(QString, word);
    QFETCH(int, from);
    _view->setContent(mail, kBase);
    QTRY_VERIFY_WITH_TIMEOUT(_view->isComplete(), 20000);
    const QString shown = _view->toPlainText();
    if (word.size() > MailLayoutBounds::kMaxUnbrokenChars)
        QVERIFY(shown.count(QChar(MailLayoutBounds::kInsertedBreak)) >= word.size() / (MailLayoutBounds::kMaxUnbrokenChars + 1));
    // Lines break at the added places: no line holds more than the bound, no block more than
    // a block's run (the view lays a block out whole).
    for (QTextBlock block = _view->document()->begin(); block.isValid(); block = block.next()) {
        for (int line = 0; block.layout() && line < block.layout()->lineCount(); ++line)
            QVERIFY(block.layout()->lineAt(line).textLength() <= MailLayoutBounds::kMaxUnbrokenChars + 2);
        QVERIFY(block.length() <= MailLayoutBounds::kMaxBlockRunChars + 2 * MailLayoutBounds::kMaxUnbrokenChars);
    }
    _view->setFocus();
    if (from < 0) {
        QTest::keyClick(_view, Qt::Key_A, Qt::ControlModifier);
    } else {
        QTextCursor cursor = _view->document()->find(word.left(20));
        QVERIFY(!cursor.isNull());
        int start = cursor.selectionStart();
        for (int k = 0; k < from; ++start)
            k += shown.at(start) == QChar(MailLayoutBounds::kInsertedBreak) || shown.at(start) == u'\n' ? 0 : 1;
        while (shown.at(start) == QChar(MailLayoutBounds::kInsertedBreak))
            ++start;
        cursor.setPosition(start);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        _view->setTextCursor(cursor);
    }
    QTest::keyClick(_view, Qt::Key_C, Qt::ControlModifier);
    const QString copied = QGuiApplication::clipboard()->text();
    QCOMPARE(copied.trimmed().right(word.size() - std::max(0, from)), word.mid(std::max(0, from)));
    if (from >= 0 && mail.startsWith(QStringLiteral("<p>")))
        QVERIFY2(copied.startsWith(word.mid(from, 10)), qPrintable(copied.left(20)));
    QVERIFY(copied.contains(word.mid(std::max(0, from))));
}

void TestMailView::longLinesOfWordsGoOnInBlocks()
{
    // A plain-text body of one long line of words (here nested past the limit) is laid out in
    // blocks, each going on after a blank of the line: copies and finds give the mail's text.
    QString words = QStringLiteral("word0");
    for (int i = 1; i < 12000; ++i)
        words += (i % 7 == 0 ? QStringLiteral("  word%1") : QStringLiteral(" word%1")).arg(i);
    words += QStringLiteral("\nnext line");
    _view->setContent(QStringLiteral("<div>").repeated(1001) + words, kBase);
    QTRY_VERIFY_WITH_TIMEOUT(_view->isComplete(), 20000);
    QTextDocument *document = _view->document();
    QList<QTextBlock> cuts;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        QVERIFY(block.length() <= MailLayoutBounds::kMaxLineBlockChars + 16);
        if (block.userState() != MailLayoutBounds::kContinuedLineState)
            continue;
        cuts.append(block);
        // Between two words: the line would wrap there anyway.
        QVERIFY2(block.previous().text().endsWith(u' '), qPrintable(block.previous().text().right(20)));
        QVERIFY2(block.text().startsWith(QStringLiteral("word")), qPrintable(block.text().left(20)));
    }
    QVERIFY(cuts.size() >= words.size() / (MailLayoutBounds::kMaxLineBlockChars + 16));

    const auto copyOf = [this](int from, int to) {
        QTextCursor cursor(_view->document());
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        _view->setTextCursor(cursor);
        QTest::keyClick(_view, Qt::Key_C, Qt::ControlModifier);
        return QGuiApplication::clipboard()->text();
    };
    _view->setFocus();
    QTest::keyClick(_view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(_view, Qt::Key_C, Qt::ControlModifier);
    const QString all = QGuiApplication::clipboard()->text();
    QCOMPARE(all.mid(all.indexOf(QStringLiteral("word0 "))), words);
    for (const QTextBlock &cut : std::as_const(cuts)) {
        const QTextBlock before = cut.previous();
        const QString tail = before.text().right(30);
        // Across the cut, from its end, and up to it: the line as written.
        QCOMPARE(copyOf(cut.position() - 30 - 1, cut.position() + 25), tail + cut.text().left(25));
        QCOMPARE(copyOf(cut.position() - 1, cut.position() + 25), cut.text().left(25));
        QCOMPARE(copyOf(cut.position() - 30 - 1, cut.position()), tail);
        // The words on either side are found where they stand.
        const QString last = tail.trimmed().section(u' ', -1);
        const QString first = cut.text().section(u' ', 0, 0);
        QTextCursor found = document->find(last, before.position(), QTextDocument::FindWholeWords);
        QCOMPARE(found.block(), before);
        found = document->find(first, before.position(), QTextDocument::FindWholeWords);
        QCOMPARE(found.block(), cut);
        QCOMPARE(found.selectedText(), first);
    }
    // The mail's own line break stays.
    QVERIFY(all.endsWith(QStringLiteral(" word11999\nnext line")));
}

void TestMailView::plainTextMailsShowInPiecesAndCopyAsWritten_data()
{
    // Mails without an HTML part: one long line (of a word, of words), many short lines.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("find");  // a word inside the long line, found where it stands
    QString word;
    for (int i = 0; i < 60000; ++i)
        word += QChar(u'a' + i % 26);
    QString words;
    for (int i = 0; i < 12000; ++i)
        words += (i % 9 == 0 ? QStringLiteral("word%1  ") : QStringLiteral("word%1 ")).arg(i);
    QString lines = QStringLiteral("\n<b>not markup</b> &amp;\n");
    for (int i = 0; i < 30000; ++i)
        lines += i % 100 == 0 ? QStringLiteral("\n") : QStringLiteral("line %1\n").arg(i);
    QTest::newRow("one long word") << QStringLiteral("Hello,\n") + word + QStringLiteral("\nbye") << QString();
    QTest::newRow("one long line of words") << QStringLiteral("Hello,\n") + words + QStringLiteral("\nbye")
                                            << QStringLiteral("word6001");
    QTest::newRow("many short lines") << lines << QStringLiteral("line 29999");
}

void TestMailView::plainTextMailsShowInPiecesAndCopyAsWritten()
{
    // Shown without a parse, written and laid out a piece at a time like a long HTML body;
    // select-all and copy give the text as written (its last line end ends its last line).
    QFETCH(QString, text);
    QFETCH(QString, find);
    // Long: prepared on the worker, where its first layout is tried, then shown from its start.
    int firstShown = -1;
    const QMetaObject::Connection shown = connect(_view, &HtmlBodyView::rendered, _view, [&] {
        if (firstShown < 0)
            firstShown = _view->document()->characterCount();
    });
    _view->setPlainTextContent(text, kBase);
    QCOMPARE(_view->workerPreparations(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(firstShown >= 0, 30000);
    disconnect(shown);
    QCOMPARE(_view->failedSafe(), 0);
    QVERIFY(firstShown < text.size() / 4);
    QTRY_VERIFY_WITH_TIMEOUT(_view->isComplete(), 30000);
    QVERIFY(_view->piecesCut() > 3);
    for (QTextBlock block = _view->document()->begin(); block.isValid(); block = block.next()) {
        QVERIFY(block.length() <= MailLayoutBounds::kMaxLineBlockChars + MailLayoutBounds::kMaxBlockRunChars);
        for (int line = 0; block.layout() && line < block.layout()->lineCount(); ++line)
            QVERIFY(block.layout()->lineAt(line).textLength() <= MailLayoutBounds::kMaxUnbrokenChars + 2);
    }
    _view->setFocus();
    QTest::keyClick(_view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(_view, Qt::Key_C, Qt::ControlModifier);
    const QString written = text.endsWith(u'\n') ? text.chopped(1) : text;
    const QString copied = QGuiApplication::clipboard()->text();
    QCOMPARE(copied.size(), written.size());
    QVERIFY(copied == written);
    if (!find.isEmpty()) {
        const QTextCursor found = _view->document()->find(find, 0, QTextDocument::FindWholeWords);
        QCOMPARE(found.selectedText(), find);
        QVERIFY(found.block().text().contains(find));
    }
    // The same text as an HTML body's "pre" shows the same lines.
    _view->setContent(plainTextBodyHtml(QStringLiteral("x\n") + text.left(2000)), kBase);
    QTRY_VERIFY_WITH_TIMEOUT(_view->isComplete(), 30000);
    QTest::keyClick(_view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(_view, Qt::Key_C, Qt::ControlModifier);
    const QString asHtml = QGuiApplication::clipboard()->text();
    _view->setPlainTextContent(QStringLiteral("x\n") + text.left(2000), kBase);
    QTRY_VERIFY_WITH_TIMEOUT(_view->isComplete(), 30000);
    QTest::keyClick(_view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(_view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), asHtml);
}

void TestMailView::plainTextFollowsThemeInPlace()
{
    // A body shown as plain text (nested past the limit) is laid out once: a theme switch
    // changes the palette and recolours the notice above it, and sets nothing again.
    KitTheme::install(fallbackTheme(Brightness::light));
    QString words;
    for (int i = 0; i < 20000; ++i)
        words += QStringLiteral("word%1 ").arg(i);
    _view->setContent(QStringLiteral("<div>").repeated(1001) + words, kBase);
    QTRY_VERIFY_WITH_TIMEOUT(_view->isComplete(), 20000);
    QVERIFY(_view->toPlainText().startsWith(QStringLiteral("This message is too large to show formatted")));
    QSignalSpy changes(_view->document(), &QTextDocument::contentsChange);
    QSignalSpy rendered(_view, &HtmlBodyView::rendered);
    KitTheme::install(fallbackTheme(Brightness::dark));
    QCoreApplication::processEvents();
    QCOMPARE(rendered.size(), 0);
    for (const QList<QVariant> &change : std::as_const(changes))
        QVERIFY2(change.at(1).toInt() + change.at(2).toInt() < 100, "only the notice changes");
    const QColor muted = KitTheme::theme().color(ColorRole::onSurfaceVariant);
    const QTextBlock notice = _view->document()->begin();
    QCOMPARE(notice.begin().fragment().charFormat().foreground().color(), muted);
    QCOMPARE(_view->palette().color(QPalette::Text), KitTheme::theme().color(ColorRole::onSurface));
    KitTheme::install(fallbackTheme(Brightness::light));
}

// A body whose first lines are set lower than their font (line heights in pixels, as many
// mails have): the first line is drawn whole, inside the view, not cut at its top.
void TestMailView::firstLineIsNotCutAtTheTop_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<bool>("sticksOut");
    QTest::newRow("line height below the font") << QStringLiteral("<p style=\"font-size:20px;line-height:14px\">First line</p><p>Next</p>")
                                                << true;
    QTest::newRow("Chinese text") << QStringLiteral("<div style=\"font-size:16px;line-height:16px\">第一行的文字</div>") << true;
    QTest::newRow("in a layout table") << QStringLiteral("<table width=\"100%\"><tr><td style=\"font-size:18px;line-height:12px\">"
                                                         "Cell text</td></tr></table>")
                                       << true;
    QTest::newRow("ordinary paragraph") << QStringLiteral("<p>Hello there</p>") << false;
}

void TestMailView::firstLineIsNotCutAtTheTop()
{
    QFETCH(QString, html);
    QFETCH(bool, sticksOut);
    _view->setContent(html, kBase);
    QTRY_VERIFY_WITH_TIMEOUT(_view->isComplete(), 20000);
    QTextDocument *document = _view->document();
    qreal top = 1e9;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (block.layout() && block.layout()->lineCount() > 0)
            top = std::min(top, document->documentLayout()->blockBoundingRect(block).top());
    }
    QVERIFY2(top >= 0, qPrintable(QString::number(top)));
    // A body that does not stick out gets no room above it.
    const qreal margin = document->rootFrame()->frameFormat().topMargin();
    if (!sticksOut)
        QCOMPARE(margin, 0.0);
    // No more room than it takes: the first line starts at the view's top.
    QVERIFY2(top < 1, qPrintable(QString::number(top)));
}

void TestMailView::bodiesOverTheLayoutBudgetShowPlainer_data()
{
    // Each is laid out on the worker before the window lays it out; with a budget nothing fits
    // in, an HTML mail tries its plain-text form too and shows the start of that, a mail without
    // an HTML part shows the start of its text at once. Then a body is shown formatted again.
    QTest::addColumn<bool>("html");
    QTest::addColumn<int>("level");
    QTest::newRow("html") << true << 2;
    QTest::newRow("text only") << false << 1;
}

void TestMailView::bodiesOverTheLayoutBudgetShowPlainer()
{
    QFETCH(bool, html);
    QFETCH(int, level);
    QString words;
    for (int i = 0; words.size() < 3 * kAsyncPrepareChars; ++i)
        words += QStringLiteral("word%1 ").arg(i);
    _view->setLayoutBudget(std::chrono::nanoseconds(0));
    if (html) {
        _view->setContent(QStringLiteral("<table><tr><td><b>") + words + QStringLiteral("</b></td><td>side</td></tr></table>"),
                          kBase);
    } else {
        _view->setPlainTextContent(words, kBase);
    }
    QCOMPARE(_view->workerPreparations(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(_view->isComplete(), 30000);
    QCOMPARE(_view->failedSafe(), level);
    const QString shown = _view->toPlainText();
    const QString notices = QStringLiteral("This message is too large to show formatted\nOnly the first %1 characters are shown\n")
                                .arg(kFailSafeShownChars);
    QVERIFY2(shown.startsWith(notices + QStringLiteral("word0 word1 word2")), qPrintable(shown.left(200)));
    QVERIFY2(shown.size() <= notices.size() + kFailSafeShownChars + 2, qPrintable(QString::number(shown.size())));
    QVERIFY(!shown.contains(QStringLiteral("side")));
    // Copied as written: the start of the text.
    _view->selectAll();
    QVERIFY(_view->selectedTextAsWritten().contains(words.left(kFailSafeShownChars - 10)));

    // The next body within the budget is shown as it is.
    _view->setLayoutBudget(MailLayoutTrial::kDefaultBudget);
    _view->setContent(QStringLiteral("<p><b>") + words + QStringLiteral("</b></p>"), kBase);
    QTRY_VERIFY_WITH_TIMEOUT(_view->isComplete(), 30000);
    QCOMPARE(_view->failedSafe(), 0);
    QVERIFY(_view->toPlainText().startsWith(QStringLiteral("word0 word1")));
    QVERIFY(_view->document()->begin().begin().fragment().charFormat().fontWeight() == QFont::Bold);
}

void TestMailView::ordinaryMailKeepsItsFormWithinTheBudget_data()
{
    QTest::addColumn<QString>("fixture");
    const QDir folder(QStringLiteral(LETTRA_LAYOUT_FIXTURES));
    const QStringList fixtures = folder.entryList({QStringLiteral("*.html")}, QDir::Files, QDir::Name);
    QVERIFY(fixtures.size() >= 6);
    for (const QString &name : fixtures)
        QTest::newRow(qPrintable(name)) << folder.filePath(name);
}

void TestMailView::ordinaryMailKeepsItsFormWithinTheBudget()
{
    // The newsletter fixtures: the trial lays out exactly what the view lays out (its setup is
    // the view's), within the budget, and a long mail of them, tried on the worker, is shown
    // formatted as without a trial.
    QFETCH(QString, fixture);
    QFile file(fixture);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(file.readAll());
    _view->setContent(html, kBase);
    QTRY_VERIFY_WITH_TIMEOUT(_view->isComplete(), 30000);
    QCOMPARE(_view->failedSafe(), 0);
    MailLayoutTrial::Setup setup = _view->layoutTrialSetup();
    setup.shownHeight = std::numeric_limits<int>::max();  // every piece
    MailBodyCutter pieces(_view->renderedBody().html, 1200, 12000);
    const MailLayoutTrial::DecodedImages images = MailLayoutTrial::decodeImages(_view->renderedBody(), {setup.width});
    const MailLayoutTrial::Result trial =
        MailLayoutTrial::run(setup, readEmailBodyStyle(html), _view->renderedBody(), pieces, images);
    QVERIFY(trial.withinBudget);
    QVERIFY(pieces.atEnd());
    QCOMPARE(trial.size, _view->document()->size());

    // Long enough for the worker, where it is tried: the same document as with no budget at all.
    const QString longMail = html.repeated(int(kAsyncPrepareChars / html.size()) + 2);
    _view->setLayoutBudget(std::chrono::hours(1));
    _view->setContent(longMail, kBase);
    QTRY_VERIFY_WITH_TIMEOUT(_view->isComplete(), 30000);
    const QString unbounded = _view->document()->toHtml();
    _view->clearContent();
    _view->setLayoutBudget(MailLayoutTrial::kDefaultBudget);
    _view->setContent(longMail, kBase);
    QCOMPARE(_view->workerPreparations(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(_view->isComplete(), 30000);
    QCOMPARE(_view->failedSafe(), 0);
    QVERIFY(_view->document()->toHtml() == unbounded);
}

LETTRA_TEST_MAIN(tst_mail_view, TestMailView)
#include "tst_mail_view.moc"
