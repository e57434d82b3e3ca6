#pragma once

#include "extension/theme_data.h"

#include <QColor>
#include <QString>

// A neutral theme of each brightness, used until the application installs its own.
ThemeData fallbackTheme(Brightness brightness);

// `color` at `opacity` (0..1) of its own alpha.
QColor withOpacity(QColor color, qreal opacity);

// A colour as "rgba(r, g, b, a)" for style sheets.
QString cssColor(const QColor &color);

// A colour given either as a theme role (follows theme changes) or as a fixed value.
class ThemeColor {
public:
    ThemeColor(ColorRole role) : _role(role) {}
    ThemeColor(const QColor &fixed) : _fixed(fixed) {}

    QColor resolve(const ThemeData &theme) const { return _role == ColorRole::count ? _fixed : theme.color(_role); }
    bool isRole() const { return _role != ColorRole::count; }
    ColorRole role() const { return _role; }

private:
    ColorRole _role = ColorRole::count;
    QColor _fixed;
};
