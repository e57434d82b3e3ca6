/*
 * Builds the default light and dark themes from one fixed seed: fromSeed() yields the colours, and
 * build() adds a default-constructed component style to them.
 */
#include "core/theme/app_theme.h"

#include "extension/seed_scheme.h"

ThemeData AppTheme::fromSeed(const QColor &seed, Brightness brightness)
{
    return seedColorScheme(seed, brightness);
}

ThemeData AppTheme::build(Brightness brightness)
{
    ThemeData theme = fromSeed(QColor::fromRgba(seed), brightness);
    theme.setComponents(ComponentStyle{});
    return theme;
}

ThemeData AppTheme::light()
{
    return build(Brightness::light);
}

ThemeData AppTheme::dark()
{
    return build(Brightness::dark);
}
