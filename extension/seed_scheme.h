#pragma once

#include "extension/theme_data.h"

#include <QColor>

// A Material 3 tonal colour scheme grown from one seed colour: every role of the table, the
// component style left at its defaults. The application's own themes and the theme packs both
// start from it.
ThemeData seedColorScheme(const QColor &seed, Brightness brightness);
