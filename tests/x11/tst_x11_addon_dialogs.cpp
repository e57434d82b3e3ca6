// The add-on's dialogs in a real X session, each opened by a click in a process of its own that
// signed in to the add-on through the system browser's road (so the embedded sign-in page never
// opened in it): the recovery code after turning settings roaming on, device pairing (this device
// receiving keys) and the account's sign-out confirmation, in the light and the dark theme. Each
// must be on screen as it paints itself, with its texts drawn. Peers: the add-on's fake service
// with its sign-in provider, roaming and draft routes, as tavrin-fake serves them.

#include "x11_client.h"

#include "account/browser_opener.h"
#include "account/sso_config.h"
#include "support/recording_browser.h"
#include "support/fake_addon_service.h"
#include "support/fake_draft_routes.h"
#include "support/fake_roam_routes.h"
#include "support/fake_sso_provider.h"
#include "ui/main_window.h"

#include <QCheckBox>
#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>

namespace {
constexpr char kAddonCase[] = "LETTRA_X11_ADDON_CASE";
constexpr char kAddonTheme[] = "LETTRA_X11_ADDON_THEME";


} // namespace

class TestX11AddonDialogs : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeAddonService> _service;
    std::unique_ptr<FakeSsoProvider> _provider;
    std::unique_ptr<FakeDraftRoutes> _drafts;
    std::unique_ptr<FakeRoamRoutes> _roaming;
    std::shared_ptr<RecordingBrowser> _browser = std::make_shared<RecordingBrowser>();
    std::unique_ptr<X11Client> _client;

    // Settings → Account → "Sign in with the browser"; the browser's answer comes back as the
    // link of a later start.
    void signInToTheAddOn()
    {
        QVERIFY(_client->click(QStringLiteral("settings-entry-ext:ardelon.tavrin_mail.pro.account")));
        QWidget *browserSignIn = nullptr;
        QVERIFY(_client->waitFor([&] {
            browserSignIn = X11Client::shown(QStringLiteral("account-browser-sign-in"));
            return browserSignIn && browserSignIn->isEnabled();
        }));
        QTest::mouseClick(browserSignIn, Qt::LeftButton);
        QVERIFY(_client->waitFor([&] { return !_browser->opened.isEmpty(); }));
        const QUrl redirect = submitProviderForm(_browser->opened.first(), QStringLiteral("mei"), QStringLiteral("secret"));
        QVERIFY(tavrin::matchesRedirect(redirect));
        _client->window()->handleActivation(redirect.toString(QUrl::FullyEncoded));
        QWidget *done = nullptr;
        QVERIFY(_client->waitFor([&] {
            done = X11Client::shown(QStringLiteral("sso-login-done"));
            return done && done->isEnabled();
        }));
        QTest::mouseClick(done, Qt::LeftButton);
        QVERIFY(_client->waitFor([] { return X11Client::shown(QStringLiteral("account-sign-out")) != nullptr; }));
        // The page rebuilds itself once the account's summary and devices are read: the clicks
        // that follow wait for that, not for the first sight of the signed-in page.
        QVERIFY2(_client->waitFor([] {
            QWidget *refresh = X11Client::shown(QStringLiteral("account-devices-refresh"));
            return refresh && refresh->isEnabled();
        }),
                 "the account page did not finish reading the account");
    }

private slots:
    void eachDialogInAFreshProcess_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("theme");
        for (const char *which : {"recovery-code", "device-pairing", "account-sign-out"}) {
            for (const char *theme : {"light", "dark"})
                QTest::addRow("%s-%s", which, theme) << QString::fromLatin1(which) << QString::fromLatin1(theme);
        }
    }
    void eachDialogInAFreshProcess()
    {
        if (qEnvironmentVariableIsSet(kAddonCase))
            QSKIP("the child runs oneDialog only");
        QFETCH(QString, which);
        QFETCH(QString, theme);
        const QString failure = X11Test::runChild(QStringLiteral("oneDialog"), {{QString::fromLatin1(kAddonCase), which},
                                                                               {QString::fromLatin1(kAddonTheme), theme}});
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void oneDialog()
    {
        const QString which = qEnvironmentVariable(kAddonCase);
        const QString theme = qEnvironmentVariable(kAddonTheme);
        if (which.isEmpty())
            QSKIP("runs in the child process of eachDialogInAFreshProcess");
        const bool dark = theme == QLatin1String("dark");

        _service = std::make_unique<FakeAddonService>(TestPeer::Tls::Off, 0);
        _provider = std::make_unique<FakeSsoProvider>(&_service->peer());
        FakeSsoProvider *provider = _provider.get();
        _service->serveSso([provider](const QString &token) { return provider->isValidAccessToken(token); });
        _drafts = std::make_unique<FakeDraftRoutes>(*_service);
        _roaming = std::make_unique<FakeRoamRoutes>(*_service);
        qputenv("TAVRIN_PRO_SERVICE_URL", _service->baseUrl().toUtf8());
        qputenv("TAVRIN_PRO_SSO_URL", _service->baseUrl().toUtf8());
        tavrin::BrowserOpener::setCurrent(_browser);
        tavrin::SchemeRegistration::setHook([] {});

        _client = std::make_unique<X11Client>();
        QVERIFY(_client->start());
        QVERIFY(_client->useDarkTheme(dark));
        signInToTheAddOn();
        if (QTest::currentTestFailed())
            return;

        QPointer<QWidget> dialog;
        const auto dialogNamed = [&](const QString &name) {
            return _client->waitFor([&] {
                dialog = X11Client::shownDialog();
                return dialog && (name.isEmpty() || dialog->objectName() == name) && QTest::qWaitForWindowExposed(dialog, 1);
            });
        };
        if (which == QLatin1String("account-sign-out")) {
            QVERIFY(_client->click(QStringLiteral("account-sign-out")));
            QVERIFY2(dialogNamed(QStringLiteral("kitQuestionDialog")), "no confirmation came up");
        } else {
            QVERIFY(_client->click(QStringLiteral("settings-entry-ext:ardelon.tavrin_mail.pro.roam")));
            if (which == QLatin1String("recovery-code")) {
                QWidget *row = nullptr;
                QVERIFY(_client->waitFor([&] {
                    row = X11Client::shown(QStringLiteral("roam-enable-switch"));
                    return row && row->isEnabled();
                }));
                QVERIFY(_client->click(row));
                QVERIFY2(dialogNamed(QStringLiteral("roam-recovery-code-dialog")), "no recovery code came up");
            } else {
                QVERIFY(_client->click(QStringLiteral("roam-receive-pairing")));
                QVERIFY2(dialogNamed(QStringLiteral("roam-receive-dialog")), "no pairing dialog came up");
            }
        }
        const QString unreadable = unreadableDialog(dialog, dark, which + QLatin1Char('-') + theme);
        QVERIFY2(unreadable.isEmpty(), qPrintable(unreadable));

        if (which == QLatin1String("recovery-code")) {
            // Closed only once the code is marked as saved: the box, then Confirm.
            QVERIFY(_client->click(dialog->findChild<QCheckBox *>(QStringLiteral("roam-recovery-saved"))));
            QVERIFY(_client->click(dialog->findChild<QWidget *>(QStringLiteral("roam-recovery-confirm"))));
        } else {
            QVERIFY(X11Input::key("Escape"));
        }
        QVERIFY2(_client->waitFor([&] { return !dialog || !dialog->isVisible(); }), "the dialog did not close");
        _client.reset();
    }
};

LETTRA_X11_TEST_MAIN(tst_x11_addon_dialogs, TestX11AddonDialogs)

#include "tst_x11_addon_dialogs.moc"
