#pragma once

#include "platform/ui/kit/theme_colors.h"

#include <QObject>
#include <QPalette>

#include <functional>

class QWidget;

// The colour table the widgets of this process draw with. Installing a table also sets the
// application palette and the application style sheet, so stock widgets follow it too.
class KitTheme : public QObject {
    Q_OBJECT
public:
    static KitTheme *instance();

    static const ThemeColors &colors();
    // Installs `colors`; `extraStyleSheet` is appended to the kit's own rules. Emits `changed`
    // when anything differs.
    static void install(const ThemeColors &colors, const QString &extraStyleSheet = {});

    // Calls `apply` now and after every change of the table, for as long as `context` lives.
    static void watch(QWidget *context, std::function<void(const ThemeColors &)> apply);

    // Keeps `target`'s palette entry `paletteRole` at `color` (at `opacity`) as the theme changes.
    static void bindColor(QWidget *target, ThemeColor color, QPalette::ColorRole paletteRole = QPalette::WindowText,
                          qreal opacity = 1.0);

    static QPalette paletteFor(const ThemeColors &colors);
    static QString styleSheetFor(const ThemeColors &colors);

signals:
    void changed();

private:
    KitTheme() = default;
    ThemeColors _colors = ThemeColors::baselineLight();
    QString _extra;
    bool _installed = false;
};
