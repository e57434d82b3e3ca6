/*
 * Supplies a built-in light and dark palette and two helpers for colours in style sheets.
 * fallbackTheme picks a list of role and colour pairs by brightness, and build copies it into a
 * ThemeData. The helpers are often chained: withOpacity thins a colour, then cssColor writes it
 * out as text.
 */
#include "extension/ui/kit/theme_colors.h"

#include <initializer_list>
#include <utility>

namespace {
ThemeData build(Brightness brightness, std::initializer_list<std::pair<ColorRole, quint32>> entries)
{
    ThemeData theme(brightness);
    for (const auto &[role, value] : entries)
        theme.setColor(role, QColor::fromRgba(value));
    return theme;
}
} // namespace

ThemeData fallbackTheme(Brightness brightness)
{
    using R = ColorRole;
    // Anything but light gets the dark list. Both lists set the same roles, so a role added to one
    // belongs in the other. Some values are linked: inversePrimary is the other list's primary,
    // and surfaceTint repeats the list's own primary, so they change together.
    if (brightness == Brightness::light) {
        return build(Brightness::light, {
            {R::primary, 0xFF2E5CB8},
            {R::onPrimary, 0xFFFFFFFF},
            {R::primaryContainer, 0xFFDAE2FF},
            {R::onPrimaryContainer, 0xFF001946},
            {R::secondary, 0xFF575E71},
            {R::onSecondary, 0xFFFFFFFF},
            {R::secondaryContainer, 0xFFDBE2F9},
            {R::onSecondaryContainer, 0xFF141B2C},
            {R::tertiary, 0xFF715573},
            {R::onTertiary, 0xFFFFFFFF},
            {R::tertiaryContainer, 0xFFFBD7FC},
            {R::onTertiaryContainer, 0xFF29132D},
            {R::error, 0xFFBA1A1A},
            {R::onError, 0xFFFFFFFF},
            {R::errorContainer, 0xFFFFDAD6},
            {R::onErrorContainer, 0xFF410002},
            {R::surface, 0xFFF9F9FF},
            {R::onSurface, 0xFF1A1B20},
            {R::onSurfaceVariant, 0xFF44464F},
            {R::surfaceContainerLowest, 0xFFFFFFFF},
            {R::surfaceContainerLow, 0xFFF3F3FA},
            {R::surfaceContainer, 0xFFEDEDF4},
            {R::surfaceContainerHigh, 0xFFE8E7EF},
            {R::surfaceContainerHighest, 0xFFE2E2E9},
            {R::outline, 0xFF757780},
            {R::outlineVariant, 0xFFC5C6D0},
            {R::inverseSurface, 0xFF2F3036},
            {R::onInverseSurface, 0xFFF1F0F7},
            {R::inversePrimary, 0xFFB1C5FF},
            {R::shadow, 0xFF000000},
            {R::scrim, 0xFF000000},
            {R::surfaceTint, 0xFF2E5CB8},
        });
    }
    return build(Brightness::dark, {
        {R::primary, 0xFFB1C5FF},
        {R::onPrimary, 0xFF002C71},
        {R::primaryContainer, 0xFF0F4399},
        {R::onPrimaryContainer, 0xFFDAE2FF},
        {R::secondary, 0xFFBFC6DC},
        {R::onSecondary, 0xFF293041},
        {R::secondaryContainer, 0xFF3F4759},
        {R::onSecondaryContainer, 0xFFDBE2F9},
        {R::tertiary, 0xFFDEBCDF},
        {R::onTertiary, 0xFF402843},
        {R::tertiaryContainer, 0xFF583E5B},
        {R::onTertiaryContainer, 0xFFFBD7FC},
        {R::error, 0xFFFFB4AB},
        {R::onError, 0xFF690005},
        {R::errorContainer, 0xFF93000A},
        {R::onErrorContainer, 0xFFFFDAD6},
        {R::surface, 0xFF121318},
        {R::onSurface, 0xFFE2E2E9},
        {R::onSurfaceVariant, 0xFFC5C6D0},
        {R::surfaceContainerLowest, 0xFF0C0E13},
        {R::surfaceContainerLow, 0xFF1A1B21},
        {R::surfaceContainer, 0xFF1E1F25},
        {R::surfaceContainerHigh, 0xFF282A2F},
        {R::surfaceContainerHighest, 0xFF33353A},
        {R::outline, 0xFF8F9099},
        {R::outlineVariant, 0xFF44464F},
        {R::inverseSurface, 0xFFE2E2E9},
        {R::onInverseSurface, 0xFF2F3036},
        {R::inversePrimary, 0xFF2E5CB8},
        {R::shadow, 0xFF000000},
        {R::scrim, 0xFF000000},
        {R::surfaceTint, 0xFFB1C5FF},
    });
}

QColor withOpacity(QColor color, qreal opacity)
{
    // Scales the existing alpha instead of replacing it: 0.5 at opacity 0.4 becomes 0.2. The
    // product has to stay within 0 to 1. The colour came by value, so the caller's copy is
    // untouched.
    color.setAlphaF(color.alphaF() * opacity);
    return color;
}

QString cssColor(const QColor &color)
{
    // Alpha is written as an integer on the 0 to 255 scale, like the other channels: opaque
    // 0xFF2E5CB8 becomes "rgba(46, 92, 184, 255)".
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alpha());
}
