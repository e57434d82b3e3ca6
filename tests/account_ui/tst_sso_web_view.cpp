// The sign-in page's embedded web view without the engine: a stand-in engine plays the view's
// reports, so the navigation decision, the page's guard, progress, load errors and the falls
// back to the system browser are shown against the fake provider and service.
#include "../account/account_world.h"

#include "account/browser_opener.h"
#include "account/ui/sso_login_page.h"
#include "account/ui/sso_web_view.h"

#include "platform/diag/debug_log.h"
#include "support/lettra_test_main.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

using namespace tavrin;

namespace {

class WebPageBrowser final : public BrowserOpener {
public:
    QList<QUrl> opened;
    QCoro::Task<BrowserOpenResult> open(QUrl url) override
    {
        opened << url;
        co_return BrowserOpenResult{true, {}};
    }
};

// Plays the engine: a plain widget per view; the test sends the view's reports.
class FakeEngine final : public SsoWebEngine {
public:
    QString refuse;
    SsoWebEngineEvents *events = nullptr;
    QList<QUrl> loaded;
    QWidget *createView(const SsoWebEngineOptions &options, SsoWebEngineEvents *reports, QWidget *parent, QString *failure) override
    {
        if (!refuse.isEmpty()) {
            *failure = refuse;
            return nullptr;
        }
        events = reports;
        loaded << options.address;
        return new QWidget(parent);
    }
};

// A page over the world's flow in a window, its web view made by `engine`.
// The desktop's keyring as the user meets it: not running, locked (reads answer, writes are
// refused), or running; it can start or be unlocked while the client runs.
class KeyringStandIn final : public SecureStore {
public:
    enum class State { running, absent, locked };
    State state = State::running;
    MemorySecureStore values;

    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        if (state == State::absent)
            throw SecureStoreError(QStringLiteral("read failed: no keyring service is running"));
        co_return co_await values.read(key);
    }
    QCoro::Task<void> write(QString key, QString value) override
    {
        if (state != State::running)
            throw SecureStoreError(QStringLiteral("write failed: the keyring is not available"));
        co_await values.write(key, value);
    }
    QCoro::Task<void> remove(QString key) override
    {
        if (state == State::absent)
            throw SecureStoreError(QStringLiteral("delete failed: no keyring service is running"));
        co_await values.remove(key);
    }
};

struct PageHost {
    AccountWorld world;
    std::unique_ptr<AccountStore> store;
    SsoLoginFlow flow;
    FakeEngine engine;
    std::optional<SsoWebViewConfig> config;
    QWidget window;
    SsoLoginPage *page = nullptr;

    // Over `keyring` for the account's tokens and the device identity (the world's memory
    // store when null).
    explicit PageHost(std::shared_ptr<SecureStore> keyring = {})
        : store(world.newStore(keyring)), flow(world.flowOptions(store.get(), keyring))
    {
        SsoLoginPage::setWebViewBuilder([this](SsoWebViewConfig given, QWidget *parent, QString *failure) -> QWidget * {
            config = given;
            return SsoInAppWebView::create(engine, std::move(given), parent, failure);
        });
    }
    ~PageHost() { SsoLoginPage::setWebViewBuilder({}); }
    void open(bool preferBrowser = false)
    {
        auto *layout = new QVBoxLayout(&window);
        page = new SsoLoginPage(SsoLoginPage::Args{SsoLoginMode::signIn, std::nullopt, preferBrowser, false}, &flow,
                                SsoLoginPage::Exit{[] { return false; }, [](bool) {}, [](const QString &) {}});
        layout->addWidget(page);
        window.resize(800, 640);
        window.show();
    }
    // The provider's answer to the address the view was given: the redirect back.
    QUrl redirect() const { return AccountWorld::followAtProvider(engine.loaded.value(0)); }
    double drawnProgress() const { return page->findChild<QWidget *>(QStringLiteral("sso-login-progress"))->property("progress").toDouble(); }
};

QString waitingText()
{
    return QStringLiteral("The sign-in page is open in your browser. You will be returned to the app automatically "
                          "(Google accounts must use this path).");
}

bool showsText(QWidget *root, const QString &text)
{
    for (QLabel *label : root->findChildren<QLabel *>()) {
        if (label->isVisible() && label->text() == text)
            return true;
    }
    return false;
}

} // namespace

