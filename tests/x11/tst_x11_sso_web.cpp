// The sign-in page's web phase in a real X session: Settings → Account → Sign in starts the web
// program (lettra-sso-web), whose window must sit inside the sign-in page: a child of the
// client's window in the X server's tree, never a window the window manager took as one of its
// own, and on screen the provider's form where the page holds it; the page's bar says the
// provider's host. The page's close button ends the program with its engine. A provider that
// sends the browser on to a look-alike page of another host has that host said in the bar and
// marked, and Esc leaves the page. Opened again, the form is filled and sent with the real
// keyboard and the provider's redirect signs in. Peers: the add-on's fake service with its sign-in
// provider (with its form) on 127.0.0.1.

#include "x11_client.h"

#include "account/browser_opener.h"
#include "account/sso_config.h"
#include "account/ui/sso_login_page.h"
#include "account/ui/sso_web_view.h"
#include "support/recording_browser.h"
#include "support/fake_addon_service.h"
#include "support/fake_sso_provider.h"
#include "support/process_table.h"
#include "ui/main_window.h"

#include <QDir>
#include <QLabel>
#include <QRegularExpression>
#include <QScopeGuard>

#include <cerrno>
#include <csignal>

namespace x11_sso_web {
// The provider form's button and the page's background (FakeSsoProvider's sign-in page).
const QColor kFormButton(0x3a, 0x5b, 0xa9);
const QColor kFormBackground(0xf4, 0xf5, 0xf7);


QByteArray hexId(quint64 id)
{
    return "0x" + QByteArray::number(id, 16);
}

// The ancestors of window `id` in the X server's tree, its parent first, up to the root; empty
// when the window does not exist.
QList<quint64> ancestors(quint64 id)
{
    QList<quint64> chain;
    static const QRegularExpression parentLine(QStringLiteral("Parent window id: (0x[0-9a-fA-F]+)"));
    quint64 at = id;
    while (at != 0 && chain.size() < 32) {
        QByteArray output;
        if (X11Session::run({"xwininfo", "-children", "-id", hexId(at)}, &output) != 0)
            return chain;
        const QRegularExpressionMatch match = parentLine.match(QString::fromLocal8Bit(output));
        if (!match.hasMatch())
            return chain;
        at = match.captured(1).toULongLong(nullptr, 16);
        if (at != 0)
            chain << at;
    }
    return chain;
}

// The windows the window manager manages as top-levels of their own (_NET_CLIENT_LIST).
QList<quint64> managedWindows()
{
    QByteArray output;
    X11Session::run({"xprop", "-root", "_NET_CLIENT_LIST"}, &output);
    QList<quint64> ids;
    static const QRegularExpression idPattern(QStringLiteral("0x[0-9a-fA-F]+"));
    for (const QRegularExpressionMatch &match : idPattern.globalMatch(QString::fromLocal8Bit(output)))
        ids << match.captured(0).toULongLong(nullptr, 16);
    return ids;
}

// The managed top-levels whose owner (_NET_WM_PID) is process `pid`.
QList<quint64> managedWindowsOf(qint64 pid)
{
    QList<quint64> owned;
    for (const quint64 id : managedWindows()) {
        QByteArray output;
        if (X11Session::run({"xprop", "-id", hexId(id), "_NET_WM_PID"}, &output) == 0
            && output.trimmed().endsWith(" " + QByteArray::number(pid)))
            owned << id;
    }
    return owned;
}

bool windowExists(quint64 id)
{
    return X11Session::run({"xwininfo", "-id", hexId(id)}) == 0;
}

bool viewable(quint64 id)
{
    QByteArray output;
    return X11Session::run({"xwininfo", "-id", hexId(id)}, &output) == 0 && output.contains("Map State: IsViewable");
}

// Processes still running in process group `group` (the web program's: its engine's page
// processes join it).
QList<qint64> runningInGroup(qint64 group)
{
    QList<qint64> members;
    for (const ProcessEntry &process : runningProcesses()) {
        if (process.group == group)
            members << process.pid;
    }
    return members;
}

bool running(qint64 pid)
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno != ESRCH);
}
} // namespace x11_sso_web

using namespace x11_sso_web;

