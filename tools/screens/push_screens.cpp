/*
 * Saves one picture of the push relay page, using a fresh ScreenWorld whose preferences are filled
 * before the settings screen exists. The two writes are only started, not waited for, so the event
 * loop has to run between them and the construction of the screen.
 */
#include "push_screens.h"

#include "screen_world.h"

#include "core/storage/prefs_store.h"
#include "features/settings/ui/settings_screen.h"
#include "platform/async/task.h"
#include "providers/core_providers.h"

#include <QWidget>

bool savePushScreens(const QString &out, const QString &suffix)
{
    ScreenWorld world;
    world.addProfile(true);
    // A relay address and slot stored, no pairing code yet; this platform has no system push.
    auto prefs = world.scope->read(prefsStoreProvider);
    startDetached(prefs->setPushRelayUrl(QStringLiteral("https://push.example.com")));
    startDetached(prefs->setPushInstanceId(QStringLiteral("orvale-home")));
    // Gives the two detached writes time to finish, so that the screen starts from stored values.
    settleScreens(*world.scope, 300);
    auto *screen = new SettingsScreen(ScreenNavigation{});
    auto window = windowFor(world, screen, QSize(1280, 900));
    settleScreens(*world.scope, 300);
    screen->select(QStringLiteral("notifications"));
    screen->openPush();
    // The page is opened inside the screen, so it needs its own round of events before the grab.
    settleScreens(*world.scope, 1000);
    return grabTo(window.get(), out + QStringLiteral("/push-relay-%1.png").arg(suffix));
}
