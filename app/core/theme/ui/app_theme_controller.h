#pragma once

#include "core/theme/theme_mode.h"
#include "extension/theme_data.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class QVariantAnimation;
class QWidget;

// Puts the application's theme into effect: the light or the dark member of the current pair,
// chosen by the theme mode (in system mode by the system's brightness, followed as it
// changes), installed into the widget kit (palette and application style sheet) once, in one
// pass. A change of theme after the first one fades over 200 ms, linearly: every shown window
// is covered by a picture of its old frame that fades out over the window already drawn in the
// new theme, so the fade costs a repaint per frame and never restyles anything on the way.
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

    // How long the fade of a change of theme takes; 0 changes without a fade.
    void setTransitionDuration(int milliseconds);
    int transitionDuration() const { return _transitionMs; }
    // The theme in effect (installed at once on a change).
    const ThemeData &targetTheme() const { return _target; }
    // The pictures of the old frame still fading out, one per shown window.
    QList<QWidget *> fadeOverlays() const;

    // The brightness the system prefers for applications.
    static Brightness systemBrightness();

signals:
    void applied(Brightness brightness);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    AppThemeController();
    void apply();
    void coverWithOldFrame();
    void endFade();

    ThemeMode _mode = ThemeMode::system;
    ThemeData _light;
    ThemeData _dark;
    std::function<Brightness()> _systemSource;
    ThemeData _target;
    bool _installed = false;
    int _transitionMs = 200;
    QPointer<QVariantAnimation> _transition;
    QList<QPointer<QWidget>> _overlays;
};

// The theme `t` of the way from `from` to `to`: every colour role and the mail body's link
// colour interpolated; brightness and component style are `to`'s.
ThemeData lerpTheme(const ThemeData &from, const ThemeData &to, double t);
