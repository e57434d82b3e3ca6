#pragma once

#include "extension/ui/kit/theme_colors.h"

#include <QObject>
#include <QPalette>

#include <functional>

class QWidget;

// The theme the widgets of this process draw with. Installing a theme also sets the
// application palette and the application style sheet, so stock widgets follow it too.
class KitTheme : public QObject {
    Q_OBJECT
public:
    static KitTheme *instance();

    static const ThemeData &theme();
    // Installs `colors`; `extraStyleSheet` is appended to the kit's own rules. Emits `changed`
    // when anything differs.
    static void install(const ThemeData &colors, const QString &extraStyleSheet = {});

    // Calls `apply` now and after every change of the theme, for as long as `context` lives.
    static void watch(QWidget *context, std::function<void(const ThemeData &)> apply);

    // Keeps `target`'s palette entry `paletteRole` at `color` (at `opacity`) as the theme changes.
    static void bindColor(QWidget *target, ThemeColor color, QPalette::ColorRole paletteRole = QPalette::WindowText,
                          qreal opacity = 1.0);

    static QPalette paletteFor(const ThemeData &colors);
    static QString styleSheetFor(const ThemeData &colors);

signals:
    void changed();

private:
    KitTheme() = default;
    ThemeData _theme = fallbackTheme(Brightness::light);
    QString _extra;
    bool _installed = false;
};
