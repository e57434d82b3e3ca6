/*
 * Saves pictures of further settings pages, including those contributed by the add-on.
 * registerAddon() runs once per process, while each picture gets its own ScreenWorld in its own
 * block, so stored data does not carry over between worlds. SettingsWindow opens the wide settings
 * layout on a given page and waits for it to settle; scrollTo() and waitFor() help where a block
 * must be in view or an asynchronous result is needed. Two pictures also run a FakeOrvaleServer,
 * one signed in to it and one testing its address.
 */
#include "settings_more_screens.h"

#include "screen_world.h"
#include "support/fake_orvale/fake_orvale_seed.h"
#include "support/fake_orvale/fake_orvale_server.h"

#include "core/db/app_database.h"
#include "core/db/daos/profile_dao.h"
#include "core/storage/prefs_store.h"
#include "core/storage/token_store.h"
#include "dnd/dnd_rules.h"
#include "platform_secret_store.h"
#include "dnd/ui/dnd_block.h"
#include "proxy/ui/proxy_block.h"
#include "tavrin_mail_pro.h"
#include "ui/addon_views.h"

#include "extension/app_extension_registry.h"
#include "features/settings/ui/add_instance_section.h"
#include "features/settings/ui/push/push_section.h"
#include "features/settings/ui/sections/instances_section.h"
#include "features/settings/ui/settings_screen.h"
#include "platform/async/task.h"
#include "platform/async/wait.h"
#include "platform/stores/preference_backend.h"
#include "platform/stores/secure_store.h"
#include "providers/core_providers.h"
#include "providers/profile_providers.h"
#include "data/repositories/auth_repository.h"

#include <QCoreApplication>
#include <QLocale>
#include <QScopeGuard>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace tavrin;

namespace {

// The add-on as the client registers it, its preferences holding a few do-not-disturb rules.
void registerAddon()
{
    // Static, so a second call finds the add-on already there and does not register it again with
    // the process-wide registry.
    static std::shared_ptr<TavrinMailPro> addon;
    if (addon)
        return;
    // Its secrets live in memory: pictures never touch the system keychain.
    auto secrets = std::make_shared<MemorySecureStore>();
    // Set before the add-on is built, so that it is in place for whatever the add-on reads at
    // construction. The capture keeps the store alive for as long as the resolver is.
    PlatformSecretStore::setResolver([secrets] { return secrets; });
    auto preferences = std::make_shared<MemoryPreferenceBackend>();
    const DndRules rules(QStringList{QStringLiteral("news@weekly.example"), QStringLiteral("noreply@github.example")},
                         QStringList{QStringLiteral("promo.example")}, false);
    // Written before the add-on and its views are created over the same preferences object.
    preferences->setString(DndRulesStore::kKey, QString::fromUtf8(rules.toJson()));
    AddonServiceConfig config;
    config.proxyBase = QStringLiteral("https://img.tavrin.example/");
    AddonServices services;
    // Always true, so the add-on takes the user as signed in whichever world is on show.
    services.isSignedIn = [] { return true; };
    addon = std::make_shared<TavrinMailPro>(config, preferences, services, addonViews(config, preferences));
    AppExtensionRegistry::instance().registerAll({addon});
}

// Polls `done` between short settles, so the event loop keeps running while it waits. The limit is
// checked only between rounds, so the wait can run slightly past `ms`.
bool waitFor(const std::function<bool()> &done, ScreenWorld &world, int ms = kScreenWaitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        settleScreens(*world.scope, 50);
    // Asks once more, so a condition met during the last round still counts. `done` is thus called
    // repeatedly and must have no side effects.
    return done();
}

// Scrolls the settings body that holds `view` so that it shows from its top, `margin` below
// the body's top edge.
void scrollTo(QWidget *view, int margin = 24)
{
    // Climbs to the nearest enclosing scroll area. A null view, or one outside any scroll area,
    // leaves everything as it is.
    for (QWidget *parent = view ? view->parentWidget() : nullptr; parent; parent = parent->parentWidget()) {
        if (auto *scroll = qobject_cast<QScrollArea *>(parent)) {
            // Measured against the scrolled content, not the viewport, so the current scroll
            // position does not matter.
            const int top = view->mapTo(scroll->widget(), QPoint(0, 0)).y();
            // A view at 300 with a margin of 24 scrolls to 276, one at 10 to 0. The scroll bar
            // also limits the value at its maximum, so a view near the end of the page may show
            // lower than `margin`.
            scroll->verticalScrollBar()->setValue(std::max(0, top - margin));
            return;
        }
    }
}

// A settings window on the wide layout with `key` selected.
struct SettingsWindow {
    // Owned by `window` once the constructor has put it in the layout, so this pointer is valid
    // only as long as the window is.
    SettingsScreen *screen = new SettingsScreen(ScreenNavigation{});
    std::unique_ptr<QWidget> window;

