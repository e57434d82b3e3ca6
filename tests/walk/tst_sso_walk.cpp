// Signing in to the add-on's account in the real main window, both roads, driven by mouse
// clicks and key presses: Settings → Account → Sign in shows the provider's sign-in page through
// the client's web program (a window of its own on this virtual screen), the user types a user name and a password and
// sends the form, the page says "Signed in" and the account section shows the account. Then,
// signed out again, "Sign in with the browser" hands the same provider page to the (fake)
// system browser, whose redirect comes back as a link from a later start of the program.
// Peers: the add-on's fake service and sign-in provider (with its sign-in form) on 127.0.0.1.

#include "main.h"

#include "account/browser_opener.h"
#include "account/ui/sso_login_page.h"
#include "account/ui/sso_web_view.h"
#include "core/storage/secure_storage.h"
#include "placement_memory.h"
#include "platform/async/clock.h"
#include "platform/stores/secure_store.h"
#include "platform/ui/engine_view.h"
#include "providers/core_providers.h"
#include "support/recording_browser.h"
#include "support/fake_addon_service.h"
#include "support/fake_sso_provider.h"
#include "support/fresh_home.h"
#include "support/lettra_test_main.h"
#include "ui/main_window.h"
#include "window_state_store.h"

#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QUrlQuery>

#include <memory>

namespace {
constexpr int kWaitMs = 60000;



QByteArray walkHome;
} // namespace

class TestSsoWalk : public QObject {
    Q_OBJECT

    FakeClock _clock;
    FakeAddonService _service{TestPeer::Tls::Off, 0};
    FakeSsoProvider _provider{&_service.peer()};
    std::shared_ptr<RecordingBrowser> _browser = std::make_shared<RecordingBrowser>();
    std::unique_ptr<WindowStateStore> _placementStore;
    std::unique_ptr<PlacementMemory> _placement;
    std::unique_ptr<MainWindow> _window;

    void settle()
    {
        _clock.advance(1000);
        QCoreApplication::processEvents();
    }
    template<typename T = QWidget>
    T *shown(const QString &name) const
    {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            for (T *widget : top->findChildren<T *>(name)) {
                if (widget->isVisible())
                    return widget;
            }
        }
        return nullptr;
    }
    static bool reachable(QWidget *widget)
    {
        if (!widget || !widget->isVisible() || widget->rect().isEmpty())
            return false;
        QWidget *top = widget->window();
        QWidget *at = top->childAt(widget->mapTo(top, widget->rect().center()));
        return at == widget || widget->isAncestorOf(at);
    }
    void click(const QString &name)
    {
        QPointer<QWidget> target;
        QTRY_VERIFY_WITH_TIMEOUT((settle(), target = shown(name), reachable(target)), kWaitMs);
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->rect().center());
    }
    tavrin::SsoLoginPage *loginPage() const { return shown<tavrin::SsoLoginPage>(QStringLiteral("sso-login-page")); }
    void openAccountSection()
    {
        click(QStringLiteral("settings-entry-ext:ardelon.tavrin_mail.pro.account"));
    }
    void expectSignedIn()
    {
        QTRY_VERIFY_WITH_TIMEOUT((settle(), shown<QLabel>(QStringLiteral("account-title")) != nullptr), kWaitMs);
        QCOMPARE(shown<QLabel>(QStringLiteral("account-title"))->text(), QStringLiteral("Mei Lin"));
        QCOMPARE(shown<QLabel>(QStringLiteral("account-email"))->text(), QStringLiteral("mei@example.com"));
    }

