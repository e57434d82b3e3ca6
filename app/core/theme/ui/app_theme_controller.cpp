#include "core/theme/ui/app_theme_controller.h"

#include "core/theme/app_theme.h"
#include "extension/ui/kit/kit_theme.h"

#include <QApplication>
#include <QEvent>
#include <QSettings>

namespace {
// The platform's own palette, taken before the application installs its theme over it.
Brightness platformPaletteBrightness()
{
    static const Brightness captured = [] {
        const QColor window = QGuiApplication::palette().color(QPalette::Window);
        return window.lightness() < 128 ? Brightness::dark : Brightness::light;
    }();
    return captured;
}
} // namespace

AppThemeController *AppThemeController::instance()
{
    static AppThemeController *controller = new AppThemeController();
    return controller;
}

AppThemeController::AppThemeController() : _light(AppTheme::light()), _dark(AppTheme::dark())
{
    platformPaletteBrightness();
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
    apply();
}

Brightness AppThemeController::systemBrightness()
{
#ifdef Q_OS_WIN
    const QSettings personalize(QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
                                QSettings::NativeFormat);
    const QVariant light = personalize.value(QStringLiteral("AppsUseLightTheme"));
    if (light.isValid())
        return light.toInt() == 0 ? Brightness::dark : Brightness::light;
#endif
    return platformPaletteBrightness();
}

void AppThemeController::setMode(ThemeMode mode)
{
    _mode = mode;
    apply();
}

void AppThemeController::setThemes(const ThemeData &light, const ThemeData &dark)
{
    _light = light;
    _dark = dark;
    apply();
}

Brightness AppThemeController::activeBrightness() const
{
    switch (_mode) {
    case ThemeMode::light: return Brightness::light;
    case ThemeMode::dark: return Brightness::dark;
    case ThemeMode::system: break;
    }
    return _systemSource ? _systemSource() : systemBrightness();
}

void AppThemeController::setSystemBrightnessSource(std::function<Brightness()> source)
{
    _systemSource = std::move(source);
    apply();
}

void AppThemeController::systemAppearanceChanged()
{
    if (_mode == ThemeMode::system)
        apply();
}

bool AppThemeController::eventFilter(QObject *watched, QEvent *event)
{
    // Windows announces a changed light/dark preference as a theme change.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ThemeChange)
        systemAppearanceChanged();
    return QObject::eventFilter(watched, event);
}

void AppThemeController::apply()
{
    const Brightness brightness = activeBrightness();
    KitTheme::install(brightness == Brightness::dark ? _dark : _light);
    emit applied(brightness);
}
