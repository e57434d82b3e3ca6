// Remote images of a mail with the add-on present: which server "Show images" asks (the
// image's own, or the add-on's proxy while an account is signed in and the proxy is on), what
// a failed load shows in the body, and what the banner counts. The body view, the banner and
// the add-on are the real ones; the image's server and the add-on's service (with its proxy)
// are peers on 127.0.0.1.

#include "addon_service_config.h"
#include "extension/app_extension_registry.h"
#include "extension/ui/kit/message_bar.h"
#include "features/mail_detail/mail_image_cache.h"
#include "extension/ui/kit/kit_theme.h"
#include "features/mail_detail/ui/blocked_image_tile.h"
#include "features/mail_detail/ui/external_resource_banner.h"
#include "features/mail_detail/ui/html_body_view.h"
#include "l10n/ui/localizations_of.h"
#include "platform/stores/preference_backend.h"
#include "proxy/resource_proxy.h"
#include "support/fake_addon_service.h"
#include "support/lettra_test_main.h"
#include "support/test_images.h"
#include "support/test_peer.h"
#include "tavrin_mail_pro.h"

#include <QLabel>
#include <QPushButton>
#include <QTextDocument>
#include <QtTest>

#include <cmath>

using namespace tavrin;

namespace {
const QString kBase = QStringLiteral("https://mail.example.org/api/oss/");
constexpr int kWaitMs = 15000;

QString proxyLabelText(const QWidget *root, const QString &name)
{
    const auto *label = root->findChild<QLabel *>(name);
    return label ? label->text() : QString();
}

// A mail body whose remote images the add-on rewrites to its proxy at `proxyBase`, with an
// account signed in, in English.
struct ProxiedBody {
    explicit ProxiedBody(const QString &proxyBase)
    {
        AddonServiceConfig config;
        config.proxyBase = proxyBase;
        AddonServices services;
        services.restoreAccount = []() -> QCoro::Task<void> { co_return; };
        services.isSignedIn = [] { return true; };
        addon = std::make_shared<TavrinMailPro>(config, std::make_shared<MemoryPreferenceBackend>(), services,
                                                AddonViews{}, &registry);
        registry.registerAll({addon});
        host.resize(700, 600);
        setActiveLanguage(&host, QStringLiteral("en"));
        MessageArea::install(&host);
        view = new HtmlBodyView(&host);
        view->resize(700, 600);
        view->setImageCache(&cache);
        view->setExtensionRegistry(&registry);
        host.show();
    }
    // The key of the body's one image and what the document shows for it now.
    QString imageKey() const
    {
        const auto &resources = view->renderedBody().resources;
        return resources.size() == 1 ? resources.constBegin().key() : QString();
    }
    QImage shown() const
    {
        const QString key = imageKey();
        return key.isEmpty() ? QImage()
                             : view->document()->resource(QTextDocument::ImageResource, QUrl(key)).value<QImage>();
    }

    AppExtensionRegistry registry;
    std::shared_ptr<TavrinMailPro> addon;
    QWidget host;
    MailImageCache cache;
    HtmlBodyView *view = nullptr;
};
} // namespace

class TestImageProxy : public QObject {
    Q_OBJECT

private slots:
    void showImages_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("proxy"); // "service", "off", "unreachable"
        QTest::addColumn<QString>("loadsFrom"); // "image server", "proxy", "nothing"
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("failure"); // the reason on the broken tile and the row

