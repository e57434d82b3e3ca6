#pragma once

#include "extension/theme_data.h"

#include <QColor>

namespace tavrin {

// The five colours and the corner radius a theme pack derives one theme (and its backdrop)
// from. Every colour is opaque.
struct PackPalette {
    QColor background;  // page and surface colour, and the backdrop's base colour
    QColor foreground;  // text and icons on the background
    QColor accent;      // primary colour and seed of the generated scheme
    QColor secondary;
    QColor tertiary;
    double cornerRadius = 0;  // logical pixels

    bool operator==(const PackPalette &) const = default;
};

// Channel-wise linear interpolation of alpha, red, green and blue: a + (b − a) × t.
QColor mixColor(const QColor &a, const QColor &b, double t);
// `color` with its red, green and blue kept and the opacity `alpha` (0 to 1).
QColor atAlpha(QColor color, double alpha);
// WCAG 2 relative luminance of an sRGB colour (alpha ignored).
double relativeLuminance(const QColor &color);
// WCAG 2 contrast ratio, (Lmax + 0.05) / (Lmin + 0.05), from 1 to 21.
double contrastRatio(const QColor &a, const QColor &b);
// Black or white, whichever contrasts more with a colour of this luminance; a tie gives black.
QColor onColorForLuminance(double luminance);
// Black or white, whichever contrasts more with `color`; a tie gives black.
QColor _onColor(const QColor &color);
// The link colour of mail bodies: the accent, moved towards the foreground (light) or white
// (dark) in steps of 8 % until it reaches 4.5:1 against the background, at most 20 steps.
QColor packLinkColor(const PackPalette &palette, Brightness brightness);
// The theme of a pack for one brightness: a seed scheme on the accent with the palette's roles
// put in, translucent surfaces so the backdrop shows through, and radii from the palette.
ThemeData buildPackTheme(Brightness brightness, const PackPalette &palette);

} // namespace tavrin
