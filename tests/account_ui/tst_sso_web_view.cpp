// The sign-in page's web view. The view's decisions run where the web program runs them: over
// the engine's reports with the page's config (here fed by the test), so the navigation
// decision, the page's guard, progress and load errors are shown against the fake provider and
// service without the engine. Then the program itself: every way it can fail takes the page to
// the system browser with the reason logged and nothing left running, and a hostile provider
// page gets no dialog, no permission and no download, and still signs in.
#include "../account/account_world.h"

#include "account/browser_opener.h"
#include "account/ui/sso_login_page.h"
#include "account/ui/sso_web_view.h"

#include "platform/diag/debug_log.h"
#include "support/recording_browser.h"
#include "support/lettra_test_main.h"
#include "support/process_table.h"
#include "support/fake_sso_provider.h"

#include <QDirIterator>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <csignal>
#include <cerrno>

#include <sys/prctl.h>
#include <unistd.h>

using namespace tavrin;

namespace {


// The processes whose parent is this test (which adopts the orphans of its children: the
// engine's processes of a program that ended count as its own).
QList<qint64> childProcesses()
{
    QList<qint64> children;
    for (const ProcessEntry &process : runningProcesses()) {
        if (process.parent == ::getpid())
            children << process.pid;
    }
    return children;
}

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

bool running(qint64 pid)
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno != ESRCH);
}

// The processes still running in process group `group` (the web program's: its engine's page
// processes join it), by name.
QStringList runningInGroup(qint64 group)
{
    QStringList members;
    for (const ProcessEntry &process : runningProcesses()) {
        if (process.group == group)
            members << QStringLiteral("%1 %2").arg(process.pid).arg(process.name);
    }
    return members;
}

// A page over the world's flow in a window. Its web view is either the reports alone (the test
// plays the engine, the view's decisions run as in the program) or the web program given.
struct PageHost {
    AccountWorld world;
    std::unique_ptr<AccountStore> store;
    SsoLoginFlow flow;
    std::optional<SsoWebViewConfig> config;
    std::unique_ptr<SsoWebViewReports> reports;
    QList<QUrl> loaded;
    // Where the page went when it left ("/home": nothing below it to go back to).
    QStringList wentTo;
    QTemporaryDir profile;
    QWidget window;
    SsoLoginPage *page = nullptr;

