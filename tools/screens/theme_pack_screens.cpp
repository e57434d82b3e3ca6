/*
 * Draws the Appearance settings for each theme pack in light and dark. The packs are registered
 * once, then every round installs the pack's theme, seeds a fresh world, stores the pack as the
 * chosen one and grabs the screen over the pack's backdrop. Both the registration and the last
 * installed theme outlive the call.
 */
#include "theme_pack_screens.h"

#include "screen_world.h"

#include "app.h"
#include "extension/app_extension.h"
#include "extension/app_extension_registry.h"
#include "extension/ui/kit/kit_theme.h"
#include "features/settings/ui/settings_screen.h"
#include "platform/async/wait.h"
#include "core/storage/prefs_store.h"
#include "themes/ui/pack_backdrop.h"

#include <QWidget>

namespace {
// Offers the add-on's packs, as the add-on does, without its services.
class PackOffer final : public AppExtension {
public:
    QString id() const override { return QStringLiteral("screens.theme-packs"); }
    QList<std::shared_ptr<ThemePack>> themePacks() const override { return tavrin::themePacksWithBackdrops(); }
};
} // namespace

bool saveThemePackScreens(const QString &out)
{
    // Done before any world exists, so that the pack id stored below names a pack the registry
    // knows.
    AppExtensionRegistry::instance().registerAll({std::make_shared<PackOffer>()});
    bool ok = true;
    for (const auto &pack : tavrin::themePacksWithBackdrops()) {
        for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
            // A copy of the built theme, used for the kit and again for the page colour, so both
            // come from the same build.
            const ThemeData theme = *pack->build(brightness);
            KitTheme::install(theme);
            ScreenWorld world;
            world.addProfile(true);
            syncWait(world.data->prefsStore->setThemePackId(pack->id()), 20000);
            settleScreens(*world.scope, 300);
            auto *screen = new SettingsScreen(ScreenNavigation{});
            // As in the application: the screen's page colour is translucent over the backdrop.
            MailApp::paintAsPage(screen, theme);
            // The backdrop wraps the screen, so the window gets the wrapper while `screen` is kept
            // for the select() call.
            auto window = windowFor(world, MailApp::withBackdrop(screen, pack->buildBackdrop()), QSize(1280, 800));
            screen->select(QStringLiteral("appearance"));
            settleScreens(*world.scope, 1000);
            const QString name = brightness == Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light");
            ok &= grabTo(window.get(), out + QStringLiteral("/pack-%1-%2.png").arg(pack->id(), name));
        }
    }
    return ok;
}
