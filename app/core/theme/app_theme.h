#pragma once

#include "extension/theme_data.h"

#include <QColor>

// The look the core gives itself when no theme pack is active: a tonal colour scheme grown
// from one seed colour, with the component style of the application.
namespace AppTheme {
inline constexpr QRgb seed = 0xFF2F6FED;

ThemeData light();
ThemeData dark();
ThemeData build(Brightness brightness);
// The colour scheme alone, from any seed.
ThemeData fromSeed(const QColor &seed, Brightness brightness);
} // namespace AppTheme
