// The account's screens offscreen against the fake provider and service: the panel's rows and
// device actions, and a whole sign-in through the (fake) system browser and the links channel.
#include "../account/account_world.h"

#include "../draft_engine/draft_engine_world.h"

#include "account/browser_opener.h"
#include "sync/draft_sync_service.h"
#include "sync/draft_sync_settings.h"
#include "sync/ui/draft_sync_panel.h"
#include "account/ui/account_page.h"
#include "account/ui/sso_login_page.h"
#include "tavrin_mail_pro.h"

#include "extension/app_extension_registry.h"
#include "extension/ui/kit/message_bar.h"
#include "extension/ui/kit/question_dialog.h"
#include "extension/ui/kit/text_dialog.h"
#include "extension/ui/settings_tile.h"
#include "features/deeplink/ui/external_link_host.h"
#include "platform/async/wait.h"
#include "platform/channel/links_channel.h"
#include "platform/channel/method_channel.h"
#include "platform/diag/debug_log.h"
#include "support/lettra_test_main.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

using namespace tavrin;

namespace {

// Runs the account panel, the sign-in page and the draft sync panel as live widgets and judges
// them by what a user would see or cause. Tests build an AccountWorld, set its clock, secrets and
// canned replies, then open a panel or page, find controls by object name and click them. Results
// are read back as label texts, request counts, toasts and recorded route strings. What arrives
// through the event loop is awaited with the QTRY macros before plain checks follow. One browser
// opener is shared by the whole run, so tests that read its list of addresses clear it first.
class FakeBrowser final : public BrowserOpener {
public:
    // Filled even when works is false, so a test can still follow the address of an attempt whose
    // browser did not open.
    QList<QUrl> opened;
    // The object outlives each test, so a test that sets this to false has to set it back to true
    // for the ones that run after it.
    bool works = true;
    // Handed out only while works is false; a text left over from an earlier failure never
    // accompanies a success.
    QString failure;
    QCoro::Task<BrowserOpenResult> open(QUrl url) override
    {
        opened << url;
        co_return BrowserOpenResult{works, works ? QString() : failure};
    }
};

// A panel over the world's store and service inside a window with a message area.
struct PanelHost {
    // Owns the panel and its layout as children, which is why panel is a bare pointer that nothing
    // here deletes.
    QWidget window;
    AccountPanel *panel = nullptr;
    // Holds the routes the panel asked for. No login page is built, so tests compare the strings,
    // query included.
    QStringList openedLogins;
    // Keeps every message in the order shown. Comparing the whole list therefore also proves that
    // no second toast appeared.
    QStringList toasts;

    // The context keeps the store's address and a reference to the world, so both must outlive the
    // host; tests declare them before it. The lambdas capture this, which holds because the
    // QWidget member makes the struct impossible to copy or move.
    PanelHost(AccountWorld &world, AccountStore &store)
    {
        AccountPanelContext context;
        context.store = &store;
        context.api = [&world] { return world.newApi(); };
        // Reads the same secrets as the world, so an identity that a test writes there before
        // building the host is the one the panel finds.
        context.identities = DeviceIdentityStore(PlatformSecretStore(world.secrets));
        context.openLogin = [this](const QString &location) { openedLogins << location; };
        auto *layout = new QVBoxLayout(&window);
        panel = new AccountPanel(context, &window);
        layout->addWidget(panel);
        MessageArea *area = MessageArea::install(&window, world.clock);
        // Connected before control returns to the test, so a toast raised once the event loop runs
        // is already recorded.
        QObject::connect(area, &MessageArea::messageShown, &window, [this](const QString &text) { toasts << text; });
        window.resize(800, 700);
        window.show();
    }
    // Gives null when no descendant has both the name and the type, so a QLabel asked for as a
    // QPushButton counts as absent. The default type serves checks that only ask whether something
    // exists. Dialogs opened by the panel are reached through the same search.
    template<typename T = QWidget>
    T *find(const QString &name) const
    {
        return window.findChild<T *>(name);
    }
    // A missing label reads as empty text instead of failing, so QTRY_COMPARE can keep polling
    // while the panel has not yet built it.
    QString text(const QString &name) const
    {
        const auto *label = find<QLabel>(name);
        return label ? label->text() : QString();
    }
};

// Joins raw JSON without checking it. The devices argument is the inside of the array, objects
// separated by commas and without brackets; an empty argument gives "loginDevices":[].
QByteArray summaryWith(const QByteArray &devices, const QByteArray &account = R"({"id":"acct-1","email":"mei@example.com","name":"Mei Lin","emailVerified":true})")
{
    return R"({"account":)" + account + R"(,"loginDevices":[)" + devices + "]}";
}

// Matches on the path alone, whatever the method or the reply's status. Rename and remove share
// /v1/sso/devices, so one of each counts as 2, and a removal answered with 404 still counts as 1.
int requestsTo(AccountWorld &world, const QString &path)
{
    int count = 0;
    for (const auto &request : world.service.peer().requests())
        count += request.path == path;
    return count;
}

} // namespace

