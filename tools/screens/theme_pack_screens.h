#pragma once

#include <QString>

// The settings screen on Appearance over each theme pack's backdrop, light and dark, 1280×800:
// pack-<id>-light.png and pack-<id>-dark.png. Registers the add-on's packs in the process-wide
// registry, so it runs after every other picture.
bool saveThemePackScreens(const QString &out);