class TstSsoWebView : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::English));
        _browser = std::make_shared<WebPageBrowser>();
        BrowserOpener::setCurrent(_browser);
        SchemeRegistration::setHook([] {});
    }

    // How the provider's redirect reaches the view; each way completes the attempt exactly once.
    void redirectReports_data()
    {
        QTest::addColumn<QStringList>("reports");
        QTest::newRow("link click") << QStringList{QStringLiteral("navigate")};
        // A 302 to the app's scheme: the engine asks about the new address (a form's request) or
        // ends the load with it (a load it started).
        QTest::newRow("302 asked") << QStringList{QStringLiteral("start-page"), QStringLiteral("navigate")};
        QTest::newRow("302 stopped") << QStringList{QStringLiteral("start-page"), QStringLiteral("stop")};
        QTest::newRow("history update") << QStringList{QStringLiteral("history")};
        QTest::newRow("three times") << QStringList{QStringLiteral("navigate"), QStringLiteral("stop"), QStringLiteral("history")};
    }
    void redirectReports()
    {
        QFETCH(QStringList, reports);
        PageHost host;
        host.open();
        QTRY_COMPARE(host.page->phase(), SsoLoginPage::Phase::web);
        QVERIFY(host.page->findChild<QWidget *>(QStringLiteral("sso-login-webview")));
        QCOMPARE(host.engine.loaded.size(), 1);
        const QUrl redirect = host.redirect();
        QVERIFY(matchesRedirect(redirect));
        QList<SsoLoginPage::Phase> phases;
        connect(host.page, &SsoLoginPage::phaseChanged, host.page, [&phases](SsoLoginPage::Phase phase) { phases << phase; });
        for (const QString &report : reports) {
            if (report == QLatin1String("navigate"))
                QVERIFY(!host.engine.events->navigationRequested(redirect, true));
            else if (report == QLatin1String("start-page"))
                host.engine.events->loadStarted(host.engine.loaded.first());
            else if (report == QLatin1String("stop"))
                host.engine.events->loadStopped(redirect);
            else
                host.engine.events->historyUpdated(redirect);
        }
        QTRY_COMPARE(host.page->phase(), SsoLoginPage::Phase::success);
        QCOMPARE(phases, (QList<SsoLoginPage::Phase>{SsoLoginPage::Phase::exchanging, SsoLoginPage::Phase::success}));
        QCOMPARE(host.world.provider.tokenRequests(), 1);
        QCOMPARE(host.world.service.ssoDevices().size(), 1);
        QVERIFY(host.store->isSignedIn());
        QVERIFY(_browser->opened.isEmpty());
    }

    // Sign-in while the desktop's keyring cannot keep the device's credentials: the page says
    // so; once the keyring is started (or unlocked), Retry signs in, in the same run.
    void keychainComesBackForRetry_data()
    {
        QTest::addColumn<int>("down");
        QTest::addColumn<int>("retriesWhileDown");
        const int absent = int(KeyringStandIn::State::absent);
        const int locked = int(KeyringStandIn::State::locked);
        QTest::newRow("no keyring running, then started") << absent << 0;
        QTest::newRow("keyring locked, then unlocked") << locked << 0;
        QTest::newRow("Retry before the keyring is started") << absent << 1;
    }
    void keychainComesBackForRetry()
    {
        QFETCH(int, down);
        QFETCH(int, retriesWhileDown);
        auto keyring = std::make_shared<KeyringStandIn>();
        keyring->state = KeyringStandIn::State(down);
        PageHost host(keyring);
        host.open();
        const QString message = QStringLiteral("The system keychain is unavailable, so the device credentials cannot be "
                                               "saved — start or unlock it (a Secret Service such as gnome-keyring), then Retry");
        // The user signs in at the provider's page inside the client.
        const auto signInAtTheProvider = [&host] {
            QTRY_COMPARE(host.page->phase(), SsoLoginPage::Phase::web);
            const QUrl redirect = AccountWorld::followAtProvider(host.engine.loaded.last());
            QVERIFY(!host.engine.events->navigationRequested(redirect, true));
        };
        for (int attempt = 0; attempt <= retriesWhileDown; ++attempt) {
            signInAtTheProvider();
            QTRY_COMPARE(host.page->phase(), SsoLoginPage::Phase::error);
            QCOMPARE(host.page->errorCode(), std::optional<QString>(QStringLiteral("keychain_unavailable")));
            // The error view is built on the phase change and shown on the next turn.
            QTRY_VERIFY(showsText(host.page, message));
            QVERIFY(!host.store->isSignedIn());
            if (attempt < retriesWhileDown)
                QTest::mouseClick(host.page->findChild<QPushButton *>(QStringLiteral("sso-login-retry")), Qt::LeftButton);
        }
        keyring->state = KeyringStandIn::State::running;
        QTest::mouseClick(host.page->findChild<QPushButton *>(QStringLiteral("sso-login-retry")), Qt::LeftButton);
        signInAtTheProvider();
        QTRY_COMPARE(host.page->phase(), SsoLoginPage::Phase::success);
        QVERIFY(host.store->isSignedIn());
        QCOMPARE(host.world.service.ssoDevices().size(), 1);
        QCOMPARE(keyring->values.values().value(DeviceIdentityStore::kIdKey), host.world.service.ssoDevices().first().id);
        QVERIFY(keyring->values.values().contains(AccountStore::kRefreshKey));
    }

    // What the view may load, what it reports and what the page draws and logs.
    void decisionsProgressAndErrors()
    {
        PageHost host;
        host.open();
        QTRY_COMPARE(host.page->phase(), SsoLoginPage::Phase::web);
        SsoWebEngineEvents *events = host.engine.events;
        DebugLogCapture log;
        const QString base = host.world.provider.peer().baseUrl();
        struct Case {
            const char *address;
            bool mainFrame;
            bool allowed;
        };
        const Case cases[] = {
            {"/realms/ardelon/protocol/openid-connect/auth?x=1", true, true},
            // Another scheme or another host than the redirect's: not a redirect.
            {"http://oauth2redirect/?code=1&state=2", true, true},
            {"https://127.0.0.2/account?code=1", true, true},
            {"tavrinmailpro://elsewhere?code=1", true, false},
            // Only web pages in the main frame; local files never.
            {"file:///etc/passwd", true, false},
            {"qrc:/tavrin_mail_pro/pro_logo.svg", true, false},
            {"data:text/html,<b>hi</b>", true, false},
            {"about:blank", false, true},
            {"file:///etc/passwd", false, false},
            {"", true, false},
        };
        for (const Case &c : cases) {
            QString address = QString::fromLatin1(c.address);
            if (address.startsWith(QLatin1Char('/')))
                address = base + address;
            QCOMPARE(events->navigationRequested(QUrl(address), c.mainFrame), c.allowed);
        }
        QCOMPARE(host.page->phase(), SsoLoginPage::Phase::web);

        events->progressed(10);
        QCOMPARE(host.drawnProgress(), 0.1);
        host.config->onProgress(0.105);
        QCOMPARE(host.page->progress(), 0.105);
        QCOMPARE(host.drawnProgress(), 0.1);
        host.config->onProgress(0.12);
        QCOMPARE(host.drawnProgress(), 0.12);
        events->progressed(250);
        QCOMPARE(host.drawnProgress(), 1.0);
        events->progressed(-3);
        QCOMPARE(host.drawnProgress(), 0.0);

        log.clear();
        events->httpFailed(404, QString());
        QVERIFY(log.lines().isEmpty());
        events->httpFailed(503, QString());
        events->httpFailed(599, QString());
        events->loadFailed(QStringLiteral("net::ERR_CONNECTION_REFUSED"));
        QCOMPARE(log.lines(), (QStringList{QStringLiteral("登录页加载失败：Service Unavailable (503)"),
                                           QStringLiteral("登录页加载失败：HTTP 599 (599)"),
                                           QStringLiteral("登录页加载失败：net::ERR_CONNECTION_REFUSED")}));
        // Errors are logged only: the provider's page stays.
        QCOMPARE(host.page->phase(), SsoLoginPage::Phase::web);

        // The hint row's button hands the same attempt to the system browser.
        const QUrl redirect = host.redirect();
        _browser->opened.clear();
        auto *hint = host.page->findChild<QWidget *>(QStringLiteral("sso-login-hint"));
        QVERIFY(hint && hint->isVisible());
        QVERIFY(showsText(hint, QStringLiteral("For Google accounts use the system browser — Google blocks sign-in from embedded browsers.")));
        QTest::mouseClick(hint->findChild<QPushButton *>(QStringLiteral("sso-login-browser")), Qt::LeftButton);
        // A late report of the view that was left (not yet deleted) completes nothing.
        QVERIFY(!events->navigationRequested(redirect, true));
        QTRY_VERIFY(showsText(host.page, waitingText()));
        QCOMPARE(_browser->opened, QList<QUrl>{host.engine.loaded.first()});
        QCOMPARE(host.world.provider.tokenRequests(), 0);
        QCOMPARE(host.page->phase(), SsoLoginPage::Phase::browser);
    }

    // Where the engine cannot be used, the page goes the system browser's road with its texts.
    void fallsBackToTheBrowser_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("logged");
        QTest::newRow("engine library missing") << QStringLiteral("missing") << QStringLiteral("内嵌登录页不可用，改用系统浏览器：/nowhere/lettra_sso_web_engine.so: no such file");
        QTest::newRow("engine makes no view") << QStringLiteral("refuse") << QStringLiteral("内嵌登录页不可用，改用系统浏览器：no GPU and no software rendering");
        // The real engine plug-in, on a machine without the engine's page process.
        QTest::newRow("engine process missing") << QStringLiteral("no-process") << QStringLiteral("内嵌登录页不可用，改用系统浏览器：the engine's page process (QtWebEngineProcess) is not installed");
        QTest::newRow("page process ends at start") << QStringLiteral("crash") << QStringLiteral("内嵌登录页无法启动，改用系统浏览器：the page process crashed (exit code 11)");
    }
    void fallsBackToTheBrowser()
    {
        QFETCH(QString, how);
        QFETCH(QString, logged);
        DebugLogCapture log;
        _browser->opened.clear();
        PageHost host;
        if (how == QLatin1String("missing")) {
            SsoLoginPage::setWebViewBuilder({});
            qputenv("TAVRIN_PRO_WEB_ENGINE", "/nowhere/lettra_sso_web_engine.so");
        } else if (how == QLatin1String("no-process")) {
            SsoLoginPage::setWebViewBuilder({});
            qputenv("TAVRIN_PRO_WEB_ENGINE", LETTRA_SSO_WEB_ENGINE_PATH);
            qputenv("QTWEBENGINEPROCESS_PATH", "/nowhere/QtWebEngineProcess");
        } else if (how == QLatin1String("refuse")) {
            host.engine.refuse = QStringLiteral("no GPU and no software rendering");
        }
        host.open();
        if (how == QLatin1String("crash")) {
            QTRY_COMPARE(host.page->phase(), SsoLoginPage::Phase::web);
            host.engine.events->engineFailed(QStringLiteral("the page process crashed (exit code 11)"));
        }
        QTRY_COMPARE(host.page->phase(), SsoLoginPage::Phase::browser);
        QTRY_VERIFY(showsText(host.page, waitingText()));
        QVERIFY(showsText(host.page, QStringLiteral("For Google accounts use the system browser — Google blocks sign-in from embedded browsers.")));
        QVERIFY(host.page->findChild<QPushButton *>(QStringLiteral("sso-login-cancel")));
        QVERIFY(!host.page->findChild<QWidget *>(QStringLiteral("sso-login-webview")));
        QCOMPARE(_browser->opened.size(), 1);
        QVERIFY(log.lines().contains(logged));
        qunsetenv("TAVRIN_PRO_WEB_ENGINE");
        qunsetenv("QTWEBENGINEPROCESS_PATH");

        // The attempt is the same: the browser's redirect signs in.
        const QUrl redirect = AccountWorld::followAtProvider(_browser->opened.first());
        SsoLoginPage finishing(SsoLoginPage::Args::fromRoute(QUrlQuery(redirect.query())), &host.flow,
                               SsoLoginPage::Exit{[] { return false; }, [](bool) {}, [](const QString &) {}});
        finishing.show();
        QTRY_COMPARE(finishing.phase(), SsoLoginPage::Phase::success);
        QVERIFY(host.store->isSignedIn());
    }

private:
    std::shared_ptr<WebPageBrowser> _browser;
};

LETTRA_TEST_MAIN(tst_sso_web_view, TstSsoWebView)
#include "tst_sso_web_view.moc"
