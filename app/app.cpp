#include "app.h"

#include "features/ai/ui/remind_sheet.h"

#include "core/theme/ui/app_theme_controller.h"
#include "core/ui/error_card.h"
#include "core/version/ui/window_title_host.h"
#include "core/notify/icon_badge.h"
#include "core/window/window_channel.h"
#include "platform/async/task.h"
#include "ui/screen_navigation.h"
#include "extension/ui/kit/message_bar.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"
#include "platform/state/provider_scope.h"
#include "platform/ui/provider_watcher.h"
#include "providers/settings_providers.h"
#include "extension/app_extension_registry.h"
#include "extension/theme_pack.h"
#include "platform/ui/engine_view.h"
#include "router.h"
#include "ui/app_hosts.h"

#include <QDebug>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {
// The channel travels by value in the frame, so the call outlives its caller safely.
QCoro::Task<void> callWindowChannel(WindowChannel channel, bool show)
{
    auto call = show ? channel.show() : channel.hide();
    co_await call;
}
QCoro::Task<void> sendBadge(IconBadge badge, qint64 count)
{
    auto call = badge.set(count);
    co_await call;
}
} // namespace

MailApp::MailApp(EngineView *engine, QWidget *parent) : QWidget(parent), _engine(engine)
{
    setAutoFillBackground(true);
    // Outside an application scope the app theme follows the system and the system's language
    // is matched against English and Chinese; inside one, the theme mode, the theme pack's
    // pair of themes and the chosen language come from their preference controllers.
    AppThemeController::instance()->setMode(ThemeMode::system);
    setActiveLanguage(this, AppLanguage::resolveForSystem(std::nullopt));
    ViewBuilder backdrop;
    if (ProviderScope *scope = ProviderScope::of(this)) {
        try {
            followPreferences(*scope);
            if (const auto pack = scope->read(activeThemePackProvider))
                backdrop = pack->buildBackdrop();
        } catch (const std::exception &error) {
            qWarning().noquote() << QStringLiteral("外观设置读取失败：") << error.what();
        }
    }

    _screen = buildViewGuarded(QStringLiteral("router"), [this] { return buildScreen(); });
    auto *notifications = new NotificationHost(_screen);
    auto *links = new ExternalLinkHost(notifications);
    auto *shortcuts = new MailShortcutHost(links);
    auto *update = new UpdateHost(shortcuts);
    auto *badge = new IconBadgeHost(new WindowTitleHost(update, engine));
    _hosts = badge;
    if (ProviderScope *scope = ProviderScope::of(this)) {
        // The hosts above the router navigate through it; the window channel reaches the host.
        const ScreenNavigation nav = screenNavigationOf(scope->read(routerProvider).get());
        const QPointer<EngineView> view(engine);
        const auto windowCall = [view](bool show) {
            if (!view)
                return;
            startDetached(callWindowChannel(WindowChannel(view->messenger()), show));
        };
        update->setNavigator(nav.go);
        AppExtensionRegistry::instance().setNavigation(ExtensionNavigation{nav.canPop, nav.pop, nav.go});
        shortcuts->setNavigation(nav, [windowCall] { windowCall(false); });
        links->setNavigation(nav.go, [windowCall] { windowCall(true); });
        notifications->setShowWindow([windowCall] { windowCall(true); });
        badge->setSender([view](qint64 count) {
            if (view)
                startDetached(sendBadge(IconBadge(view->messenger()), count));
        });
    }

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(withBackdrop(_hosts, backdrop, &_backdrop));
    MessageArea::install(this);
    RemindSheet::install();
}

void MailApp::followPreferences(ProviderScope &scope)
{
    auto *watcher = new ProviderWatcher(this, &scope);
    const auto applyMode = [](ThemeMode mode) { AppThemeController::instance()->setMode(mode); };
    const auto applyThemes = [](const std::pair<ThemeData, ThemeData> &themes) {
        AppThemeController::instance()->setThemes(themes.second, themes.first);
    };
    const auto applyLocale = [this](const std::optional<QString> &code) {
        setActiveLanguage(this, AppLanguage::resolveForSystem(code));
    };
    applyThemes(scope.read(activeThemeDataProvider));
    applyMode(scope.read(themeModeProvider));
    applyLocale(scope.read(localeProvider));
    watcher->listen(activeThemeDataProvider, applyThemes);
    watcher->listen(themeModeProvider, applyMode);
    watcher->listen(localeProvider, applyLocale);
}

QWidget *MailApp::buildScreen()
{
    // The router's screen. Outside an application scope (a bare MailApp) there is no router,
    // and the innermost host receives an empty view of zero size.
    if (ProviderScope *scope = ProviderScope::of(this))
        return new RouterView(scope->read(routerProvider));
    auto *empty = new QWidget();
    empty->setFixedSize(0, 0);
    return empty;
}

QWidget *MailApp::withBackdrop(QWidget *hosts, const ViewBuilder &backdrop, QWidget **backdropView)
{
    if (backdropView)
        *backdropView = nullptr;
    if (!backdrop)
        return hosts;
    auto *stack = new QWidget();
    auto *layout = new QStackedLayout(stack);
    layout->setStackingMode(QStackedLayout::StackAll);
    QWidget *back = buildViewGuarded(QStringLiteral("theme pack backdrop"), [&] { return backdrop(stack); });
    back->setAttribute(Qt::WA_TransparentForMouseEvents);
    back->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(hosts);
    layout->addWidget(back);
    // The backdrop sits below the screen.
    back->lower();
    layout->setCurrentWidget(hosts);
    if (backdropView)
        *backdropView = back;
    return stack;
}