// Qt Test runs the private slots in the order they are declared. Worlds, stores and windows are
// local to a test; what carries over is _browser and the process-wide settings made in
// initTestCase.
class TstAccountUi : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the tests. The expected texts are exact English strings, so the default
    // locale is fixed instead of taken from the machine, and the fake opener is installed
    // process-wide so that the pages reach it without being given it.
    void initTestCase()
    {
        QLocale::setDefault(QLocale(QLocale::English));
        _browser = std::make_shared<FakeBrowser>();
        BrowserOpener::setCurrent(_browser);
        SchemeRegistration::setHook([] {});
        // No browser engine here: every sign-in page goes the system browser's road.
        qputenv("TAVRIN_PRO_WEB_ENGINE", "/nowhere/lettra-sso-web");
    }

    void signedOutShowsTheThreeButtons()
    {
        AccountWorld world;
        auto store = world.newStore();
        PanelHost host(world, *store);
        // The button checks below do not wait, so the restore has to be finished first; until then
        // the panel may be showing its restoring state.
        QTRY_VERIFY(store->isRestored());
        QVERIFY(host.find<QPushButton>(QStringLiteral("account-sign-in")));
        QVERIFY(host.find<QPushButton>(QStringLiteral("account-register")));
        QVERIFY(host.find<QPushButton>(QStringLiteral("account-browser-sign-in")));
        QVERIFY(!host.find(QStringLiteral("account-devices")));
        QTest::mouseClick(host.find<QPushButton>(QStringLiteral("account-browser-sign-in")), Qt::LeftButton);
        // This button adds browser=1 to the route. The sign-in-again button in
        // namelessAccountAndShortSession asks for mode=login without it.
        QCOMPARE(host.openedLogins, QStringList{QStringLiteral("/account/login?mode=login&browser=1")});
    }

    // A start after the access token expired: while the keyring is read the panel says so
    // (never "Not signed in"), then shows the refreshed account.
    void restartWithAnExpiredTokenNeverShowsSignedOut()
    {
        AccountWorld world;
        // The first store is a temporary that is gone after this statement. What the second store
        // can restore is what the sign-in left in the world, as after a restart.
        world.signIn(*world.newStore());
        world.clock.advanceSeconds(20 * 60);
        // Wraps the same secrets in a slow reader, which keeps the restore unfinished long enough
        // for the panel to be seen in its waiting state.
        auto store = world.newStore(std::make_shared<SlowSecureStore>(world.secrets));
        // The add-on's start-up restores while the page is opened.
        auto starting = store->restore();
        PanelHost host(world, *store);
        // Checked without waiting: the very first state of the panel must be the restoring one,
        // since the task started above is still pending.
        QVERIFY(host.find(QStringLiteral("account-restoring")));
        QVERIFY(!host.find(QStringLiteral("account-sign-in")));
        QStringList texts;
        // Samples the panel at each change of the store, after letting queued events rebuild it. A
        // signed-out view that flashed by between two states would be missed by the checks at the
        // end, but lands in texts here.
        QObject::connect(store.get(), &AccountStore::changed, &host.window, [&] {
            QCoreApplication::processEvents();
            texts << (host.find(QStringLiteral("account-sign-in")) ? QStringLiteral("signed out") : QStringLiteral("ok"));
        });
        QVERIFY(syncWait(std::move(starting)));
        QTRY_VERIFY(host.find(QStringLiteral("account-initial")));
        QVERIFY(!host.find(QStringLiteral("account-sign-in")));
        QVERIFY(!texts.contains(QStringLiteral("signed out")));
        QVERIFY(store->isSignedIn());
    }

    void expiredSummarySignsOutWithAToast()
    {
        AccountWorld world;
        auto store = world.newStore();
        world.signIn(*store);
        // Queued before the host is built because the panel asks for the summary on its own once
        // it opens. The access token has not aged here; it is the service's 401 with
        // sso_token_invalid that ends the session.
        world.service.failNextSso(QStringLiteral("/v1/sso/summary"), PeerReply::json(R"({"code":"sso_token_invalid"})", 401));
        PanelHost host(world, *store);
        QTRY_VERIFY(!store->isSignedIn());
        QTRY_COMPARE(host.toasts, QStringList{QStringLiteral("Your account session expired — sign in again")});
        QTRY_VERIFY(host.find<QPushButton>(QStringLiteral("account-sign-in")));
    }

    // The add-on's service stopped, then started again on its address: the panel keeps the
    // account it knows and says the network failed, with a retry that works once the
    // service is back. The provider gone as well changes nothing; a refresh the provider rejects
    // signs out and says so.
    void unreachableServiceKeepsTheAccount()
    {
        AccountWorld world;
        auto store = world.newStore();
        world.signIn(*store);
        // The number is kept because the service must later start on exactly the address the
        // panel's api was given while nothing listened there.
        const int port = closedLocalPort();
        const QString address = QStringLiteral("http://127.0.0.1:%1").arg(port);
        FakeSsoProvider *provider = &world.provider;
        // An optional lets the test control the service's life: empty means down, emplace starts
        // it on the port, reset takes it down again.
        std::optional<FakeAddonService> service; // stopped
        AccountPanelContext context;
        context.store = store.get();
        // Built by hand because world.newApi() is not tied to this port. It uses the world's
        // clock, so advancing that clock ages the token for these requests too. The address is
        // captured by value.
        context.api = [&world, address] {
            tavrin::SsoApi::Options options;
            options.baseAddress = address;
            options.clock = &world.clock;
            options.locale = [] { return QLocale(QLocale::English); };
            return std::make_shared<tavrin::SsoApi>(std::move(options));
        };
        context.identities = DeviceIdentityStore(PlatformSecretStore(world.secrets));
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(new AccountPanel(context, &window));
        QStringList toasts;
        MessageArea *area = MessageArea::install(&window, world.clock);
        QObject::connect(area, &MessageArea::messageShown, &window, [&toasts](const QString &text) { toasts << text; });
        window.resize(800, 700);
        window.show();
        // Looks the label up on each call instead of keeping a pointer, so polling still works
        // when the panel replaces its rows.
        const auto label = [&window](const char *name) {
            auto *found = window.findChild<QLabel *>(QLatin1String(name));
            return found ? found->text() : QString();
        };
        // The summary's network failure is worded as the account's other network failures are.
        const QString unreachable = QStringLiteral("Network trouble — try again later");
        QTRY_COMPARE(label("account-retry-text"), unreachable);
        // "Mei" is the name known from the sign-in. No summary has answered yet, so the longer
        // name from the service cannot be there.
        QCOMPARE(label("account-title"), QStringLiteral("Mei"));
        QVERIFY(!window.findChild<QPushButton *>(QStringLiteral("account-sign-in")));
        QVERIFY(store->isSignedIn());

        service.emplace(TestPeer::Tls::Off, port);
        // The new service asks the world's provider about each token, so the token from the
        // earlier sign-in is accepted here as well.
        service->serveSso([provider](const QString &token) { return provider->isValidAccessToken(token); });
        QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("account-retry")), Qt::LeftButton);
        // The summary answered: the header takes the service's name for the account.
        QTRY_COMPARE(label("account-title"), QStringLiteral("Mei Lin"));
        QVERIFY(!window.findChild<QWidget *>(QStringLiteral("account-retry-row")));
        // This peer was created after the first failure, so its count covers the retry alone: one
        // click, one request.
        QCOMPARE(service->peer().requestCount(), 1);
        QVERIFY(store->isSignedIn());

        // Both gone, with a token that needs a refresh.
        service.reset();
        world.clock.advanceSeconds(20 * 60);
        world.provider.peer().stop();
        QTest::mouseClick(window.findChild<QToolButton *>(QStringLiteral("account-devices-refresh")), Qt::LeftButton);
        // The retry row was seen to be gone above, so this text can only come from the new
        // failure, not from the first one.
        QTRY_COMPARE(label("account-retry-text"), unreachable);
        QVERIFY(store->isSignedIn());
        QVERIFY(!window.findChild<QPushButton *>(QStringLiteral("account-sign-in")));
        // Network failures are told in the retry row only. A toast here would mean that one of
        // them was treated as the end of the session.
        QVERIFY(toasts.isEmpty());
    }

    // The add-on's service refuses this device (removed from the account elsewhere) while draft
    // sync runs: the account is signed out on this device, and the Account page and the draft
    // sync panel both say so.
    void refusedDeviceSignsOutOnBothPages()
    {
        AccountWorld world;
        auto store = world.newStore();
        world.signIn(*store);
        PanelHost host(world, *store);
        QTRY_VERIFY(host.find(QStringLiteral("account-initial")));
        // The page's summary has come: no request of this world is left running past it.
        QTRY_COMPARE(host.text(QStringLiteral("account-title")), QStringLiteral("Mei Lin"));

        QTemporaryDir dir;
        DraftSyncSettings::setBackend(std::make_shared<MemoryPreferenceBackend>());
        // QVERIFY and QCOMPARE leave the function by returning when they fail. The guard takes the
        // process-wide backend away on that path too, so later tests do not inherit it.
        const auto unset = qScopeGuard([] { DraftSyncSettings::setBackend(nullptr); });
        syncWait(DraftSyncSettings::load());
        syncWait(DraftSyncSettings::setEnabled(true));
        AppExtensionRegistry registry;
        auto drafts = std::make_shared<MemoryDraftStore>();
        drafts->addProfile(QStringLiteral("p1"), EngineWorld::kKey, QStringLiteral("mei@example.com"));
        auto remote = std::make_shared<MemoryDraftService>();
        remote->folder = dir.filePath(QStringLiteral("attachments"));
        // Makes the remote answer with a service refusal whose text says the device's
        // authorisation has lapsed and asks for a new sign-in. This is what the account store must
        // learn of through draft sync.
        remote->refuseAll = DraftSyncException::serviceRefusal(QStringLiteral("设备授权失效，请重新登录账号"));
        DraftSyncService::Options options;
        options.registry = &registry;
        const QString folder = dir.path();
        // The folder string is copied into both lambdas, so the path stays valid whenever the
        // store asks for it.
        options.makeStore = [folder] {
            return std::make_shared<DraftSyncStore>([folder]() -> QCoro::Task<QString> { co_return folder; });
        };
        // Hands back the same remote on every call and only points it at the newest index, so the
        // refusal set above holds however often the service builds its remote.
        options.makeRemote = [remote](std::shared_ptr<DraftSyncStore> index) {
            remote->index = index;
            return std::shared_ptr<DraftSyncRemote>(remote);
        };
        options.clock = &world.clock;
        // Returns at once, so pauses the service takes between attempts cost the test no real
        // time.
        options.sleep = [](qint64) -> QCoro::Task<void> { co_return; };
        // The link between the two pages: draft sync and the account panel share this store, so a
        // sign-out caused by the refused sync shows up in both.
        options.accounts = store.get();
        DraftSyncService service(std::move(options));
        DraftSyncPanel panel(service, DraftSyncCopy::english());
        panel.resize(640, 720);
        panel.show();
        registry.attachDraftStore(drafts);
        syncWait(service.ensureStarted());

        QTRY_VERIFY(!store->isSignedIn());
        QTRY_VERIFY(host.find<QPushButton>(QStringLiteral("account-sign-in")));
        QTRY_COMPARE(panel.findChild<QLabel *>(QStringLiteral("draft-sync-phase"))->text(), QStringLiteral("Signed out"));
        QVERIFY(!service.isRunning());
        // Awaited before the function ends, because the service holds raw pointers to the
        // registry, the clock and the account store, all of which are about to be destroyed.
        syncWait(service.stop());
    }

    // Here the provider ends the session, not the service: the token is already too old when the
    // panel opens, so loading the summary needs a refresh, and that gets invalid_grant. The toast
    // is the same as for a summary answered with 401.
    void rejectedRefreshSignsOutWithAToast()
    {
        AccountWorld world;
        auto store = world.newStore();
        world.signIn(*store);
        world.clock.advanceSeconds(20 * 60);
        // Queued after signIn, so it answers the refresh and not the token request of the sign-in
        // itself.
        world.provider.queueTokenReply(PeerReply::json(R"({"error":"invalid_grant"})", 400));
        PanelHost host(world, *store);
        QTRY_VERIFY(host.find<QPushButton>(QStringLiteral("account-sign-in")));
        QTRY_COMPARE(host.toasts, QStringList{QStringLiteral("Your account session expired — sign in again")});
    }

    // The session was lost while the client was closed (the provider forgot it): the next
    // start signs out and the panel says the session expired, beside the sign-in buttons;
    // a sign-out by the user afterwards is plain "Not signed in".
    void sessionLostAtStartSaysItExpired()
    {
        AccountWorld world;
        world.signIn(*world.newStore());
        world.clock.advanceSeconds(20 * 60);
        world.provider.queueTokenReply(PeerReply::json(R"({"error":"invalid_grant"})", 400));
        auto store = world.newStore();
        // The session is lost before any panel exists, so no toast could be seen. That is why the
        // panel must show a lasting tile when it opens later.
        QVERIFY(!syncWait(store->restore()));
        {
            // The block destroys this host before the second half, so the sign-in and sign-out
            // below are judged by a fresh panel with its own toasts.
            PanelHost host(world, *store);
            QTRY_VERIFY(host.find(QStringLiteral("account-expired")));
            QVERIFY(host.find<SettingsTile>(QStringLiteral("account-expired"))->findChild<QLabel *>(QString()));
            // Gathers the text of all labels in the tile, since the one with the message is not
            // looked up by name. On failure the texts are printed, joined by a bar.
            QStringList texts;
            for (const QLabel *label : host.find(QStringLiteral("account-expired"))->findChildren<QLabel *>())
                texts << label->text();
            QVERIFY2(texts.contains(QStringLiteral("Your account session expired — sign in again")), qPrintable(texts.join(u'|')));
            QVERIFY(host.find<QPushButton>(QStringLiteral("account-sign-in")));
        }
        world.signIn(*store);
        syncWait(store->signOut());
        PanelHost host(world, *store);
        QTRY_VERIFY(host.find<QPushButton>(QStringLiteral("account-sign-in")));
        // Checked after the sign-in button has appeared, so the absence is that of a settled
        // panel, not of one still being built.
        QVERIFY(!host.find(QStringLiteral("account-expired")));
    }

    void namelessAccountAndShortSession()
    {
        AccountWorld world;
        world.provider.setOfflineTokens(false);
        // The account has an id and nothing else. With no name or email the title falls back to
        // "Signed in" and the initial to "?", and with no emailVerified the unverified notice
        // appears.
        world.service.setSsoAccount(QJsonObject{{QStringLiteral("id"), QStringLiteral("acct-9")}});
        auto store = world.newStore();
        world.signIn(*store);
        PanelHost host(world, *store);
        QTRY_COMPARE(requestsTo(world, QStringLiteral("/v1/sso/summary")), 1);
        QTRY_COMPARE(host.text(QStringLiteral("account-title")), QStringLiteral("Signed in"));
        QCOMPARE(host.text(QStringLiteral("account-initial")), QStringLiteral("?"));
        // Follows from setOfflineTokens(false): without an offline token the session is a short
        // one, and the panel offers to sign in again while the account is still signed in.
        QVERIFY(host.find(QStringLiteral("account-offline-relogin")));
        QVERIFY(host.find(QStringLiteral("account-email-unverified")));
        QTest::mouseClick(host.find<QPushButton>(QStringLiteral("account-relogin")), Qt::LeftButton);
        QCOMPARE(host.openedLogins, QStringList{QStringLiteral("/account/login?mode=login")});
    }

    void deviceRows()
    {
        AccountWorld world;
        auto store = world.newStore();
        world.signIn(*store);
        // Written before the panel opens, so that it can recognise own-1 as this device. The reply
        // says "current":false for it, so the stored id must be what decides.
        syncWait(world.secrets->write(DeviceIdentityStore::kIdKey, QStringLiteral("own-1")));
        syncWait(world.secrets->write(DeviceIdentityStore::kSecretKey, QString(64, QLatin1Char('b'))));
        // Despite its name, the call is used here to serve one handwritten summary: no error
        // status is passed and the panel shows the devices in it.
        world.service.failNextSso(QStringLiteral("/v1/sso/summary"),
                                  PeerReply::json(summaryWith(R"({"id":"own-1","name":"Office PC","platform":"windows","current":false},)"
                                                              R"({"id":"old-1","name":"","removed":true},{"id":"old-2","name":"Pad","removed":true})")));
        PanelHost host(world, *store);
        QTRY_VERIFY(host.find(QStringLiteral("account-device-own-1")));
        QVERIFY(host.find<QAction>(QStringLiteral("account-rename-own-1")));
        // This device can be renamed but offers no removal; leaving the account from here is done
        // with the sign-out button.
        QVERIFY(!host.find<QAction>(QStringLiteral("account-remove-own-1")));
        auto *removed = host.find<SettingsTile>(QStringLiteral("account-removed-devices"));
        QVERIFY(removed);
        // Counts old-1 as well, although its name is empty.
        QCOMPARE(removed->titleLabel()->text(), QStringLiteral("Removed (2)"));
        // Removed devices stay folded into the tile and have no row of their own. Their restore
        // buttons appear once the tile is clicked.
        QVERIFY(!host.find(QStringLiteral("account-device-old-1")));
        QTest::mouseClick(removed, Qt::LeftButton);
        QTRY_VERIFY(host.find<QPushButton>(QStringLiteral("account-restore-old-2")));
    }

    void onlyRemovedDevicesShowTheRemovedTileAlone()
    {
        AccountWorld world;
        auto store = world.newStore();
        world.signIn(*store);
        // The sixth value marks the device as removed; the Laptop entries in the tests below pass
        // false there and get ordinary rows.
        world.service.addSsoDevice({QStringLiteral("r1"), QStringLiteral("A"), QString(), QString(), 0, true, QString()});
        world.service.addSsoDevice({QStringLiteral("r2"), QStringLiteral("B"), QString(), QString(), 0, true, QString()});
        PanelHost host(world, *store);
        QTRY_VERIFY(host.find(QStringLiteral("account-removed-devices")));
        QCOMPARE(host.find<SettingsTile>(QStringLiteral("account-removed-devices"))->titleLabel()->text(), QStringLiteral("Removed (2)"));
        // The anchor and the trailing dash limit the match to device rows such as
        // account-device-r1. The names account-devices and account-removed-devices do not match.
        const auto tiles = host.window.findChildren<SettingsTile *>(QRegularExpression(QStringLiteral("^account-device-")));
        QVERIFY(tiles.isEmpty());
    }

    // The real dialogs, answered by their keyed controls: the rename field and its save, the
    // remove confirmation, the sign-out confirmation.
    void dialogsAnsweredByTheirKeys()
    {
        AccountWorld world;
        auto store = world.newStore();
        world.signIn(*store);
        world.service.addSsoDevice({QStringLiteral("d1"), QStringLiteral("Laptop"), QStringLiteral("windows"), QString(), 0, false, QString()});
        PanelHost host(world, *store);
        QTRY_VERIFY(host.find<QAction>(QStringLiteral("account-rename-d1")));

        // Triggers the action directly, so the menu that holds it need not be opened.
        host.find<QAction>(QStringLiteral("account-rename-d1"))->trigger();
        QTRY_VERIFY(host.find<QLineEdit>(QStringLiteral("account-rename-field")));
        QLineEdit *field = host.find<QLineEdit>(QStringLiteral("account-rename-field"));
        QTRY_VERIFY(field->hasFocus());
        // The typed name replaces whatever the field holds; without the selection it would be
        // inserted into it.
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("Office Mac"));
        QTest::mouseClick(host.find<QPushButton>(QStringLiteral("account-rename-save")), Qt::LeftButton);
        QTRY_COMPARE(requestsTo(world, QStringLiteral("/v1/sso/devices")), 1);
        // Waits until the dialog has gone, so the removal starts on the panel and not behind an
        // open dialog.
        QTRY_VERIFY(!host.find<QLineEdit>(QStringLiteral("account-rename-field")));

        // Looked up and waited for again, because the rows may be rebuilt after the rename; a
        // pointer fetched before it could be stale.
        QTRY_VERIFY(host.find<QAction>(QStringLiteral("account-remove-d1")));
        host.find<QAction>(QStringLiteral("account-remove-d1"))->trigger();
        QTRY_VERIFY(host.find<QPushButton>(QStringLiteral("account-remove-confirm")));
        QTest::mouseClick(host.find<QPushButton>(QStringLiteral("account-remove-confirm")), Qt::LeftButton);
        // The total for the path: 1 from the rename and 1 from the removal.
        QTRY_COMPARE(requestsTo(world, QStringLiteral("/v1/sso/devices")), 2);

        QTRY_VERIFY(host.find<QPushButton>(QStringLiteral("account-sign-out")));
        QTest::mouseClick(host.find<QPushButton>(QStringLiteral("account-sign-out")), Qt::LeftButton);
        QTRY_VERIFY(host.find<QPushButton>(QStringLiteral("account-sign-out-confirm")));
        QTest::mouseClick(host.find<QPushButton>(QStringLiteral("account-sign-out-confirm")), Qt::LeftButton);
        QTRY_VERIFY(!store->isSignedIn());
    }

    void renameToSpacesSendsNothingAndRemove404KeepsTheList()
    {
        AccountWorld world;
        auto store = world.newStore();
        world.signIn(*store);
        world.service.addSsoDevice({QStringLiteral("d1"), QStringLiteral("Laptop"), QStringLiteral("windows"), QString(), 0, false, QString()});
        PanelHost host(world, *store);
        QTRY_VERIFY(host.find<QAction>(QStringLiteral("account-rename-d1")));
        // Answers the next text dialog in advance, so none has to be filled in. Three spaces stand
        // for a name that is empty once trimmed.
        TextDialog::setNextAnswer(QStringLiteral("   "));
        host.find<QAction>(QStringLiteral("account-rename-d1"))->trigger();
        // There is no event to wait for when nothing should happen, so the loop runs for 50 ms to
        // give an unwanted request the chance to go out.
        QTest::qWait(50);
        QCOMPARE(requestsTo(world, QStringLiteral("/v1/sso/devices")), 0);

        world.service.failNextSso(QStringLiteral("/v1/sso/devices"), PeerReply::json("{}", 404));
        QuestionDialog::setNextAnswer(true);
        host.find<QAction>(QStringLiteral("account-remove-d1"))->trigger();
        // value(0) gives an empty string while the list is still empty, which keeps the polling
        // valid; first() needs an element.
        QTRY_COMPARE(host.toasts.value(0), QStringLiteral("The account service is temporarily unavailable — try again later"));
        QTRY_VERIFY(host.find(QStringLiteral("account-device-d1")));
        // Exactly one: the rename added nothing, and the removal was sent once and not repeated
        // after the 404.
        QCOMPARE(requestsTo(world, QStringLiteral("/v1/sso/devices")), 1);
    }

    void routeForLinks()
    {
        AccountWorld world;
        auto store = world.newStore();
        SsoLoginFlow flow(world.flowOptions(store.get()));
        const QUrl link(QStringLiteral("tavrinmailpro://oauth2redirect?code=a%2Bb&state=s%20t"));
        // No attempt has begun, so the link belongs to nothing and its code is not passed on. The
        // route carries only expired=1.
        QCOMPARE(ssoRouteForUri(link, flow), std::optional<QString>(QStringLiteral("/account/login?expired=1")));
        flow.begin(SsoLoginMode::signIn);
        // The query goes through still encoded. Decoding a%2Bb on the way would give a+b, and a
        // plus sign in a query can be read as a space later, which would change the code.
        QCOMPARE(ssoRouteForUri(link, flow), std::optional<QString>(QStringLiteral("/account/login?code=a%2Bb&state=s%20t")));
        // An empty result means that the link is not a sign-in redirect at all, as opposed to an
        // expired one. Both the host, here "other", and the scheme, in the next check, must match.
        QCOMPARE(ssoRouteForUri(QUrl(QStringLiteral("tavrinmailpro://other?code=1")), flow), std::nullopt);
        QCOMPARE(ssoRouteForUri(QUrl(QStringLiteral("https://oauth2redirect/?code=1")), flow), std::nullopt);
    }

    // The whole road: the page opens the browser, the provider redirects to the app's scheme,
    // the host hands the link over on the links channel, the link host routes it to a page that
    // completes the sign-in.
    void signInThroughTheBrowserAndTheLinksChannel()
    {
        AccountWorld world;
        auto store = world.newStore();
        // The process-wide flow (the one the add-on's link mapping asks), over this world.
        SsoLoginFlow::configure(world.flowOptions(store.get()));
        SsoLoginFlow &flow = SsoLoginFlow::instance();
        // Starts before the first page is built, so the log check at the end covers the whole
        // attempt.
        DebugLogCapture log;
        _browser->opened.clear();

        QStringList went;
        // The first callback answers false and the page then leaves through the third, so went
        // records the place it chose.
        SsoLoginPage::Exit exit{[] { return false; }, [](bool) {}, [&went](const QString &location) { went << location; }};
        SsoLoginPage waiting(SsoLoginPage::Args{}, &flow, exit);
        waiting.show();
        QTRY_COMPARE(waiting.phase(), SsoLoginPage::Phase::browser);
        QVERIFY(waiting.findChild<QWidget *>(QStringLiteral("sso-login-browser-waiting")));
        QCOMPARE(_browser->opened.size(), 1);
        // Plays the browser's part: follows the opened address at the fake provider and returns
        // the redirect it would be sent to.
        const QUrl redirect = AccountWorld::followAtProvider(_browser->opened.first());
        QVERIFY(matchesRedirect(redirect));

        // The application's side of the hand-over: the add-on's link stream and the link host.
        AddonServices services;
        // Does nothing, so the add-on leaves the test's store alone.
        services.restoreAccount = []() -> QCoro::Task<void> { co_return; };
        auto addon = std::make_shared<TavrinMailPro>(AddonServiceConfig{}, world.prefs, services, AddonViews{});
        AppExtensionRegistry registry;
        registry.registerAll({addon});
        BinaryMessenger messenger;
        serveLinksChannel(&messenger, [addon](const QUrl &uri) { addon->deliverExternalUri(uri); });
        QStringList routed;
        ExternalLinkHost linkHost(new QWidget(), ExternalLinkHost::Options{[&](const QString &l) { routed << l; }, [] {}, &registry});
        // Takes the query fully encoded. The route must carry the provider's code and state
        // unchanged, not a decoded copy.
        const QString location = QStringLiteral("/account/login?") + redirect.query(QUrl::FullyEncoded);

        syncWait(MethodChannel(QString::fromLatin1(kLinksChannel), &messenger)
                     .invokeMethod(QStringLiteral("openLink"), QVariantMap{{QStringLiteral("uri"), redirect.toString(QUrl::FullyEncoded)}}));
        QTRY_COMPARE(routed, QStringList{location});

        // A second page, built from the route alone. It shares only the flow with the waiting
        // page, so the pending attempt must live in the flow for the code to be exchanged.
        SsoLoginPage finishing(SsoLoginPage::Args::fromRoute(QUrlQuery(QUrl(routed.first()).query())), &flow, exit);
        finishing.show();
        QTRY_COMPARE(finishing.phase(), SsoLoginPage::Phase::success);
        QVERIFY(finishing.findChild<QLabel *>(QStringLiteral("sso-login-success-title")));
        QVERIFY(store->isSignedIn());
        // Signing in registers this device with the service, and does so once.
        QCOMPARE(world.service.ssoDevices().size(), 1);
        QTest::mouseClick(finishing.findChild<QPushButton *>(QStringLiteral("sso-login-done")), Qt::LeftButton);
        QCOMPARE(went, QStringList{QStringLiteral("/settings")});

        QStringList secrets = world.provider.issuedTokens();
        // The authorization code counts as a secret too. Dereferencing it relies on the redirect
        // having one, which the finished sign-in above has shown.
        secrets << *parseSsoRedirect(redirect).code;
        for (const QString &token : secrets) {
            QVERIFY(!log.contains(token));
            // Every stored preference is turned into text and searched, so a token inside a longer
            // value is found as well.
            for (const QString &key : world.prefs->keys())
                QVERIFY(!world.prefs->value(key)->toVariant().toString().contains(token));
        }
    }

    void cancelWhileWaitingThenTheRedirectIsExpired()
    {
        AccountWorld world;
        auto store = world.newStore();
        SsoLoginFlow flow(world.flowOptions(store.get()));
        _browser->opened.clear();
        QStringList went;
        SsoLoginPage::Exit exit{[] { return false; }, [](bool) {}, [&went](const QString &location) { went << location; }};
        // Registration takes the same road as sign-in; the mode shows in the title checked below.
        SsoLoginPage waiting(SsoLoginPage::Args{SsoLoginMode::register_, std::nullopt, true, false}, &flow, exit);
        waiting.show();
        QTRY_COMPARE(waiting.phase(), SsoLoginPage::Phase::browser);
        QCOMPARE(waiting.findChild<QLabel *>(QStringLiteral("sso-login-title"))->text(), QStringLiteral("Create a ARDELON account"));
        // Fetched before the cancel, so it is a real redirect for this attempt that merely arrives
        // too late.
        const QUrl redirect = AccountWorld::followAtProvider(_browser->opened.first());
        QTest::mouseClick(waiting.findChild<QPushButton *>(QStringLiteral("sso-login-cancel")), Qt::LeftButton);
        // Cancelling leads to /home, while the done button after a successful sign-in leads to
        // /settings.
        QCOMPARE(went, QStringList{QStringLiteral("/home")});
        // The cancel dropped the pending attempt, so a redirect that would have been good a moment
        // ago now gets the same route as one with no attempt behind it.
        const auto location = ssoRouteForUri(redirect, flow);
        QCOMPARE(location, std::optional<QString>(QStringLiteral("/account/login?expired=1")));
        SsoLoginPage expired(SsoLoginPage::Args::fromRoute(QUrlQuery(QUrl(*location).query())), &flow, exit);
        expired.show();
        QTRY_COMPARE(expired.phase(), SsoLoginPage::Phase::error);
        QCOMPARE(expired.findChild<QLabel *>(QStringLiteral("sso-login-error"))->text(),
                 QStringLiteral("The sign-in session expired (the app may have restarted) — please start again."));
    }

    // A desktop where no browser opens: the page says so with the opener's words, shows the
    // attempt's address with a copy button, and the address opened by hand still signs in.
    void browserThatWillNotOpen()
    {
        AccountWorld world;
        auto store = world.newStore();
        SsoLoginFlow flow(world.flowOptions(store.get()));
        _browser->opened.clear();
        _browser->works = false;
        _browser->failure = QStringLiteral("xdg-open: no method available for opening the address");
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *page = new SsoLoginPage(SsoLoginPage::Args{}, &flow, SsoLoginPage::Exit{[] { return true; }, [](bool) {}, [](const QString &) {}});
        layout->addWidget(page);
        window.resize(800, 600);
        window.show();
        QTRY_COMPARE(page->phase(), SsoLoginPage::Phase::error);
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("sso-login-error"))->text(), QStringLiteral("Could not open the browser — try again"));
        QCOMPARE(page->findChild<QLabel *>(QStringLiteral("sso-login-browser-failure"))->text(),
                 QStringLiteral("The system said: xdg-open: no method available for opening the address"));
        QCOMPARE(_browser->opened.size(), 1);
        const QUrl address = _browser->opened.first();
        QLineEdit *field = nullptr;
        // The assignment sits inside the polled condition, so the lookup is repeated until the
        // field exists and is visible, and field then points to it for the checks below.
        QTRY_VERIFY((field = page->findChild<QLineEdit *>(QStringLiteral("sso-login-link"))) && field->isVisible());
        QVERIFY(field->isReadOnly());
        // Strict parsing rejects malformed text instead of repairing it, so the address shown must
        // be usable as it stands.
        QCOMPARE(QUrl(field->text(), QUrl::StrictMode), address);

        // Emptied first, so the text found afterwards can only have come from the click.
        QGuiApplication::clipboard()->clear();
        auto *copy = page->findChild<QPushButton *>(QStringLiteral("sso-login-copy"));
        QVERIFY(copy && copy->isVisible());
        QTest::mouseClick(copy, Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), address.toString(QUrl::FullyEncoded));
        QCOMPARE(copy->text(), QStringLiteral("Copied"));

        // Pasted into a browser: the provider's redirect belongs to the pending attempt.
        const QUrl redirect = AccountWorld::followAtProvider(QUrl(QGuiApplication::clipboard()->text(), QUrl::StrictMode));
        const auto location = ssoRouteForUri(redirect, flow);
        // A browser that fails to open does not end the attempt: the flow still waits, and the
        // redirect is routed with its code.
        QVERIFY(location && !location->contains(QLatin1String("expired")));
        SsoLoginPage finishing(SsoLoginPage::Args::fromRoute(QUrlQuery(QUrl(*location).query())), &flow,
                               SsoLoginPage::Exit{[] { return false; }, [](bool) {}, [](const QString &) {}});
        finishing.show();
        QTRY_COMPARE(finishing.phase(), SsoLoginPage::Phase::success);
        QVERIFY(store->isSignedIn());

        // Retry asks the browser again and drops the old failure.
        _browser->works = true;
        QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("sso-login-retry")), Qt::LeftButton);
        QTRY_COMPARE(page->phase(), SsoLoginPage::Phase::browser);
        QTRY_VERIFY(page->findChild<QWidget *>(QStringLiteral("sso-login-browser-waiting")));
        // The opener's words from the first try must not linger beside the waiting view.
        QVERIFY(!page->browserFailure());
        // The list was not cleared in between: one address from the failed try and one from the
        // retry.
        QCOMPARE(_browser->opened.size(), 2);
    }

private:
    // The same object that BrowserOpener uses, kept under its own type so that tests can read
    // opened and set works and failure.
    std::shared_ptr<FakeBrowser> _browser;
};

LETTRA_TEST_MAIN(tst_account_ui, TstAccountUi)
#include "tst_account_ui.moc"
