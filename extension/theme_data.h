#pragma once

#include <QColor>
#include <QString>

#include <array>
#include <optional>

enum class Brightness { light, dark };

// The colour roles of a theme's colour scheme. Widgets read colours only through these.
enum class ColorRole {
    primary,
    onPrimary,
    primaryContainer,
    onPrimaryContainer,
    inversePrimary,
    secondary,
    onSecondary,
    secondaryContainer,
    onSecondaryContainer,
    tertiary,
    onTertiary,
    tertiaryContainer,
    onTertiaryContainer,
    error,
    onError,
    errorContainer,
    onErrorContainer,
    surface,
    onSurface,
    onSurfaceVariant,
    surfaceContainerLowest,
    surfaceContainerLow,
    surfaceContainer,
    surfaceContainerHigh,
    surfaceContainerHighest,
    inverseSurface,
    onInverseSurface,
    outline,
    outlineVariant,
    shadow,
    scrim,
    surfaceTint,
    count
};

constexpr int colorRoleCount = int(ColorRole::count);
// The role's name as written in code ("primary", "onSurfaceVariant", ...).
QString colorRoleName(ColorRole role);

// Theme extension read by the mail body view: the colour of links in mail bodies.
struct MailBodyTokens {
    std::optional<QColor> link;

    bool operator==(const MailBodyTokens &) const = default;
    // Interpolates the link colour toward `other`'s at `t`; no other tokens gives this value.
    MailBodyTokens lerp(const std::optional<MailBodyTokens> &other, double t) const;
    QString toString() const;
};

// Interpolates two colours like the theme toolkit does: a missing end fades the other in or
// out through its alpha; both missing gives none.
std::optional<QColor> lerpColor(const std::optional<QColor> &a, const std::optional<QColor> &b, double t);

// Shapes and opacities the components share; the app theme's values are the defaults. A theme
// pack makes the page, app bar, card, dialog and popup backgrounds translucent so its backdrop
// shows through, and derives the radii from its palette.
struct ComponentStyle {
    double pageOpacity = 1;           // behind every screen's content: surface at this opacity
    double appBarOpacity = 1;         // app bars: surface at this opacity
    double dividerOpacity = 0.5;      // dividers: outline variant at this opacity
    double dividerThickness = 1;
    double cardRadius = 12;           // cards: no elevation, no margin, this radius
    double cardOpacity = 1;           // card fill: surface container low at this opacity
    double cardBorderOpacity = 0.6;   // 1-pixel card border in outline variant
    double dialogRadius = 28;
    double dialogOpacity = 1;         // dialog fill: surface container high at this opacity
    double popupRadius = 4;           // popup menus
    double popupOpacity = 1;          // popup fill: surface container high at this opacity
    double buttonRadius = 18;         // filled, tonal, outlined and text buttons
    double chipRadius = 8;            // chips, with a 1-pixel outline variant border
    double inputRadius = 8;           // outlined, dense, not filled text inputs
    double listTileMinVerticalInset = 8;
    bool appBarCenterTitle = false;
    bool floatingSnackBars = true;
    bool operator==(const ComponentStyle &) const = default;
};

// One theme: a brightness and its colour-role table, the component style and the theme
// extensions a view may look up.
class ThemeData {
public:
    ThemeData() = default;
    explicit ThemeData(Brightness brightness) : _brightness(brightness) {}

    Brightness brightness() const { return _brightness; }
    QColor color(ColorRole role) const { return _colors[std::size_t(role)]; }
    void setColor(ColorRole role, const QColor &color) { _colors[std::size_t(role)] = color; }

    const ComponentStyle &components() const { return _components; }
    void setComponents(const ComponentStyle &style) { _components = style; }

    const std::optional<MailBodyTokens> &mailBodyTokens() const { return _mailBodyTokens; }
    void setMailBodyTokens(std::optional<MailBodyTokens> tokens) { _mailBodyTokens = std::move(tokens); }

    bool operator==(const ThemeData &) const = default;

private:
    Brightness _brightness = Brightness::light;
    std::array<QColor, colorRoleCount> _colors{};
    ComponentStyle _components;
    std::optional<MailBodyTokens> _mailBodyTokens;
};
