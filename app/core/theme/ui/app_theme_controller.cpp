#include "core/theme/ui/app_theme_controller.h"

#include "core/theme/app_theme.h"
#include "extension/ui/kit/kit_theme.h"

#include <QApplication>
#include <QEvent>
#include <QSettings>
#include <QVariantAnimation>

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

void AppThemeController::setTransitionDuration(int milliseconds)
{
    _transitionMs = std::max(milliseconds, 0);
}

void AppThemeController::apply()
{
    const Brightness brightness = activeBrightness();
    const ThemeData &target = brightness == Brightness::dark ? _dark : _light;
    const bool changed = !_installed || !(target == _target);
    _target = target;
    const bool moving = _transition && _transition->state() == QAbstractAnimation::Running;
    if (!_installed || _transitionMs == 0) {
        if (_transition)
            _transition->stop();
        KitTheme::install(_target);
    } else if (changed) {
        startTransition();
    } else if (!moving) {
        KitTheme::install(_target);
    }
    _installed = true;
    emit applied(brightness);
}

void AppThemeController::startTransition()
{
    if (!_transition) {
        _transition = new QVariantAnimation(this);
        _transition->setEasingCurve(QEasingCurve::Linear);
        _transition->setStartValue(0.0);
        _transition->setEndValue(1.0);
        connect(_transition, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            const double t = value.toDouble();
            KitTheme::install(t >= 1.0 ? _target : lerpTheme(_from, _target, t));
        });
        connect(_transition, &QVariantAnimation::finished, this, [this] { KitTheme::install(_target); });
    }
    _transition->stop();
    _from = KitTheme::theme();
    _transition->setDuration(_transitionMs);
    // The first frame already carries the new brightness.
    KitTheme::install(lerpTheme(_from, _target, 0.0));
    _transition->start();
}

ThemeData lerpTheme(const ThemeData &from, const ThemeData &to, double t)
{
    ThemeData out(to.brightness());
    for (int i = 0; i < colorRoleCount; ++i) {
        const auto role = ColorRole(i);
        out.setColor(role, lerpColor(from.color(role), to.color(role), t).value_or(to.color(role)));
    }
    out.setComponents(to.components());
    const auto &a = from.mailBodyTokens();
    const auto &b = to.mailBodyTokens();
    if (a || b)
        out.setMailBodyTokens(MailBodyTokens{lerpColor(a ? a->link : std::nullopt, b ? b->link : std::nullopt, t)});
    return out;
}
