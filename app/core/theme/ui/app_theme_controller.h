#pragma once

#include "core/theme/theme_mode.h"
#include "extension/theme_data.h"

#include <QObject>

#include <functional>

// Puts the application's theme into effect: the light or the dark member of the current pair,
// chosen by the theme mode (in system mode by the system's brightness, followed as it
// changes), installed into the widget kit (palette and application style sheet).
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

    // The brightness the system prefers for applications.
    static Brightness systemBrightness();

signals:
    void applied(Brightness brightness);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    AppThemeController();
    void apply();

    ThemeMode _mode = ThemeMode::system;
    ThemeData _light;
    ThemeData _dark;
    std::function<Brightness()> _systemSource;
};
