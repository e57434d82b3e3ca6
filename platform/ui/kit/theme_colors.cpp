/*
 * Supplies the built-in light and dark tables and turns their entries into translucent colours and
 * style-sheet text. Both tables are lists of role and hex value pairs passed to one helper, which
 * stores each value at its role's index, so the order of a list does not matter. Both name every
 * role before Count, and a new role needs a line in each.
 */
#include "platform/ui/kit/theme_colors.h"

namespace {
// fromRgba keeps the top byte as alpha, where QColor's own constructor from a QRgb ignores it.
// 0xFF2E5CB8 becomes alpha 255, red 46, green 92, blue 184.
QColor argb(quint32 value)
{
    return QColor::fromRgba(value);
}

// A role left out of `entries` stays a default, invalid QColor, and a role listed twice keeps its
// last value. Count must not appear, as its index lies one past the end of the array.
ThemeColors build(bool dark, std::initializer_list<std::pair<ColorRole, quint32>> entries)
{
    std::array<QColor, ThemeColors::roleCount> roles{};
    for (const auto &[role, value] : entries)
        roles[size_t(role)] = argb(value);
    return ThemeColors(dark, roles);
}
} // namespace

// The container steps darken as they rise here, from white at Lowest to E2E2E9 at Highest.
ThemeColors ThemeColors::baselineLight()
{
    using R = ColorRole;
    return build(false, {
                            {R::Primary, 0xFF2E5CB8},
                            {R::OnPrimary, 0xFFFFFFFF},
                            {R::PrimaryContainer, 0xFFDAE2FF},
                            {R::OnPrimaryContainer, 0xFF001946},
                            {R::Secondary, 0xFF575E71},
                            {R::OnSecondary, 0xFFFFFFFF},
                            {R::SecondaryContainer, 0xFFDBE2F9},
                            {R::OnSecondaryContainer, 0xFF141B2C},
                            {R::Tertiary, 0xFF715573},
                            {R::OnTertiary, 0xFFFFFFFF},
                            {R::TertiaryContainer, 0xFFFBD7FC},
                            {R::OnTertiaryContainer, 0xFF29132D},
                            {R::Error, 0xFFBA1A1A},
                            {R::OnError, 0xFFFFFFFF},
                            {R::ErrorContainer, 0xFFFFDAD6},
                            {R::OnErrorContainer, 0xFF410002},
                            {R::Background, 0xFFF9F9FF},
                            {R::OnBackground, 0xFF1A1B20},
                            {R::Surface, 0xFFF9F9FF},
                            {R::OnSurface, 0xFF1A1B20},
                            {R::OnSurfaceVariant, 0xFF44464F},
                            {R::SurfaceContainerLowest, 0xFFFFFFFF},
                            {R::SurfaceContainerLow, 0xFFF3F3FA},
                            {R::SurfaceContainer, 0xFFEDEDF4},
                            {R::SurfaceContainerHigh, 0xFFE8E7EF},
                            {R::SurfaceContainerHighest, 0xFFE2E2E9},
                            {R::Outline, 0xFF757780},
                            {R::OutlineVariant, 0xFFC5C6D0},
                            {R::InverseSurface, 0xFF2F3036},
                            {R::OnInverseSurface, 0xFFF1F0F7},
                            {R::InversePrimary, 0xFFB1C5FF},
                            {R::Shadow, 0xFF000000},
                            {R::Scrim, 0xFF000000},
                        });
}

// The container steps run the other way from the light table: Lowest (0C0E13) is the darkest and
// Highest (33353A) the lightest, so code that picks a step for its brightness has to ask isDark().
// InversePrimary is the light table's Primary and the reverse holds too; change such a pair
// together.
ThemeColors ThemeColors::baselineDark()
{
    using R = ColorRole;
    return build(true, {
                           {R::Primary, 0xFFB1C5FF},
                           {R::OnPrimary, 0xFF002C71},
                           {R::PrimaryContainer, 0xFF0F4399},
                           {R::OnPrimaryContainer, 0xFFDAE2FF},
                           {R::Secondary, 0xFFBFC6DC},
                           {R::OnSecondary, 0xFF293041},
                           {R::SecondaryContainer, 0xFF3F4759},
                           {R::OnSecondaryContainer, 0xFFDBE2F9},
                           {R::Tertiary, 0xFFDEBCDF},
                           {R::OnTertiary, 0xFF402843},
                           {R::TertiaryContainer, 0xFF583E5B},
                           {R::OnTertiaryContainer, 0xFFFBD7FC},
                           {R::Error, 0xFFFFB4AB},
                           {R::OnError, 0xFF690005},
                           {R::ErrorContainer, 0xFF93000A},
                           {R::OnErrorContainer, 0xFFFFDAD6},
                           {R::Background, 0xFF121318},
                           {R::OnBackground, 0xFFE2E2E9},
                           {R::Surface, 0xFF121318},
                           {R::OnSurface, 0xFFE2E2E9},
                           {R::OnSurfaceVariant, 0xFFC5C6D0},
                           {R::SurfaceContainerLowest, 0xFF0C0E13},
                           {R::SurfaceContainerLow, 0xFF1A1B21},
                           {R::SurfaceContainer, 0xFF1E1F25},
                           {R::SurfaceContainerHigh, 0xFF282A2F},
                           {R::SurfaceContainerHighest, 0xFF33353A},
                           {R::Outline, 0xFF8F9099},
                           {R::OutlineVariant, 0xFF44464F},
                           {R::InverseSurface, 0xFFE2E2E9},
                           {R::OnInverseSurface, 0xFF2F3036},
                           {R::InversePrimary, 0xFF2E5CB8},
                           {R::Shadow, 0xFF000000},
                           {R::Scrim, 0xFF000000},
                       });
}

QColor ThemeColors::withOpacity(ColorRole role, qreal opacity) const
{
    QColor c = color(role);
    // Works on a copy, so the table keeps its colour. The factors multiply: a role with alpha 0.5
    // at opacity 0.5 comes out at 0.25.
    c.setAlphaF(c.alphaF() * opacity);
    return c;
}

// Alpha is written as an integer from 0 to 255, like the other channels, not as a fraction: light
// OnSurface at 0.38 becomes "rgba(26, 27, 32, 97)".
QString cssColor(const QColor &color)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alpha());
}
