/*
 * Turns one seed colour into a full table of colour roles for light or dark. Only the seed's hue
 * counts; its own chroma and lightness are not used. Six tonal palettes are built from that hue
 * first, then each role takes one tone from one of them, picked from its light or dark column. The
 * last role copies one set earlier, so it has to stay at the end.
 */
#include "extension/seed_scheme.h"

#include "extension/tonal_palette.h"

#include <cmath>

namespace {

struct Palettes {
    TonalPalette primary, secondary, tertiary, neutral, neutralVariant, error;
};

Palettes palettesFor(const QColor &seed)
{
    const double hue = TonalPalette::hueOf(seed);
    // The second number is the chroma, from a vivid 40 for primary down to a nearly grey 4 for
    // neutral. Tertiary lies 60 degrees further round, and fmod wraps it: hue 330 gives 30. The
    // error palette is fixed, so it is the same for every seed.
    return Palettes{TonalPalette(hue, 40.0),
                    TonalPalette(hue, 16.0),
                    TonalPalette(std::fmod(hue + 60.0, 360.0), 24.0),
                    TonalPalette(hue, 4.0),
                    TonalPalette(hue, 8.0),
                    TonalPalette(32.0, 84.0)};
}

} // namespace

ThemeData seedColorScheme(const QColor &seed, Brightness brightness)
{
    const Palettes p = palettesFor(seed);
    const bool dark = brightness == Brightness::dark;
    ThemeData t(brightness);
    // The two numbers are the light tone and the dark tone. Tones are paired to keep text
    // readable: primary and onPrimary are 40 and 100 in light, 80 and 20 in dark, 60 apart both
    // times. Change one only together with its partner.
    auto set = [&](ColorRole role, const TonalPalette &palette, double lightTone, double darkTone) {
        t.setColor(role, palette.tone(dark ? darkTone : lightTone));
    };
    set(ColorRole::primary, p.primary, 40, 80);
    set(ColorRole::onPrimary, p.primary, 100, 20);
    set(ColorRole::primaryContainer, p.primary, 90, 30);
    set(ColorRole::onPrimaryContainer, p.primary, 10, 90);
    set(ColorRole::inversePrimary, p.primary, 80, 40);
    set(ColorRole::secondary, p.secondary, 40, 80);
    set(ColorRole::onSecondary, p.secondary, 100, 20);
    set(ColorRole::secondaryContainer, p.secondary, 90, 30);
    set(ColorRole::onSecondaryContainer, p.secondary, 10, 90);
    set(ColorRole::tertiary, p.tertiary, 40, 80);
    set(ColorRole::onTertiary, p.tertiary, 100, 20);
    set(ColorRole::tertiaryContainer, p.tertiary, 90, 30);
    set(ColorRole::onTertiaryContainer, p.tertiary, 10, 90);
    set(ColorRole::error, p.error, 40, 80);
    set(ColorRole::onError, p.error, 100, 20);
    set(ColorRole::errorContainer, p.error, 90, 30);
    set(ColorRole::onErrorContainer, p.error, 10, 90);
    set(ColorRole::surface, p.neutral, 98, 6);
    set(ColorRole::onSurface, p.neutral, 10, 90);
    set(ColorRole::onSurfaceVariant, p.neutralVariant, 30, 80);
    set(ColorRole::surfaceContainerLowest, p.neutral, 100, 4);
    set(ColorRole::surfaceContainerLow, p.neutral, 96, 10);
    set(ColorRole::surfaceContainer, p.neutral, 94, 12);
    set(ColorRole::surfaceContainerHigh, p.neutral, 92, 17);
    set(ColorRole::surfaceContainerHighest, p.neutral, 90, 22);
    set(ColorRole::inverseSurface, p.neutral, 20, 90);
    set(ColorRole::onInverseSurface, p.neutral, 95, 20);
    set(ColorRole::outline, p.neutralVariant, 50, 60);
    set(ColorRole::outlineVariant, p.neutralVariant, 80, 30);
    set(ColorRole::shadow, p.neutral, 0, 0);
    set(ColorRole::scrim, p.neutral, 0, 0);
    // Reads back the primary colour stored above, so it must run after that role is set.
    t.setColor(ColorRole::surfaceTint, t.color(ColorRole::primary));
    return t;
}