class TestX11SsoWeb : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeAddonService> _service;
    std::unique_ptr<FakeSsoProvider> _provider;
    std::shared_ptr<RecordingBrowser> _browser = std::make_shared<RecordingBrowser>();
    std::unique_ptr<X11Client> _client;

    static tavrin::SsoLoginPage *loginPage() { return X11Client::shown<tavrin::SsoLoginPage>(QStringLiteral("sso-login-page")); }
    static tavrin::SsoInAppWebView *webView()
    {
        tavrin::SsoLoginPage *page = loginPage();
        return page ? page->findChild<tavrin::SsoInAppWebView *>(QStringLiteral("sso-login-webview")) : nullptr;
    }

    // Account → Sign in, with the real pointer; the provider's form loaded in the program's window,
    // taken into the page. The view, or null.
    tavrin::SsoInAppWebView *openTheProviderPage()
    {
        if (!_client->click(QStringLiteral("account-sign-in")))
            return nullptr;
        tavrin::SsoInAppWebView *view = nullptr;
        const bool loaded = _client->waitFor([&] {
            view = webView();
            return view && view->embedded() && loginPage()->progress() == 1.0
                && view->pageTitle() == QLatin1String("Sign in to ARDELON");
        });
        if (!loaded)
            qWarning().noquote() << "the provider's page did not come up inside the page:"
                                 << (loginPage() ? int(loginPage()->phase()) : -1) << (view ? view->embedded() : false);
        return loaded ? view : nullptr;
    }

    // The host the page's bar says, empty when it says none.
    static QString addressShown()
    {
        auto *host = X11Client::shown<QLabel>(QStringLiteral("sso-login-address-host"));
        return host ? host->text() : QString();
    }
    static bool markShown(const QString &name) { return X11Client::shown<QLabel>(name) != nullptr; }

    // Where the page holds the program's window.
    static QWidget *windowPlace(tavrin::SsoInAppWebView *view)
    {
        return view ? view->findChild<QWidget *>(QStringLiteral("sso-login-window")) : nullptr;
    }

    // The provider's form on screen in `place`: its page's background and its button.
    static bool showsTheForm(QWidget *place, QString *why)
    {
        QImage screen;
        const bool shown = waitUntil(
            [&] {
                screen = grabOnScreen(place);
                const int area = screen.width() * screen.height();
                return area > 0 && pixelsNear(screen, kFormButton, 10) > 1500 && pixelsNear(screen, kFormBackground, 4) * 5 > area;
            },
            60000);
        keepShot(screen, QStringLiteral("sso-web-embedded"));
        if (!shown)
            *why = QStringLiteral("the screen shows no provider form where the page holds it (%1 button pixels, %2 background "
                                  "pixels of %3)")
                       .arg(pixelsNear(screen, kFormButton, 10))
                       .arg(pixelsNear(screen, kFormBackground, 4))
                       .arg(screen.width() * screen.height());
        return shown;
    }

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
        // Without instances the client opens the settings.
        QVERIFY(_client->click(QStringLiteral("settings-entry-ext:ardelon.tavrin_mail.pro.account")));
    }

    void cleanupTestCase() { _client.reset(); }

    // The program's window inside the page, as the X server and the screen have it; the close
    // button ends the program and its engine.
    void providerPageInsideThePage()
    {
        tavrin::SsoInAppWebView *view = openTheProviderPage();
        QVERIFY(view);
        QVERIFY(_browser->opened.isEmpty());
        const quint64 window = view->windowId();
        QVERIFY(window != 0);
        // Inside the client's window (where the page's container holds it), not a top-level the
        // window manager framed.
        const quint64 client = quint64(_client->window()->winId());
        const QList<quint64> chain = ancestors(window);
        QVERIFY2(chain.contains(client), qPrintable(QStringLiteral("the program's window %1 is not inside the client's %2; its "
                                                                   "ancestors: %3")
                                                        .arg(QString::fromLatin1(hexId(window)), QString::fromLatin1(hexId(client)))
                                                        .arg(chain.size())));
        QVERIFY(!managedWindows().contains(window));
        QVERIFY(_client->waitFor([window] { return viewable(window); }));
        // The provider's form is what the screen shows where the page holds it.
        QString why;
        QVERIFY2(showsTheForm(windowPlace(view), &why), qPrintable(why));
        // The bar says where the page shown is: the provider's host, unmarked.
        const QString providerHost = QStringLiteral("127.0.0.1:%1").arg(_provider->peer().port());
        QVERIFY(_client->waitFor([&] { return addressShown() == providerHost; }));
        QVERIFY(!markShown(QStringLiteral("sso-login-address-foreign")));
        QVERIFY(!markShown(QStringLiteral("sso-login-address-insecure")));
        // Nor did the program show another window of its own.
        const qint64 program = view->processId();
        QVERIFY(program > 0);
        QCOMPARE(managedWindowsOf(program), QList<quint64>{});
        QVERIFY(!runningInGroup(program).isEmpty());
        QVERIFY(_client->click(QStringLiteral("sso-login-close")));
        QVERIFY(_client->waitFor([] { return loginPage() == nullptr; }));
        QVERIFY(_client->waitFor([program] { return !running(program) && runningInGroup(program).isEmpty(); }, 30000));
        QVERIFY(!windowExists(window));
        QVERIFY(X11Client::shown(QStringLiteral("account-sign-in")));
        QCOMPARE(_provider->formSignIns(), QStringList{});
    }

    // A provider that sends the browser on (a 302) to a page of another host, here another port
    // of 127.0.0.1, that looks exactly like its sign-in form: the bar says that page's host and
    // marks it as not the provider's (plain http on 127.0.0.1 is not marked as insecure). Esc on
    // the real keyboard, with the keyboard in the page, leaves the page as its close button does.
    void pageOfAnotherHostIsMarkedAndEscLeaves()
    {
        FakeSsoProvider impostor;
        impostor.setSignInForm(true);
        QVERIFY(impostor.peer().port() != _provider->peer().port());
        _provider->setSendsElsewhere(QUrl(impostor.issuer() + QStringLiteral("/protocol/openid-connect/auth")));
        const auto sendHome = qScopeGuard([this] { _provider->setSendsElsewhere(std::nullopt); });
        tavrin::SsoInAppWebView *view = openTheProviderPage();
        QVERIFY(view);
        QString why;
        QVERIFY2(showsTheForm(windowPlace(view), &why), qPrintable(why));
        const QString impostorHost = QStringLiteral("127.0.0.1:%1").arg(impostor.peer().port());
        QVERIFY(_client->waitFor([&] { return addressShown() == impostorHost; }));
        QVERIFY(markShown(QStringLiteral("sso-login-address-foreign")));
        QVERIFY(!markShown(QStringLiteral("sso-login-address-insecure")));
        QCOMPARE(X11Client::shown<QLabel>(QStringLiteral("sso-login-address-foreign"))->text(),
                 QStringLiteral("Not the ARDELON sign-in site"));

        const qint64 program = view->processId();
        QVERIFY(program > 0);
        QVERIFY(X11Input::click(windowPlace(view), QPoint(8, 8)));
        QVERIFY(X11Input::key("Escape"));
        QVERIFY(_client->waitFor([] { return loginPage() == nullptr; }));
        QVERIFY(_client->waitFor([program] { return !running(program) && runningInGroup(program).isEmpty(); }, 30000));
        QVERIFY(X11Client::shown(QStringLiteral("account-sign-in")));
        QCOMPARE(impostor.formSignIns(), QStringList{});
        QCOMPARE(_provider->formSignIns(), QStringList{});
        QVERIFY(_browser->opened.isEmpty());
    }

    // Opened again: a click on the page, Tab into the user name, the password, Enter, all on the
    // real keyboard; the redirect back signs in and the account is shown.
    void signInThroughTheEmbeddedForm()
    {
        tavrin::SsoInAppWebView *view = openTheProviderPage();
        QVERIFY(view);
        QString why;
        QVERIFY2(showsTheForm(windowPlace(view), &why), qPrintable(why));
        tavrin::SsoLoginPage *page = loginPage();
        QStringList successTitles;
        connect(page, &tavrin::SsoLoginPage::phaseChanged, this, [page, &successTitles](tavrin::SsoLoginPage::Phase phase) {
            if (phase == tavrin::SsoLoginPage::Phase::success)
                successTitles << page->findChild<QLabel *>(QStringLiteral("sso-login-success-title"))->text();
        });
        const qint64 program = view->processId();
        // The page's margin, before the form: Tab from there reaches the user name first.
        QVERIFY(X11Input::click(windowPlace(view), QPoint(8, 8)));
        QVERIFY(X11Input::key("Tab"));
        QVERIFY(X11Input::type(QStringLiteral("mei")));
        QVERIFY(X11Input::key("Tab"));
        QVERIFY(X11Input::type(QStringLiteral("correct horse")));
        QVERIFY(X11Input::key("Return"));

        QVERIFY(_client->waitFor([&] { return !successTitles.isEmpty(); }));
        QCOMPARE(successTitles, QStringList{QStringLiteral("Signed in")});
        QCOMPARE(_provider->formSignIns(), QStringList{QStringLiteral("mei")});
        // Pushed over the settings, the page closed itself: the section shows the account.
        QVERIFY(_client->waitFor([] { return loginPage() == nullptr && X11Client::shown<QLabel>(QStringLiteral("account-title")); }));
        QCOMPARE(X11Client::shown<QLabel>(QStringLiteral("account-title"))->text(), QStringLiteral("Mei Lin"));
        QCOMPARE(_service->ssoDevices().size(), 1);
        QVERIFY(_browser->opened.isEmpty());
        QVERIFY(_client->waitFor([program] { return !running(program) && runningInGroup(program).isEmpty(); }, 30000));
    }
};

LETTRA_X11_TEST_MAIN(tst_x11_sso_web, TestX11SsoWeb)

#include "tst_x11_sso_web.moc"
