#pragma once

#include <QString>

// How the application picks between its light and dark theme.
enum class ThemeMode { system, light, dark };

// "system", "light" or "dark".
QString themeModeName(ThemeMode mode);
// The mode of a stored name; any other text gives system.
ThemeMode themeModeFromName(const QString &name);