    SettingsWindow(ScreenWorld &world, const QString &key, QSize size = QSize(1280, 860))
    {
        window = windowFor(world, screen, size);
        // Lets the screen take in its first data before the page is switched.
        settleScreens(*world.scope, 300);
        screen->select(key);
        settleScreens(*world.scope, 1000);
    }
};

// An instance on a fake orvale server, signed in as its demo user through the client's own
// sign-in (which fetches the site settings and probes what the server offers).
void signedInOn(ScreenWorld &world, FakeOrvaleServer &server, const FakeDemoAccount &demo)
{
    Profile p;
    p.id = QStringLiteral("demo");
    p.baseUrl = server.apiBase();
    p.name = QStringLiteral("Orvale");
    p.serverTitle = QStringLiteral("Orvale");
    syncWait(world.data->database->profileDao().upsertProfile(p), kScreenWaitMs);
    // The stored profile reaches the provider through a database watch, so its repository is read
    // only once the profile can be seen there.
    waitFor([&world, id = p.id] { return world.scope->read(profileByIdProvider(id)).has_value(); }, world);
    auto auth = world.scope->read(authRepositoryProvider(p.id));
    syncWait(auth->loginAndApply(demo.email, demo.password), kScreenWaitMs);
    // The login itself is complete at this point; the extra time is for updates that follow from
    // it.
    settleScreens(*world.scope, 1500);
}

} // namespace