    enum class View { reports, program };
    // Over `keyring` for the account's tokens and the device identity (the world's memory
    // store when null).
    explicit PageHost(View view = View::reports, QString program = {}, std::shared_ptr<SecureStore> keyring = {})
        : store(world.newStore(keyring)), flow(world.flowOptions(store.get(), keyring))
    {
        if (view == View::reports) {
            SsoLoginPage::setWebViewBuilder([this](SsoWebViewConfig given, QWidget *parent, QString *) -> QWidget * {
                config = given;
                loaded << given.initialUrl;
                reports = std::make_unique<SsoWebViewReports>(std::move(given));
                auto *view = new QWidget(parent);
                view->setObjectName(QStringLiteral("sso-login-webview"));
                return view;
            });
            return;
        }
        SsoLoginPage::setWebViewBuilder([this, program](SsoWebViewConfig given, QWidget *parent, QString *failure) -> QWidget * {
            loaded << given.initialUrl;
            SsoInAppWebView::Options options;
            options.program = program;
            options.profileFolder = profile.filePath(QStringLiteral("sso_web"));
            options.clock = &world.clock;
            options.embed = false;
            return SsoInAppWebView::create(std::move(given), std::move(options), parent, failure);
        });
    }
    ~PageHost() { SsoLoginPage::setWebViewBuilder({}); }
    SsoWebEngineEvents *events() const { return reports.get(); }
    void open(bool preferBrowser = false)
    {
        auto *layout = new QVBoxLayout(&window);
        page = new SsoLoginPage(SsoLoginPage::Args{SsoLoginMode::signIn, std::nullopt, preferBrowser, false}, &flow,
                                SsoLoginPage::Exit{[] { return false; }, [](bool) {}, [this](const QString &location) { wentTo << location; }});
        layout->addWidget(page);
        window.resize(800, 640);
        window.show();
    }
    SsoInAppWebView *view() const { return page->findChild<SsoInAppWebView *>(QStringLiteral("sso-login-webview")); }
    // The provider's answer to the address the view was given: the redirect back.
    QUrl redirect() const { return AccountWorld::followAtProvider(loaded.value(0)); }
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

// A stand-in for the web program: a shell script that writes its process id beside itself.
QString standIn(const QTemporaryDir &folder, const QByteArray &body)
{
    const QString path = folder.filePath(QStringLiteral("stand-in.sh"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write("#!/bin/sh\necho $$ > \"$(dirname \"$0\")/pid\"\n" + body);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

} // namespace

class TstSsoWebView : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::English));
        _browser = std::make_shared<RecordingBrowser>();
        BrowserOpener::setCurrent(_browser);
        SchemeRegistration::setHook([] {});
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    }

    // Each test starts with a browser that opened nothing and the program found as the client
    // finds it, whichever test ran before and however it ended.
    void init() { _browser->opened.clear(); }
    void cleanup()
    {
        qunsetenv("TAVRIN_PRO_WEB_ENGINE");
        qunsetenv("QTWEBENGINEPROCESS_PATH");
        SsoLoginPage::setWebViewBuilder({});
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
        QCOMPARE(host.loaded.size(), 1);
        const QUrl redirect = host.redirect();
        QVERIFY(matchesRedirect(redirect));
        QList<SsoLoginPage::Phase> phases;
        connect(host.page, &SsoLoginPage::phaseChanged, host.page, [&phases](SsoLoginPage::Phase phase) { phases << phase; });
        for (const QString &report : reports) {
            if (report == QLatin1String("navigate"))
                QVERIFY(!host.events()->navigationRequested(redirect, true));
            else if (report == QLatin1String("start-page"))
                host.events()->loadStarted(host.loaded.first());
            else if (report == QLatin1String("stop"))
                host.events()->loadStopped(redirect);
            else
                host.events()->historyUpdated(redirect);
        }
        QTRY_COMPARE(host.page->phase(), SsoLoginPage::Phase::success);
        QCOMPARE(phases, (QList<SsoLoginPage::Phase>{SsoLoginPage::Phase::exchanging, SsoLoginPage::Phase::success}));
        QCOMPARE(host.world.provider.tokenRequests(), 1);
        QCOMPARE(host.world.service.ssoDevices().size(), 1);
        QVERIFY(host.store->isSignedIn());
        QVERIFY(_browser->opened.isEmpty());
    }

    // What the page's bar says of an address, against the provider's https://login.ardelon.com
    // (or its local stand-in on 127.0.0.1:4000).
    void addressMarks_data()
    {
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("providers");
        QTest::addColumn<bool>("secure");
        const QString real = QStringLiteral("https://login.ardelon.com/realms/ardelon/protocol/openid-connect/auth?state=s");
        const QString local = QStringLiteral("http://127.0.0.1:4000/realms/ardelon/protocol/openid-connect/auth");
        QTest::newRow("the provider") << real << "https://login.ardelon.com/realms/x" << "login.ardelon.com" << true << true;
        QTest::newRow("the provider, its port written") << real << "https://LOGIN.ardelon.com:443/" << "login.ardelon.com" << true << true;
        QTest::newRow("the provider's host, another port") << real << "https://login.ardelon.com:8443/" << "login.ardelon.com:8443" << false << true;
        QTest::newRow("the provider's host over http") << real << "http://login.ardelon.com/" << "login.ardelon.com" << false << false;
        QTest::newRow("a look-alike host") << real << "https://login.ardelon.com.example.net/auth" << "login.ardelon.com.example.net" << false << true;
        QTest::newRow("another host over http") << real << "http://sign-in.example.net/" << "sign-in.example.net" << false << false;
        QTest::newRow("a private address over http") << real << "http://10.0.0.8/login" << "10.0.0.8" << false << false;
        QTest::newRow("local provider") << local << "http://127.0.0.1:4000/x" << "127.0.0.1:4000" << true << true;
        QTest::newRow("another local port") << local << "http://127.0.0.1:4001/x" << "127.0.0.1:4001" << false << true;
        QTest::newRow("localhost") << local << "http://localhost:4000/" << "localhost:4000" << false << true;
        QTest::newRow("IPv6 loopback") << local << "http://[::1]:4000/" << "[::1]:4000" << false << true;
        QTest::newRow("a host named like loopback") << local << "http://127.0.0.1.example.net/" << "127.0.0.1.example.net" << false << false;
    }
    void addressMarks()
    {
        QFETCH(QString, provider);
        QFETCH(QString, shown);
        QFETCH(QString, host);
        QFETCH(bool, providers);
        QFETCH(bool, secure);
        const SsoPageAddress address = SsoPageAddress::of(QUrl(shown), QUrl(provider));
        QCOMPARE(address.host, host);
        QCOMPARE(address.provider, providers);
        QCOMPARE(address.secure, secure);
    }

    // The bar says the host of the page shown as the engine reports it, marked when it is not
    // the provider's and when it is not private; the redirect back is no page to show.
    void addressInTheBar()
    {
        PageHost host;
        host.open();
        QTRY_COMPARE(host.page->phase(), SsoLoginPage::Phase::web);
        const auto shown = [&host](const QString &name) {
            auto *label = host.page->findChild<QLabel *>(name);
            return label && label->isVisible();
        };
        const auto hostText = [&host] { return host.page->findChild<QLabel *>(QStringLiteral("sso-login-address-host"))->text(); };
        const QString providerHost = QStringLiteral("127.0.0.1:%1").arg(host.world.provider.peer().port());
        // Before the engine says anything: the page the attempt begins at.
        QTRY_VERIFY(shown(QStringLiteral("sso-login-address-host")));
        QCOMPARE(hostText(), providerHost);
        QVERIFY(!shown(QStringLiteral("sso-login-address-foreign")));
        QVERIFY(!shown(QStringLiteral("sso-login-address-insecure")));
        struct Step {
            QString address;
            QString host;
            bool foreign;
            bool insecure;
        };
        const QString otherPort = QStringLiteral("http://127.0.0.1:%1/realms/ardelon/protocol/openid-connect/auth")
                                      .arg(host.world.provider.peer().port() + 1);
        const Step steps[] = {
            {otherPort, QStringLiteral("127.0.0.1:%1").arg(host.world.provider.peer().port() + 1), true, false},
            {QStringLiteral("https://accounts.example.net/signin"), QStringLiteral("accounts.example.net"), true, false},
            {QStringLiteral("http://accounts.example.net/signin"), QStringLiteral("accounts.example.net"), true, true},
            {host.loaded.first().toString(), providerHost, false, false},
        };
        for (const Step &step : steps) {
            host.events()->historyUpdated(QUrl(step.address));
            QCOMPARE(hostText(), step.host);
            QCOMPARE(shown(QStringLiteral("sso-login-address-foreign")), step.foreign);
            QCOMPARE(shown(QStringLiteral("sso-login-address-insecure")), step.insecure);
            QCOMPARE(host.page->shownAddress(), std::optional<QUrl>(QUrl(step.address)));
        }
        QCOMPARE(host.page->findChild<QLabel *>(QStringLiteral("sso-login-address-insecure"))->text(), QStringLiteral("Not secure (no https)"));
        // The redirect back completes the attempt and is never said as a page.
        host.events()->historyUpdated(host.redirect());
        QTRY_COMPARE(host.page->phase(), SsoLoginPage::Phase::success);
        QVERIFY(!shown(QStringLiteral("sso-login-address-host")));
        QCOMPARE(host.page->shownAddress(), std::nullopt);
    }

    // Esc leaves the sign-in page as its close button does: the attempt is dropped and the page
    // goes (here home, with nothing below it).
    void escLeavesAsTheCloseButton_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("close button") << false;
        QTest::newRow("Esc") << true;
    }
    void escLeavesAsTheCloseButton()
    {
        QFETCH(bool, escape);
        PageHost host;
        host.open();
        QTRY_COMPARE(host.page->phase(), SsoLoginPage::Phase::web);
        QVERIFY(host.flow.hasPending());
        if (escape) {
            host.window.activateWindow();
            host.page->findChild<QPushButton *>(QStringLiteral("sso-login-browser"))->setFocus();
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : host.page, Qt::Key_Escape);
        } else {
            QTest::mouseClick(host.page->findChild<QAbstractButton *>(QStringLiteral("sso-login-close")), Qt::LeftButton);
        }
        QCOMPARE(host.wentTo, QStringList{QStringLiteral("/home")});
        QVERIFY(!host.flow.hasPending());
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
        PageHost host(PageHost::View::reports, {}, keyring);
        host.open();
        const QString message = QStringLiteral("The system keychain is unavailable, so the device credentials cannot be "
                                               "saved — unlock it (or restart the app) and try again");
        // The user signs in at the provider's page inside the client.
        const auto signInAtTheProvider = [&host] {
            QTRY_COMPARE(host.page->phase(), SsoLoginPage::Phase::web);
            const QUrl redirect = AccountWorld::followAtProvider(host.loaded.last());
            QVERIFY(!host.events()->navigationRequested(redirect, true));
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
        SsoWebEngineEvents *events = host.events();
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
        // A late report of the view that was left completes nothing.
        QVERIFY(!events->navigationRequested(redirect, true));
        QTRY_VERIFY(showsText(host.page, waitingText()));
        QCOMPARE(_browser->opened, QList<QUrl>{host.loaded.first()});
        QCOMPARE(host.world.provider.tokenRequests(), 0);
        QCOMPARE(host.page->phase(), SsoLoginPage::Phase::browser);
    }

    // Wherever the web program cannot show the page, the page goes the system browser's road
    // with its texts, says why in the log and leaves no program running.
    void fallsBackToTheBrowser_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("logged");
        const QString unavailable = QStringLiteral("内嵌登录页不可用，改用系统浏览器：");
        const QString notStarting = QStringLiteral("内嵌登录页无法启动，改用系统浏览器：");
        QTest::newRow("program missing") << QStringLiteral("missing") << QByteArray()
                                         << unavailable + QStringLiteral("/nowhere/lettra-sso-web: no such file");
        QTest::newRow("program exits at once") << QStringLiteral("script") << QByteArray("exit 3\n")
                                               << notStarting + QStringLiteral("the sign-in window's program ended (exit code 3)");
        QTest::newRow("program never shows a window") << QStringLiteral("no-window") << QByteArray("exec sleep 600\n")
                                                      << notStarting + QStringLiteral("the sign-in window's program showed no window within 20 s");
        QTest::newRow("program crashes after the form")
            << QStringLiteral("script")
            << QByteArray("printf '%s\\n' '{\"event\":\"window\",\"id\":\"4242\"}' '{\"event\":\"started\"}' "
                          "'{\"event\":\"title\",\"text\":\"Sign in to ARDELON\"}' '{\"event\":\"progress\",\"value\":1}'\n"
                          "kill -SEGV $$\n")
            << notStarting + QStringLiteral("the sign-in window's program crashed");
        QTest::newRow("garbage on its output") << QStringLiteral("script")
                                               << QByteArray("echo 'Gtk-WARNING **: not a report'\nexec sleep 600\n")
                                               << notStarting + QStringLiteral("the sign-in window's program said something unreadable: Gtk-WARNING **: not a report");
        // The real program, on a machine without the engine's page process.
        QTest::newRow("engine process missing") << QStringLiteral("no-process") << QByteArray()
                                                << notStarting + QStringLiteral("the engine's page process (QtWebEngineProcess) is not installed");
    }
    void fallsBackToTheBrowser()
    {
        QFETCH(QString, how);
        QFETCH(QByteArray, script);
        QFETCH(QString, logged);
        DebugLogCapture log;
        _browser->opened.clear();
        QTemporaryDir scripts;
        QString program = QStringLiteral(LETTRA_SSO_WEB_PROGRAM);
        if (!script.isEmpty())
            program = standIn(scripts, script);
        std::optional<PageHost> made;
        if (how == QLatin1String("missing")) {
            made.emplace();
            SsoLoginPage::setWebViewBuilder({});
            qputenv("TAVRIN_PRO_WEB_ENGINE", "/nowhere/lettra-sso-web");
        } else {
            made.emplace(PageHost::View::program, program);
        }
        PageHost &host = *made;
        if (how == QLatin1String("no-process"))
            qputenv("QTWEBENGINEPROCESS_PATH", "/nowhere/QtWebEngineProcess");
        host.open();
        if (how == QLatin1String("no-window")) {
            QTRY_COMPARE(host.page->phase(), SsoLoginPage::Phase::web);
            QTRY_VERIFY(QFile::exists(scripts.filePath(QStringLiteral("pid"))));
            host.world.clock.advance(SsoInAppWebView::kStartTimeoutMs - 1);
            QCOMPARE(host.page->phase(), SsoLoginPage::Phase::web);
            host.world.clock.advance(1);
        }
        QTRY_COMPARE_WITH_TIMEOUT(host.page->phase(), SsoLoginPage::Phase::browser, 30000);
        qunsetenv("TAVRIN_PRO_WEB_ENGINE");
        qunsetenv("QTWEBENGINEPROCESS_PATH");
        QTRY_VERIFY(showsText(host.page, waitingText()));
        QVERIFY(showsText(host.page, QStringLiteral("For Google accounts use the system browser — Google blocks sign-in from embedded browsers.")));
        QVERIFY(host.page->findChild<QPushButton *>(QStringLiteral("sso-login-cancel")));
        QTRY_VERIFY(!host.view());
        QCOMPARE(_browser->opened.size(), 1);
        QVERIFY2(log.lines().contains(logged), qPrintable(log.lines().join(QLatin1Char('\n'))));
        // Nothing of the program is left running.
        if (!script.isEmpty()) {
            QFile pidFile(scripts.filePath(QStringLiteral("pid")));
            QVERIFY(pidFile.open(QIODevice::ReadOnly));
            const qint64 pid = pidFile.readAll().trimmed().toLongLong();
            QTRY_VERIFY_WITH_TIMEOUT(!running(pid), 10000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(childProcesses(), QList<qint64>{}, 10000);

        // The attempt is the same: the browser's redirect signs in.
        const QUrl redirect = AccountWorld::followAtProvider(_browser->opened.first());
        SsoLoginPage finishing(SsoLoginPage::Args::fromRoute(QUrlQuery(redirect.query())), &host.flow,
                               SsoLoginPage::Exit{[] { return false; }, [](bool) {}, [](const QString &) {}});
        finishing.show();
        QTRY_COMPARE(finishing.phase(), SsoLoginPage::Phase::success);
        QVERIFY(host.store->isSignedIn());
    }

    // A provider page that loops alert(), asks with confirm() and prompt(), wants notifications
    // and the position and starts a download: nothing of it reaches the person, every request is
    // refused at once, no file is written, and the sign-in still goes through the form. Closing
    // the page afterwards ends the program with its engine.
    void hostileProviderPage()
    {
        DebugLogCapture log;
        _browser->opened.clear();
        PageHost host(PageHost::View::program, QStringLiteral(LETTRA_SSO_WEB_PROGRAM));
        host.world.provider.setSignInForm(true);
        host.world.provider.setHostilePage(true);
        host.open();
        QTRY_COMPARE(host.page->phase(), SsoLoginPage::Phase::web);
        SsoInAppWebView *view = host.view();
        QVERIFY(view);
        QTRY_VERIFY_WITH_TIMEOUT(view->windowShown(), 30000);
        // Offscreen the program has a window of its own; the page says so.
        QVERIFY(!view->embedded());
        QTRY_VERIFY(showsText(host.page, QStringLiteral("The sign-in page is open in a window of its own. Sign in there; this page "
                                                        "continues by itself.")));
        // All of it: laid out as tall as its lines at its width.
        auto *notice = host.page->findChild<QLabel *>(QStringLiteral("sso-login-own-window-text"));
        QTRY_VERIFY(notice->width() > 0 && notice->height() >= notice->heightForWidth(notice->width()));
        QVERIFY(host.page->findChild<QWidget *>(QStringLiteral("sso-login-close"))->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(host.page->progress(), 1.0, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(view->pageTitle(), QStringLiteral("Sign in to ARDELON"), 30000);

        const auto outcome = [&host](const QString &what) {
            for (const PeerRequest &request : host.world.provider.peer().requests()) {
                if (request.path == QLatin1String("/hostile/report") && !request.queryValue(what).isEmpty())
                    return request.queryValue(what);
            }
            return QString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(outcome(QStringLiteral("dialogs")), QStringLiteral("confirm:false,prompt:null"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(outcome(QStringLiteral("notification")), QStringLiteral("denied"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(outcome(QStringLiteral("geolocation")).startsWith(QStringLiteral("denied:")), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(log.lines().contains(QStringLiteral("登录页拒绝了网页的下载")), 30000);
        QCOMPARE(log.lines().count(QStringLiteral("登录页屏蔽了网页弹出的对话框（alert、confirm、prompt 一律不显示）")), 1);
        QVERIFY(log.lines().contains(QStringLiteral("登录页拒绝了网页的请求：notifications")));
        QVERIFY2(log.lines().contains(QStringLiteral("登录页拒绝了网页的请求：geolocation")) ||
                     outcome(QStringLiteral("geolocation")) != QLatin1String("denied:1"),
                 qPrintable(log.lines().join(QLatin1Char('\n'))));
        // No file of the download anywhere in the home or the profile.
        for (const QString &root : {QDir::homePath(), host.profile.path()}) {
            QDirIterator files(root, {QStringLiteral("payload.bin*")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            QVERIFY2(!files.hasNext(), qPrintable(files.hasNext() ? files.next() : QString()));
        }

        // The form still signs in: a user name, Tab, a password, Enter.
        view->typeText(QStringLiteral("mei"));
        view->pressKey(QStringLiteral("Tab"));
        view->typeText(QStringLiteral("correct horse"));
        view->pressKey(QStringLiteral("Return"));
        QTRY_COMPARE_WITH_TIMEOUT(host.page->phase(), SsoLoginPage::Phase::success, 30000);
        QCOMPARE(host.world.provider.formSignIns(), QStringList{QStringLiteral("mei")});
        QVERIFY(host.store->isSignedIn());
        QVERIFY(_browser->opened.isEmpty());
        // The page moved on: the program and its engine's processes are gone.
        QTRY_VERIFY(!host.view());
        QTRY_COMPARE_WITH_TIMEOUT(childProcesses(), QList<qint64>{}, 30000);
    }

    // The real program against a provider that sends the browser on to a page of another host
    // (another port of 127.0.0.1) that looks exactly like its sign-in form, by each way a page
    // can: the program reports the page's address and the bar says that host and marks it as not
    // the provider's. Esc in the program's window then leaves the page, and the program ends.
    void programReportsThePageOfAnotherHost_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("302") << int(FakeSsoProvider::Elsewhere::redirect);
        QTest::newRow("script") << int(FakeSsoProvider::Elsewhere::script);
        QTest::newRow("meta refresh") << int(FakeSsoProvider::Elsewhere::metaRefresh);
    }
    void programReportsThePageOfAnotherHost()
    {
        QFETCH(int, how);
        FakeSsoProvider impostor;
        impostor.setSignInForm(true);
        PageHost host(PageHost::View::program, QStringLiteral(LETTRA_SSO_WEB_PROGRAM));
        const QUrl elsewhere(impostor.issuer() + QStringLiteral("/protocol/openid-connect/auth?client_id=tavrin-app"));
        host.world.provider.setSendsElsewhere(elsewhere, FakeSsoProvider::Elsewhere(how));
        host.open();
        QTRY_COMPARE(host.page->phase(), SsoLoginPage::Phase::web);
        SsoInAppWebView *view = host.view();
        QVERIFY(view);
        QTRY_COMPARE_WITH_TIMEOUT(view->address(), elsewhere, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(view->pageTitle(), QStringLiteral("Sign in to ARDELON"), 30000);
        auto *hostLabel = host.page->findChild<QLabel *>(QStringLiteral("sso-login-address-host"));
        QVERIFY(hostLabel->isVisible());
        QCOMPARE(hostLabel->text(), QStringLiteral("127.0.0.1:%1").arg(impostor.peer().port()));
        QVERIFY(host.page->findChild<QLabel *>(QStringLiteral("sso-login-address-foreign"))->isVisible());
        QVERIFY(!host.page->findChild<QLabel *>(QStringLiteral("sso-login-address-insecure"))->isVisible());
        // The provider's own page was on the way (its address reported too, unmarked), then left.
        QVERIFY(host.world.provider.peer().requests().size() > 0);

        const qint64 program = view->processId();
        QVERIFY(program > 0);
        view->pressKey(QStringLiteral("Escape"));
        QTRY_COMPARE_WITH_TIMEOUT(host.wentTo, QStringList{QStringLiteral("/home")}, 30000);
        QVERIFY(!host.flow.hasPending());
        // The page goes, as the router takes it away: nothing of the program is left.
        delete host.page;
        host.page = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(!running(program), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(runningInGroup(program), QStringList{}, 30000);
        QVERIFY(_browser->opened.isEmpty());
        QCOMPARE(impostor.formSignIns(), QStringList{});
    }

    // Everything the program writes stays in the profile folder it is given: a home without any
    // of the desktop's folders set keeps nothing of it, the profile keeps the engine's files.
    void programWritesOnlyInItsProfile()
    {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QByteArrayList names{"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"};
        QList<std::optional<QByteArray>> saved;
        for (const QByteArray &name : names)
            saved << (qEnvironmentVariableIsSet(name.constData()) ? std::optional<QByteArray>(qgetenv(name.constData())) : std::nullopt);
        const auto restore = qScopeGuard([&] {
            for (qsizetype i = 0; i < names.size(); ++i) {
                if (saved[i])
                    qputenv(names[i].constData(), *saved[i]);
                else
                    qunsetenv(names[i].constData());
            }
        });
        qputenv("HOME", QFile::encodeName(home.path()));
        for (const QByteArray &name : names.mid(1))
            qunsetenv(name.constData());

        PageHost host(PageHost::View::program, QStringLiteral(LETTRA_SSO_WEB_PROGRAM));
        host.world.provider.setSignInForm(true);
        host.open();
        QTRY_COMPARE(host.page->phase(), SsoLoginPage::Phase::web);
        SsoInAppWebView *view = host.view();
        QVERIFY(view);
        QTRY_COMPARE_WITH_TIMEOUT(view->pageTitle(), QStringLiteral("Sign in to ARDELON"), 30000);
        const qint64 program = view->processId();
        QVERIFY(program > 0);
        QTest::mouseClick(host.page->findChild<QAbstractButton *>(QStringLiteral("sso-login-close")), Qt::LeftButton);
        QCOMPARE(host.wentTo, QStringList{QStringLiteral("/home")});
        delete host.page;
        host.page = nullptr;
        // The program and its engine have ended: all they wrote is on disk.
        QTRY_VERIFY_WITH_TIMEOUT(!running(program), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(runningInGroup(program), QStringList{}, 30000);
        QStringList written;
        QDirIterator everything(home.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                QDirIterator::Subdirectories);
        while (everything.hasNext())
            written << everything.next();
        QVERIFY2(written.isEmpty(), qPrintable(written.join(QLatin1Char('\n'))));
        const QString profile = host.profile.filePath(QStringLiteral("sso_web"));
        QVERIFY2(QFile::exists(QDir(profile).filePath(QStringLiteral("user_prefs.json"))),
                 qPrintable(QDir(profile).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(QLatin1Char(' '))));
    }

private:
    std::shared_ptr<RecordingBrowser> _browser;
};

LETTRA_TEST_MAIN(tst_sso_web_view, TstSsoWebView)
#include "tst_sso_web_view.moc"
