#pragma once

#include "core/theme/theme_mode.h"
#include "extension/theme_data.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QVariantAnimation;

// Puts the application's theme into effect: the light or the dark member of the current pair,
// chosen by the theme mode (in system mode by the system's brightness, followed as it
// changes), installed into the widget kit (palette and application style sheet). A change of
// theme after the first one fades over 200 ms, linearly, through the colour table; the
// installed theme takes the new brightness at once, so whatever follows the brightness (the
// theme pack's backdrop) changes without waiting.
class AppThemeController : public QObject {
    Q_OBJECT
public:
    // The process-wide controller; it starts with the app theme pair in system mode.
    static AppThemeController *instance();

    void setMode(ThemeMode mode);
    void setThemes(const ThemeData &light, const ThemeData &dark);
    ThemeMode mode() const { return _mode; }
    Brightness activeBrightness() const;

    // Replaces how the system's brightness is read (tests); an empty function restores it.
    void setSystemBrightnessSource(std::function<Brightness()> source);
    // Reads the system's brightness again and applies it when in system mode.
    void systemAppearanceChanged();

    // How long a change of theme takes; 0 installs every change at once.
    void setTransitionDuration(int milliseconds);
    int transitionDuration() const { return _transitionMs; }
    // The theme being moved to (installed once the transition ends).
    const ThemeData &targetTheme() const { return _target; }

    // The brightness the system prefers for applications.
    static Brightness systemBrightness();

signals:
    void applied(Brightness brightness);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    AppThemeController();
    void apply();
    void startTransition();

    ThemeMode _mode = ThemeMode::system;
    ThemeData _light;
    ThemeData _dark;
    std::function<Brightness()> _systemSource;
    ThemeData _target;
    ThemeData _from;
    bool _installed = false;
    int _transitionMs = 200;
    QPointer<QVariantAnimation> _transition;
};

// The theme `t` of the way from `from` to `to`: every colour role and the mail body's link
// colour interpolated; brightness and component style are `to`'s.
ThemeData lerpTheme(const ThemeData &from, const ThemeData &to, double t);