private slots:
    void initTestCase()
    {
        overrideSecureStorage(std::make_shared<MemorySecureStore>());
        FakeSsoProvider *provider = &_provider;
        _service.serveSso([provider](const QString &token) { return provider->isValidAccessToken(token); });
        _provider.setSignInForm(true);
        qputenv("TAVRIN_PRO_SERVICE_URL", _service.baseUrl().toUtf8());
        qputenv("TAVRIN_PRO_SSO_URL", _service.baseUrl().toUtf8());
        qputenv("TAVRIN_PRO_WEB_ENGINE", LETTRA_SSO_WEB_PROGRAM);
        tavrin::BrowserOpener::setCurrent(_browser);
        tavrin::SchemeRegistration::setHook([] {});

        _placementStore = WindowStateStore::createDefault();
        _placement = std::make_unique<PlacementMemory>(*_placementStore);
        _window = std::make_unique<MainWindow>(*_placement, HostLanguage::English, &_clock);
        _window->setTrayAvailability([] { return false; });
        _window->setStartMaximized(false);
        _window->resize(1280, 800);
        auto *engine = new EngineView();
        _window->setEngineView(engine);
        AppMainOptions options;
        options.scopeOverrides.push_back(syncClockProvider.overrideWithValue(static_cast<Clock *>(&_clock)));
        appMain(engine, std::move(options));
        QTRY_VERIFY_WITH_TIMEOUT(_window->isVisible(), kWaitMs);
        QApplication::setActiveWindow(_window.get());
        QVERIFY(QTest::qWaitForWindowActive(_window.get()));
    }

    void cleanupTestCase() { _window.reset(); }

    // Settings → Account → Sign in: the provider's page inside the client.
    void signInInsideTheClient()
    {
        // Without instances the client opens the settings.
        openAccountSection();
        click(QStringLiteral("account-sign-in"));
        QTRY_VERIFY_WITH_TIMEOUT((settle(), loginPage() && loginPage()->phase() == tavrin::SsoLoginPage::Phase::web), kWaitMs);
        tavrin::SsoLoginPage *page = loginPage();
        QStringList successTitles;
        connect(page, &tavrin::SsoLoginPage::phaseChanged, this, [page, &successTitles](tavrin::SsoLoginPage::Phase phase) {
            if (phase == tavrin::SsoLoginPage::Phase::success)
                successTitles << page->findChild<QLabel *>(QStringLiteral("sso-login-success-title"))->text();
        });
        auto *view = page->findChild<tavrin::SsoInAppWebView *>(QStringLiteral("sso-login-webview"));
        QVERIFY(view && view->isVisible());
        QVERIFY(shown(QStringLiteral("sso-login-hint")));
        QVERIFY(shown(QStringLiteral("sso-login-progress")));
        // The page can be closed while the provider's page is shown.
        QVERIFY(reachable(shown(QStringLiteral("sso-login-close"))));
        // The provider's sign-in page is in, in the web program's window: offscreen a window of its
        // own, which the page names.
        QTRY_VERIFY_WITH_TIMEOUT((settle(), view->windowShown()), kWaitMs);
        QVERIFY(!view->embedded());
        QVERIFY(shown(QStringLiteral("sso-login-own-window-text")));
        QTRY_VERIFY_WITH_TIMEOUT((settle(), page->progress() == 1.0), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT((settle(), view->pageTitle()), QStringLiteral("Sign in to ARDELON"), kWaitMs);
        QVERIFY(_browser->opened.isEmpty());

        // The user name field has the keyboard (the page's autofocus); Tab to the password; Enter
        // sends. The program's window is on a virtual screen of its own: the keys go through it.
        view->typeText(QStringLiteral("mei"));
        view->pressKey(QStringLiteral("Tab"));
        view->typeText(QStringLiteral("correct horse"));
        view->pressKey(QStringLiteral("Return"));

        QTRY_COMPARE_WITH_TIMEOUT((settle(), successTitles), QStringList{QStringLiteral("Signed in")}, kWaitMs);
        QCOMPARE(_provider.formSignIns(), QStringList{QStringLiteral("mei")});
        // Pushed over the settings, the page closed itself: the section shows the account.
        QTRY_VERIFY_WITH_TIMEOUT((settle(), loginPage() == nullptr), kWaitMs);
        expectSignedIn();
        QCOMPARE(_service.ssoDevices().size(), 1);
        QVERIFY(_browser->opened.isEmpty());
        // The view's profile lives in the client's own data folder.
        const QString profile = tavrin::ssoWebProfileFolder();
        QVERIFY(profile.startsWith(QString::fromLocal8Bit(walkHome) + QLatin1Char('/')));
        QVERIFY(QDir(profile).exists());
    }

    // Signed out, "Sign in with the browser": the system browser's road, no embedded page.
    void signInThroughTheSystemBrowser()
    {
        click(QStringLiteral("account-sign-out"));
        click(QStringLiteral("account-sign-out-confirm"));
        click(QStringLiteral("account-browser-sign-in"));
        QTRY_VERIFY_WITH_TIMEOUT((settle(), loginPage() && loginPage()->phase() == tavrin::SsoLoginPage::Phase::browser), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT((settle(), shown(QStringLiteral("sso-login-browser-waiting")) != nullptr), kWaitMs);
        QVERIFY(!loginPage()->findChild<QWidget *>(QStringLiteral("sso-login-webview")));
        QCOMPARE(_browser->opened.size(), 1);

        const QUrl redirect = submitProviderForm(_browser->opened.first(), QStringLiteral("mei"), QStringLiteral("again"));
        QVERIFY(tavrin::matchesRedirect(redirect));
        // The desktop starts the program with the link; the running one takes it.
        _window->handleActivation(redirect.toString(QUrl::FullyEncoded));
        QTRY_VERIFY_WITH_TIMEOUT((settle(), shown<QLabel>(QStringLiteral("sso-login-success-title")) != nullptr), kWaitMs);
        QCOMPARE(shown<QLabel>(QStringLiteral("sso-login-success-title"))->text(), QStringLiteral("Signed in"));
        click(QStringLiteral("sso-login-done"));
        openAccountSection();
        expectSignedIn();
        QCOMPARE(_provider.formSignIns(), (QStringList{QStringLiteral("mei"), QStringLiteral("mei")}));
        QCOMPARE(_browser->opened.size(), 1);
    }
};

LETTRA_TEST_CUSTOM_MAIN(tst_sso_walk)
{
    char pattern[] = "/tmp/lettra-sso-walk-XXXXXX";
    if (!mkdtemp(pattern))
        qFatal("no temporary folder");
    walkHome = pattern;
    pointHomeAt(walkHome);
    qunsetenv(MainWindow::smokeMinimizeVariable);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavrin Mail"));
    QApplication::setOrganizationName(QStringLiteral("Ardelon"));
    QApplication::setQuitOnLastWindowClosed(false);
    int result = 0;
    {
        TestSsoWalk test;
        result = QTest::qExec(&test, argc, argv);
    }
    QDir(QString::fromLocal8Bit(walkHome)).removeRecursively();
    return result;
}

#include "tst_sso_walk.moc"
