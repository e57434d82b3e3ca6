// The sign-in page in a real X session: Settings → Account → Sign in starts the web program,
// whose window the page takes in. What the X server shows in the page's place is the
// provider's form (its page colour, its button), drawn by the program inside the client's
// window; the person clicks into it and types a user name and a password with the real
// keyboard, and the page says "Signed in". Closing it leaves no program running.
// Peers: the add-on's fake service with its sign-in provider (with the form) on 127.0.0.1.

#include "x11_client.h"

#include "account/browser_opener.h"
#include "account/ui/sso_login_page.h"
#include "account/ui/sso_web_view.h"
#include "support/fake_addon_service.h"
#include "support/fake_sso_provider.h"

#include <QLabel>
#include <QWindow>

namespace {

class EmbedBrowserStandIn final : public tavrin::BrowserOpener {
public:
    QList<QUrl> opened;
    QCoro::Task<tavrin::BrowserOpenResult> open(QUrl url) override
    {
        opened << url;
        co_return tavrin::BrowserOpenResult{true, {}};
    }
};

} // namespace

class TestX11SsoEmbed : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeAddonService> _service;
    std::unique_ptr<FakeSsoProvider> _provider;
    std::shared_ptr<EmbedBrowserStandIn> _browser = std::make_shared<EmbedBrowserStandIn>();
    std::unique_ptr<X11Client> _client;

private slots:
    void initTestCase()
    {
        _service = std::make_unique<FakeAddonService>(TestPeer::Tls::Off, 0);
        _provider = std::make_unique<FakeSsoProvider>(&_service->peer());
        FakeSsoProvider *provider = _provider.get();
        _service->serveSso([provider](const QString &token) { return provider->isValidAccessToken(token); });
        _provider->setSignInForm(true);
        qputenv("TAVRIN_PRO_SERVICE_URL", _service->baseUrl().toUtf8());
        qputenv("TAVRIN_PRO_SSO_URL", _service->baseUrl().toUtf8());
        qputenv("TAVRIN_PRO_WEB_ENGINE", LETTRA_SSO_WEB_PROGRAM);
        tavrin::BrowserOpener::setCurrent(_browser);
        tavrin::SchemeRegistration::setHook([] {});
        _client = std::make_unique<X11Client>();
        QVERIFY(_client->start());
    }

    void cleanupTestCase() { _client.reset(); }

    void providerFormInsideThePage()
    {
        // Without instances the client opens its settings.
        QVERIFY(_client->click(QStringLiteral("settings-entry-ext:ardelon.tavrin_mail.pro.account")));
        QVERIFY(_client->click(QStringLiteral("account-sign-in")));
        tavrin::SsoInAppWebView *view = nullptr;
        QVERIFY2(_client->waitFor([&] {
            view = X11Client::shown<tavrin::SsoInAppWebView>(QStringLiteral("sso-login-webview"));
            return view && view->embedded() && view->programWindow();
        }),
                 "the program's window was not taken into the page");
        auto *page = X11Client::shown<tavrin::SsoLoginPage>(QStringLiteral("sso-login-page"));
        QVERIFY(page);
        QVERIFY(_client->waitFor([&] { return page->progress() == 1.0; }));
        // Not a window of its own: no notice, and the program's window is a child of the client's.
        QVERIFY(!X11Client::shown(QStringLiteral("sso-login-own-window")));
        QVERIFY(view->programWindow()->parent());

        // The provider's form, drawn by the program, where the page is: its page colour and its
        // blue button.
        QImage seen;
        const auto showsTheForm = [&] {
            seen = grabOnScreen(view);
            return pixelsNear(seen, QColor(0xf4, 0xf5, 0xf7), 4) > seen.width() * seen.height() / 4
                   && pixelsNear(seen, QColor(0x3a, 0x5b, 0xa9), 12) > 2000;
        };
        const bool shown = _client->waitFor(showsTheForm);
        keepShot(seen, QStringLiteral("sso-embedded-form"));
        QVERIFY2(shown, "the provider's form is not on screen inside the page");

        // A person clicks into the user name field and types: the keys reach the program's window.
        QVERIFY(X11Input::click(view, QPoint(view->width() / 2, 150)));
        QVERIFY(X11Input::type(QStringLiteral("mei")));
        QVERIFY(X11Input::key("Tab"));
        QVERIFY(X11Input::type(QStringLiteral("secret")));
        QVERIFY(X11Input::key("Return"));
        QVERIFY2(_client->waitFor([&] { return _provider->formSignIns() == QStringList{QStringLiteral("mei")}; }),
                 qPrintable(_provider->formSignIns().join(QLatin1Char(','))));
        // Pushed over the settings, the page closed itself: the account is shown.
        QVERIFY(_client->waitFor([] {
            auto *title = X11Client::shown<QLabel>(QStringLiteral("account-title"));
            return title && title->text() == QLatin1String("Mei Lin");
        }));
        QVERIFY(!X11Client::shown(QStringLiteral("sso-login-page")));
        QVERIFY(_browser->opened.isEmpty());
    }
};

LETTRA_X11_TEST_MAIN(tst_x11_sso_embed, TestX11SsoEmbed)

#include "tst_x11_sso_embed.moc"
