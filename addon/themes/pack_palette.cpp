/*
 * Turns a pack's five colours and corner radius into a full theme by mixing colours and measuring
 * contrast. buildPackTheme starts from a scheme seeded with the accent, overwrites roles with
 * palette colours or mixes of them, then attaches the component style and the mail link colour.
 * Text colours on the accent, secondary and tertiary fills are chosen by luminance, while the link
 * colour is searched for by repeated contrast checks.
 */
#include "pack_palette.h"

#include "extension/seed_scheme.h"

#include <algorithm>
#include <cmath>

namespace tavrin {

namespace {
const QColor black = QColor::fromRgba(0xFF000000);
const QColor white = QColor::fromRgba(0xFFFFFFFF);

double linearChannel(int value)
{
    // Undoes the sRGB curve: values up to 10 (10 / 255 ≈ 0.0392) take the straight segment near
    // black, 11 and above the power curve.
    const double c = value / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
} // namespace

QColor mixColor(const QColor &a, const QColor &b, double t)
{
    return *lerpColor(a, b, t);
}

QColor atAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
    return color;
}

double relativeLuminance(const QColor &color)
{
    const QRgb rgb = color.rgba();
    return 0.2126 * linearChannel(qRed(rgb)) + 0.7152 * linearChannel(qGreen(rgb)) + 0.0722 * linearChannel(qBlue(rgb));
}

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    // Taking the larger luminance on top makes the argument order irrelevant, and the 0.05 keeps
    // the divisor above zero for black.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor onColorForLuminance(double luminance)
{
    // Black has luminance 0, white 1; the colour is the larger one against either.
    const double withBlack = (luminance + 0.05) / 0.05;
    const double withWhite = 1.05 / (luminance + 0.05);
    // The ratios meet where (luminance + 0.05)² = 0.0525, at about 0.179, and black wins from
    // there up. A luminance of 0.5 gives 11 for black against about 1.9 for white.
    return withBlack >= withWhite ? black : white;
}

QColor _onColor(const QColor &color)
{
    return onColorForLuminance(relativeLuminance(color));
}

QColor packLinkColor(const PackPalette &palette, Brightness brightness)
{
    const QColor target = brightness == Brightness::light ? palette.foreground : white;
    QColor c = palette.accent;
    for (int step = 0; step < 20; ++step) {
        // Checked before mixing, so an accent that already has enough contrast comes back
        // unchanged.
        if (contrastRatio(c, palette.background) >= 4.5)
            return c;
        c = mixColor(c, target, 0.08);
    }
    // Each step covers 8 % of the distance left, not of the original one, so about 19 % (0.92^20)
    // still remains here. The result of the last mix is returned without another check.
    return c;
}

ThemeData buildPackTheme(Brightness brightness, const PackPalette &palette)
{
    using R = ColorRole;
    const bool light = brightness == Brightness::light;
    const QColor &bg = palette.background;
    const QColor &fg = palette.foreground;
    const QColor &accent = palette.accent;
    const QColor &secondary = palette.secondary;
    const QColor &tertiary = palette.tertiary;

    // Must come first: the calls below replace seeded values, and a role they don't set keeps the
    // seeded one.
    ThemeData theme = seedColorScheme(accent, brightness);
    theme.setColor(R::primary, accent);
    theme.setColor(R::onPrimary, _onColor(accent));
    // The factor is the background's share: 0.86 leaves 14 % accent in a light theme, 0.62 leaves
    // 38 % in a dark one.
    theme.setColor(R::primaryContainer, mixColor(accent, bg, light ? 0.86 : 0.62));
    theme.setColor(R::onPrimaryContainer, light ? mixColor(accent, fg, 0.32) : mixColor(accent, white, 0.55));
    theme.setColor(R::secondary, secondary);
    theme.setColor(R::onSecondary, _onColor(secondary));
    theme.setColor(R::secondaryContainer, mixColor(secondary, bg, light ? 0.86 : 0.62));
    theme.setColor(R::onSecondaryContainer, light ? mixColor(secondary, fg, 0.3) : mixColor(secondary, white, 0.55));
    theme.setColor(R::tertiary, tertiary);
    theme.setColor(R::onTertiary, _onColor(tertiary));
    theme.setColor(R::surface, bg);
    theme.setColor(R::onSurface, fg);
    theme.setColor(R::onSurfaceVariant, mixColor(fg, bg, 0.32));
    // The container levels climb from 1 % to 11 % foreground, so they darken step by step under a
    // dark foreground and lighten under a light one.
    theme.setColor(R::surfaceContainerLowest, mixColor(bg, fg, 0.01));
    theme.setColor(R::surfaceContainerLow, mixColor(bg, fg, 0.035));
    theme.setColor(R::surfaceContainer, mixColor(bg, fg, 0.055));
    theme.setColor(R::surfaceContainerHigh, mixColor(bg, fg, 0.08));
    theme.setColor(R::surfaceContainerHighest, mixColor(bg, fg, 0.11));
    theme.setColor(R::outline, mixColor(fg, bg, 0.45));
    theme.setColor(R::outlineVariant, mixColor(fg, bg, 0.74));
    theme.setColor(R::inverseSurface, fg);
    theme.setColor(R::onInverseSurface, bg);
    theme.setColor(R::surfaceTint, accent);
    theme.setColor(R::error, QColor::fromRgba(light ? 0xFFB3261E : 0xFFF2B8B5));
    theme.setColor(R::onError, QColor::fromRgba(light ? 0xFFFFFFFF : 0xFF601410));
    theme.setColor(R::errorContainer, QColor::fromRgba(light ? 0xFFF9DEDC : 0xFF8C1D18));
    theme.setColor(R::onErrorContainer, QColor::fromRgba(light ? 0xFF410E0B : 0xFFF9DEDC));

    const double r = palette.cornerRadius;
    // Controls are 2 pixels tighter than cards and never negative: a palette radius of 16 gives
    // 14, a radius of 1 gives 0.
    const double controls = std::max(r - 2, 0.0);
    ComponentStyle style;
    style.pageOpacity = 0.8;
    style.appBarOpacity = 0.78;
    style.dividerOpacity = 0.5;
    style.dividerThickness = 1;
    style.cardRadius = r;
    style.cardOpacity = 0.92;
    style.cardBorderOpacity = 0.6;
    style.dialogRadius = r + 8;
    style.dialogOpacity = 0.97;
    style.popupRadius = r;
    style.popupOpacity = 0.98;
    style.buttonRadius = controls;
    style.chipRadius = controls;
    style.inputRadius = controls;
    style.listTileMinVerticalInset = 8;
    style.appBarCenterTitle = false;
    style.floatingSnackBars = true;
    theme.setComponents(style);
    theme.setMailBodyTokens(MailBodyTokens{packLinkColor(palette, brightness)});
    return theme;
}

} // namespace tavrin