bool saveSettingsMoreScreens(const QString &out, const QString &suffix)
{
    registerAddon();
    // The add-on's texts follow the locale: Chinese, as the core's texts in these pictures.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    // A guard, because two of the blocks below return early and the locale has to be restored
    // there too.
    const auto restore = qScopeGuard([previous] { QLocale::setDefault(previous); });
    bool ok = true;
    {
        ScreenWorld world;
        world.addProfile(true);
        // A second instance, not signed in, so the page has two different ones to show.
        world.addProfile(false, QStringLiteral("lab"), QStringLiteral("Lab server"), 3);
        settleScreens(*world.scope, 300);
        SettingsWindow shown(world, QStringLiteral("polling"));
        ok &= grabTo(shown.window.get(), out + QStringLiteral("/settings-fetching-%1.png").arg(suffix));
    }
    {
        ScreenWorld world;
        world.addProfile(true);
        settleScreens(*world.scope, 300);
        SettingsWindow shown(world, QStringLiteral("notifications"));
        ok &= grabTo(shown.window.get(), out + QStringLiteral("/settings-notifications-%1.png").arg(suffix));
        // A sender being typed, and only verification codes still shown.
        if (auto *dnd = shown.screen->findChild<DndBlock *>()) {
            dnd->setCodeOnly(true);
            // No Return key follows, so the address stays a draft in the input field.
            QTest::keyClicks(dnd->input(), QStringLiteral("deals@shop.example"));
            scrollTo(dnd);
            settleScreens(*world.scope, 200);
            ok &= grabTo(shown.window.get(), out + QStringLiteral("/dnd-rules-%1.png").arg(suffix));
            // The add-on's preferences outlive this world, unlike the world's own stores, so the
            // switch is turned off again for the pictures that follow.
            dnd->setCodeOnly(false);
        } else {
            // A missing block marks the run as failed, but the remaining pictures are still made.
            ok = false;
        }
    }
    {
        ScreenWorld world;
        world.addProfile(true);
        settleScreens(*world.scope, 300);
        SettingsWindow shown(world, QStringLiteral("security"));
        ok &= grabTo(shown.window.get(), out + QStringLiteral("/settings-security-%1.png").arg(suffix));
    }
    {
        // The image proxy's own setting: a window just tall enough for it, the page scrolled to it.
        ScreenWorld world;
        world.addProfile(true);
        settleScreens(*world.scope, 300);
        SettingsWindow shown(world, QStringLiteral("security"), QSize(1280, 440));
        auto *proxy = shown.screen->findChild<ProxyBlock *>();
        // There is nothing to scroll to without the block, so the run ends here and the later
        // pictures are not made.
        if (!proxy)
            return false;
        scrollTo(proxy, 4);
        settleScreens(*world.scope, 200);
        ok &= grabTo(shown.window.get(), out + QStringLiteral("/image-proxy-%1.png").arg(suffix));
    }
    {
        // Declared before the world, so the server is still there while the window and scope that
        // talk to it are destroyed.
        FakeOrvaleServer server;
        server.start();
        // Seeding returns the account whose email and password the sign-in below uses.
        const FakeDemoAccount demo = seedDemoInstance(server.orvale(), 40);
        ScreenWorld world;
        signedInOn(world, server, demo);
        SettingsWindow shown(world, QStringLiteral("diagnostics"), QSize(1280, 900));
        // Comes on top of the 1.3 seconds that SettingsWindow has already waited, since this page
        // runs checks against the server.
        settleScreens(*world.scope, 2500);
        ok &= grabTo(shown.window.get(), out + QStringLiteral("/diagnostics-%1.png").arg(suffix));
    }
    {
        FakeOrvaleServer server;
        server.start();
        seedDemoInstance(server.orvale(), 10);
        ScreenWorld world;
        // This profile is not connected to the fake server; only the address typed below leads
        // there.
        world.addProfile(true);
        settleScreens(*world.scope, 300);
        SettingsWindow shown(world, QStringLiteral("instances"));
        shown.screen->openAddInstance();
        settleScreens(*world.scope, 300);
        auto *instances = shown.screen->findChild<InstancesSection *>();
        AddInstanceSection *add = instances ? instances->addInstanceSection() : nullptr;
        if (!add)
            return false;
        QTest::keyClicks(add->addressField(), server.hostRoot());
        // keyClicks() can send only Latin-1 characters, so the Chinese nickname is inserted as
        // text.
        add->nicknameField()->insert(QStringLiteral("家里的服务器"));
        QTest::mouseClick(add->testButton(), Qt::LeftButton);
        // The add button becoming enabled is the sign that the connection test has come back.
        waitFor([add] { return add->addButton()->isEnabled(); }, world);
        settleScreens(*world.scope, 300);
        ok &= grabTo(shown.window.get(), out + QStringLiteral("/add-instance-%1.png").arg(suffix));
    }
    {
        ScreenWorld world;
        world.addProfile(true);
        auto prefs = world.scope->read(prefsStoreProvider);
        syncWait(prefs->setPushRelayUrl(QStringLiteral("https://push.example.com")), kScreenWaitMs);
        syncWait(prefs->setPushInstanceId(QStringLiteral("orvale-home")), kScreenWaitMs);
        // Stored under the same slot id as the preference above, so that the token belongs to the
        // configured slot. All three writes are waited for, so they are complete before the window
        // is built.
        syncWait(world.data->tokenStore->writePushToken(QStringLiteral("orvale-home"), QStringLiteral("K7Q2-M9XD-4RTA")), kScreenWaitMs);
        settleScreens(*world.scope, 300);
        SettingsWindow shown(world, QStringLiteral("notifications"), QSize(1280, 900));
        shown.screen->openPush();
        settleScreens(*world.scope, 1000);
        if (auto *push = shown.screen->findChild<PushSection *>()) {
            push->goTo(1);
            push->flush();
        }
        settleScreens(*world.scope, 500);
        ok &= grabTo(shown.window.get(), out + QStringLiteral("/push-relay-steps-%1.png").arg(suffix));
    }
    return ok;
}
