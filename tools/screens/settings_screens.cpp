#include "settings_screens.h"

#include "screen_world.h"

#include "features/settings/ui/settings_screen.h"

#include <QWidget>

bool saveSettingsScreens(const QString &out, const QString &suffix)
{
    bool ok = true;
    {
        ScreenWorld world;
        world.addProfile(true);
        world.addProfile(false, QStringLiteral("lab"), QStringLiteral("Lab server"), 3);
        settleScreens(*world.scope, 300);
        auto window = windowFor(world, new SettingsScreen(ScreenNavigation{}), QSize(1280, 800));
        settleScreens(*world.scope, 1000);
        ok &= grabTo(window.get(), out + QStringLiteral("/settings-instances-%1.png").arg(suffix));
    }
    {
        ScreenWorld world;
        world.addProfile(true);
        auto window = windowFor(world, new SettingsScreen(ScreenNavigation{}), QSize(600, 900));
        settleScreens(*world.scope, 600);
        ok &= grabTo(window.get(), out + QStringLiteral("/settings-narrow-%1.png").arg(suffix));
    }
    return ok;
}