        QTest::newRow("signed out") << false << "service" << "proxy" << "Shown 1 external resources" << "";
        QTest::newRow("signed in, proxy on") << true << "service" << "proxy" << "Shown 1 external resources" << "";
        QTest::newRow("signed in, proxy off") << true << "off" << "image server" << "Shown 1 external resources" << "";
        QTest::newRow("signed in, proxy unreachable")
            << true << "unreachable" << "nothing" << "Could not load 1 external resources · shown 0"
            << "Could not reach 127.0.0.1";
    }

    // Opens a mail with one remote image and presses "Show images".
    void showImages()
    {
        QFETCH(bool, signedIn);
        QFETCH(QString, proxy);
        QFETCH(QString, loadsFrom);
        QFETCH(QString, title);
        QFETCH(QString, failure);

        TestPeer images;
        images.route(QStringLiteral("GET"), QStringLiteral("/pic.png"), PeerReply::text(pngBytes(40, 30), 200, "image/png"));
        FakeAddonService service(TestPeer::Tls::Off, 0);
        service.serveImageProxy();

        AddonServiceConfig config;
        if (proxy == QLatin1String("service"))
            config.proxyBase = service.baseUrl() + QLatin1Char('/');
        else if (proxy == QLatin1String("unreachable"))
            config.proxyBase = QStringLiteral("http://127.0.0.1:%1/").arg(closedLocalPort());
        else
            config.proxyOn = false;
        AppExtensionRegistry registry;
        AddonServices services;
        services.restoreAccount = []() -> QCoro::Task<void> { co_return; };
        services.isSignedIn = [signedIn] { return signedIn; };
        auto addon = std::make_shared<TavrinMailPro>(config, std::make_shared<MemoryPreferenceBackend>(), services,
                                                     AddonViews{}, &registry);
        registry.registerAll({addon});

        QWidget host;
        host.resize(700, 600);
        setActiveLanguage(&host, QStringLiteral("en"));
        MessageArea::install(&host);
        MailImageCache cache;
        auto *view = new HtmlBodyView(&host);
        view->resize(700, 600);
        view->setImageCache(&cache);
        view->setExtensionRegistry(&registry);
        host.show();
        const QString image = images.url(QStringLiteral("/pic.png"));
        view->setContent(QStringLiteral("<p>Hello</p><img src=\"%1\" width=\"200\" height=\"80\">").arg(image), kBase);
        QCOMPARE(proxyLabelText(view->banner(), QStringLiteral("banner-title")), QStringLiteral("Blocked 1 external resources"));

        auto *show = view->banner()->findChild<QPushButton *>(QStringLiteral("banner-main-action"));
        QVERIFY(show);
        QCOMPARE(show->text(), QStringLiteral("Show images"));
        QTest::mouseClick(show, Qt::LeftButton);
        const auto fetchedUrl = [&] {
            const auto &resources = view->renderedBody().resources;
            return resources.size() == 1 ? resources.constBegin()->url : QString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(cache.requestsSent() == 1 && !fetchedUrl().isEmpty() &&
                                     cache.state(fetchedUrl()) != MailImageCache::State::Loading &&
                                     cache.state(fetchedUrl()) != MailImageCache::State::Unknown,
                                 kWaitMs);
        const QString fetched = fetchedUrl();
        QTRY_COMPARE_WITH_TIMEOUT(proxyLabelText(view->banner(), QStringLiteral("banner-title")), title, kWaitMs);

        if (loadsFrom == QLatin1String("image server")) {
            QCOMPARE(fetched, image);
            QCOMPARE(images.requestCount(), 1);
            QCOMPARE(service.proxyRequests(), 0);
        } else if (loadsFrom == QLatin1String("proxy")) {
            QVERIFY2(fetched.startsWith(service.baseUrl() + QStringLiteral("/?")), qPrintable(fetched));
            QCOMPARE(service.proxyRequests(), 1);
            QTRY_COMPARE_WITH_TIMEOUT(images.requestCount(), 1, kWaitMs); // the proxy fetched it
        } else {
            QCOMPARE(images.requestCount(), 0);
            QCOMPARE(service.proxyRequests(), 0);
        }
        QCOMPARE(cache.state(fetched) == MailImageCache::State::Loaded, failure.isEmpty());

        // The details: "via proxy" on a proxied image, the failure and its reason on a failed one.
        view->banner()->setExpanded(true);
        QCOMPARE(view->banner()->findChild<QWidget *>(QStringLiteral("banner-row-failed")) != nullptr, !failure.isEmpty());
        if (!failure.isEmpty()) {
            QCOMPARE(MailImageCache::failureText(*cache.failure(fetched), false), failure);
            bool reasonShown = false;
            for (const QLabel *label : view->banner()->findChildren<QLabel *>())
                reasonShown = reasonShown || label->text() == failure;
            QVERIFY(reasonShown);
            QVERIFY(view->banner()->findChild<QPushButton *>(QStringLiteral("banner-main-action")));
        }
        bool viaProxy = false;
        for (const QLabel *label : view->banner()->findChildren<QLabel *>())
            viaProxy = viaProxy || label->text() == QStringLiteral("via proxy");
        QCOMPARE(viaProxy, loadsFrom == QLatin1String("proxy"));
    }

    // An image the add-on's proxy serves stands as a loading tile until it is there: a ring
    // that fills with the share that arrived (a turning arc while the proxy names no length)
    // over the image's own host; then the image, or the failed tile when the answer breaks off.
    void rewrittenImageShowsItsLoading_data()
    {
        QTest::addColumn<bool>("lengthKnown");
        QTest::newRow("no length, then the image") << false;
        QTest::newRow("half of a known length, then cut off") << true;
    }
    void rewrittenImageShowsItsLoading()
    {
        QFETCH(bool, lengthKnown);
        const QByteArray png = pngBytes(40, 30);
        // The service's proxy holds its answer until the test lets it go on.
        FakeAddonService service(TestPeer::Tls::Off, 0);
        if (lengthKnown) {
            PeerReply half = PeerReply::stalledBody(200, "image/png", png.left(png.size() / 2));
            half.announcedLength = png.size();
            service.peer().route(QStringLiteral("GET"), QStringLiteral("/"), half);
        } else {
            service.peer().route(QStringLiteral("GET"), QStringLiteral("/"), PeerReply::stream([png](PeerStreamWriter &out) {
                if (out.waitForRelease())
                    out.write(png);
            }, "image/png"));
        }
        ProxiedBody body(service.baseUrl() + QLatin1Char('/'));
        body.view->setContent(QStringLiteral("<p>Hello</p><img src=\"https://img.example.org/pic.png\" width=\"200\" "
                                             "height=\"80\">"),
                              kBase);
        QTest::mouseClick(body.view->banner()->findChild<QPushButton *>(QStringLiteral("banner-main-action")),
                          Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(service.peer().requestCount() == 1, kWaitMs);
        const QString fetched = body.view->renderedBody().resources.value(body.imageKey()).url;
        QVERIFY2(fetched.startsWith(service.baseUrl() + QStringLiteral("/?")), qPrintable(fetched));

        const std::optional<qreal> share = lengthKnown ? std::optional<qreal>(qreal(png.size() / 2) / png.size())
                                                       : std::nullopt;
        const QImage loading = BlockedImageTile::renderLoading(QSize(200, 80), QStringLiteral("img.example.org"), share,
                                                               lengthKnown ? std::fmod((png.size() / 2) / 16384.0, 1.0) : 0,
                                                               KitTheme::theme(), false);
        QTRY_COMPARE_WITH_TIMEOUT(body.shown(), loading, kWaitMs);
        QCOMPARE(BlockedImageTile::loadingCaption(QStringLiteral("img.example.org"), share),
                 lengthKnown ? QStringLiteral("img.example.org · 50%") : QStringLiteral("img.example.org"));
        QCOMPARE(body.cache.state(fetched), MailImageCache::State::Loading);

        service.peer().release();
        if (lengthKnown) {
            QTRY_COMPARE_WITH_TIMEOUT(body.cache.state(fetched), MailImageCache::State::Failed, kWaitMs);
            const QString reason = MailImageCache::failureText(*body.cache.failure(fetched), false);
            QTRY_COMPARE_WITH_TIMEOUT(body.shown(),
                                      BlockedImageTile::renderFailed(QSize(200, 80), reason, KitTheme::theme(), false),
                                      kWaitMs);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(body.cache.state(fetched), MailImageCache::State::Loaded, kWaitMs);
            QTRY_COMPARE_WITH_TIMEOUT(body.shown().size(), QSize(40, 30), kWaitMs);
        }
    }

    // The proxy of a service moved to this machine lives at the service's root and proxies
    // addresses of this machine on other ports; its own address is never proxied again.
    void proxyAtServiceRoot()
    {
        const ResourceProxy proxy = ResourceProxy::atBase(QStringLiteral("http://127.0.0.1:8788/"));
        QVERIFY(proxy.isOn());
        QCOMPARE(proxy.rewrite(QStringLiteral("http://127.0.0.1:9000/a.png")).value_or(QString()),
                 QStringLiteral("http://127.0.0.1:8788/?http%3A%2F%2F127.0.0.1%3A9000%2Fa.png"));
        QVERIFY(!proxy.rewrite(QStringLiteral("http://127.0.0.1:8788/?x")));
        QVERIFY(!ResourceProxy::atBase(QString()).isOn());
        QVERIFY(!ResourceProxy::atBase(QString()).rewrite(QStringLiteral("https://a.example/x.png")));
        AddonServiceConfig config;
        config.proxyBase = QStringLiteral("http://192.0.2.1/");  // plain http to another machine
        QVERIFY(config.proxyBaseAddress().isEmpty());
    }
};

LETTRA_TEST_MAIN(tst_image_proxy, TestImageProxy)
#include "tst_image_proxy.moc"
