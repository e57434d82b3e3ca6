#pragma once

#include <QColor>

#include <array>

// The named colour roles every screen draws with. One table per brightness; the application
// fills it from its theme and installs it through KitTheme.
enum class ColorRole {
    Primary,
    OnPrimary,
    PrimaryContainer,
    OnPrimaryContainer,
    Secondary,
    OnSecondary,
    SecondaryContainer,
    OnSecondaryContainer,
    Tertiary,
    OnTertiary,
    TertiaryContainer,
    OnTertiaryContainer,
    Error,
    OnError,
    ErrorContainer,
    OnErrorContainer,
    Background,
    OnBackground,
    Surface,
    OnSurface,
    OnSurfaceVariant,
    SurfaceContainerLowest,
    SurfaceContainerLow,
    SurfaceContainer,
    SurfaceContainerHigh,
    SurfaceContainerHighest,
    Outline,
    OutlineVariant,
    InverseSurface,
    OnInverseSurface,
    InversePrimary,
    Shadow,
    Scrim,
    Count
};

class ThemeColors {
public:
    static constexpr int roleCount = int(ColorRole::Count);

    ThemeColors() = default;
    ThemeColors(bool dark, std::array<QColor, roleCount> roles) : _dark(dark), _roles(roles) {}

    // Neutral built-in tables, used until the application installs its own theme.
    static ThemeColors baselineLight();
    static ThemeColors baselineDark();

    bool isDark() const { return _dark; }
    QColor color(ColorRole role) const { return _roles[size_t(role)]; }
    QColor operator[](ColorRole role) const { return color(role); }
    void setColor(ColorRole role, const QColor &color) { _roles[size_t(role)] = color; }

    // The role's colour at `opacity` (0..1) of its own alpha.
    QColor withOpacity(ColorRole role, qreal opacity) const;

    bool operator==(const ThemeColors &other) const { return _dark == other._dark && _roles == other._roles; }

private:
    bool _dark = false;
    std::array<QColor, roleCount> _roles{};
};

// A colour as "rgba(r, g, b, a)" for style sheets.
QString cssColor(const QColor &color);

// A colour given either as a theme role (follows theme changes) or as a fixed value.
class ThemeColor {
public:
    ThemeColor(ColorRole role) : _role(role) {}
    ThemeColor(const QColor &fixed) : _fixed(fixed) {}

    QColor resolve(const ThemeColors &colors) const { return _role == ColorRole::Count ? _fixed : colors[_role]; }
    bool isRole() const { return _role != ColorRole::Count; }
    ColorRole role() const { return _role; }

private:
    ColorRole _role = ColorRole::Count;
    QColor _fixed;
};
