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
#include "platform/stores/preference_recovery.h"
#include "providers/settings_providers.h"
#include "extension/app_extension_registry.h"
#include "extension/theme_pack.h"
#include "extension/ui/kit/kit_theme.h"
#include "platform/ui/engine_view.h"
#include "router.h"
#include "ui/app_hosts.h"

#include <QApplication>
#include <QDebug>
#include <QEvent>
#include <QStackedLayout>
#include <QLocale>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// Marks a filled page whose window colour follows the theme's page colour.
constexpr char kPageProperty[] = "kitPage";

// Builds `backdrop` into `layers` below `hosts`: it fills the stack and takes no pointer input
// or focus.
QWidget *placeBackdrop(QStackedLayout *layers, QWidget *hosts, const ViewBuilder &backdrop)
{
    QWidget *stack = layers->parentWidget();
    QWidget *back = buildViewGuarded(QStringLiteral("theme pack backdrop"), [&] { return backdrop(stack); });
    back->setAttribute(Qt::WA_TransparentForMouseEvents);
    back->setFocusPolicy(Qt::NoFocus);
    layers->addWidget(back);
    back->lower();
    layers->setCurrentWidget(hosts);
    return back;
}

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

// Settings are never reset without a word: once, say where the unreadable file went.
void announceKeptAsidePreferences(QWidget *app)
{
    if (!ProviderScope::of(app))
        return;
    const std::optional<QString> aside = PreferenceRecovery::takeKeptAside();
    if (!aside)
        return;
    QTimer::singleShot(0, app, [app, file = *aside] {
        MessageArea *area = MessageArea::of(app);
        if (!area)
            return;
        const bool zh = localizationsOf(app).isChinese();
        MessageBarRequest request;
        request.text = zh ? QStringLiteral("设置文件已损坏，无法读取，设置已恢复为默认值。原文件另存为：%1").arg(file)
                          : QStringLiteral("The settings file was damaged and could not be read, so the settings were "
                                           "reset to their defaults. The damaged file was kept as: %1")
                                .arg(file);
        request.persist = true;
        request.error = true;
        request.action = MessageBarAction{zh ? QStringLiteral("知道了") : QStringLiteral("OK"), [] {}};
        area->show(request);
    });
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
            auto *packs = new ProviderWatcher(this, scope);
            packs->listen(activeThemePackProvider, [this](const std::shared_ptr<ThemePack> &pack) {
                setBackdrop(pack ? pack->buildBackdrop() : ViewBuilder());
            });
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
    _layers = new QWidget(this);
    auto *layers = new QStackedLayout(_layers);
    layers->setStackingMode(QStackedLayout::StackAll);
    layers->addWidget(_hosts);
    layout->addWidget(_layers);
    // Screens fill with the page colour; a theme pack makes it translucent over its backdrop.
    // The style sheet gives every polished widget its own palette, so the colour is set on each
    // filled page as it is polished, and again on every change of theme.
    qApp->installEventFilter(this);
    KitTheme::watch(_hosts, [this](const ThemeData &theme) {
        for (QWidget *page : _hosts->findChildren<QWidget *>())
            if (page->property(kPageProperty).toBool())
                paintAsPage(page, theme);
    });
    setBackdrop(backdrop);
    connect(AppThemeController::instance(), &AppThemeController::applied, this, [this] { brightnessApplied(); });
    MessageArea::install(this);
    RemindSheet::install();
    announceKeptAsidePreferences(this);
}

void MailApp::followPreferences(ProviderScope &scope)
{
    auto *watcher = new ProviderWatcher(this, &scope);
    const auto applyMode = [](ThemeMode mode) { AppThemeController::instance()->setMode(mode); };
    const auto applyThemes = [](const std::pair<ThemeData, ThemeData> &themes) {
        AppThemeController::instance()->setThemes(themes.second, themes.first);
    };
    const auto applyLocale = [this](const std::optional<QString> &code) {
        const QString language = AppLanguage::resolveForSystem(code);
        // Texts chosen away from any view (the add-on's pages, the notifications' action)
        // read the default locale: it follows the chosen language too, before the views
        // retranslate, so the add-on's views read the new language in the same pass.
        QLocale::setDefault(QLocale(language));
        setActiveLanguage(this, language);
    };
    // The stored choice is in effect from the first frame; only later changes fade.
    auto *controller = AppThemeController::instance();
    const int fade = controller->transitionDuration();
    controller->setTransitionDuration(0);
    applyThemes(scope.read(activeThemeDataProvider));
    applyMode(scope.read(themeModeProvider));
    controller->setTransitionDuration(fade);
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

bool MailApp::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Polish && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        // Filled pages of the screens; a widget that keeps its own window colour stays as it is.
        if (widget->autoFillBackground() && widget->backgroundRole() == QPalette::Window &&
            (!widget->testAttribute(Qt::WA_SetPalette) || widget->property(kPageProperty).toBool()) &&
            _hosts && _hosts->isAncestorOf(widget)) {
            widget->setProperty(kPageProperty, true);
            paintAsPage(widget, KitTheme::theme());
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MailApp::paintAsPage(QWidget *page, const ThemeData &theme)
{
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, withOpacity(theme.color(ColorRole::surface), theme.components().pageOpacity));
    page->setPalette(palette);
}

void MailApp::setBackdrop(const ViewBuilder &backdrop)
{
    auto *layers = static_cast<QStackedLayout *>(_layers->layout());
    if (_backdrop) {
        layers->removeWidget(_backdrop);
        delete _backdrop;
        _backdrop = nullptr;
    }
    _backdropBuilder = backdrop;
    _backdropBrightness = int(KitTheme::theme().brightness());
    if (!backdrop)
        return;
    _backdrop = placeBackdrop(layers, _hosts, backdrop);
}

void MailApp::brightnessApplied()
{
    // A keyed backdrop belongs to one brightness: a change of brightness replaces it. The
    // others follow the installed theme by themselves.
    const int brightness = int(KitTheme::theme().brightness());
    if (brightness == _backdropBrightness)
        return;
    _backdropBrightness = brightness;
    if (_backdrop && !_backdrop->objectName().isEmpty())
        setBackdrop(_backdropBuilder);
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
    layout->addWidget(hosts);
    QWidget *back = placeBackdrop(layout, hosts, backdrop);
    if (backdropView)
        *backdropView = back;
    return stack;
}
