/*
 * Names the colour roles and blends colours and mail body tokens between two themes. Blending
 * works on each channel by itself, alpha included, and a colour present at one end only keeps its
 * red, green and blue while its alpha fades.
 */
#include "extension/theme_data.h"

#include <algorithm>
#include <cmath>

namespace {
int lerpChannel(int a, int b, double t)
{
    // The clamp matters when t leaves 0 to 1: from 100 to 200 at t = 2 gives 300, which is cut to
    // 255.
    return std::clamp(int(std::lround(a + (b - a) * t)), 0, 255);
}

QColor scaleAlpha(const QColor &color, double factor)
{
    QColor out = color;
    out.setAlpha(std::clamp(int(std::lround(color.alpha() * factor)), 0, 255));
    return out;
}
} // namespace

QString colorRoleName(ColorRole role)
{
    // Indexed by the enum's value, so the names must stay in the order of ColorRole. A role added
    // there without a name here still compiles.
    static const char *const names[colorRoleCount] = {
        "primary", "onPrimary", "primaryContainer", "onPrimaryContainer", "inversePrimary",
        "secondary", "onSecondary", "secondaryContainer", "onSecondaryContainer",
        "tertiary", "onTertiary", "tertiaryContainer", "onTertiaryContainer",
        "error", "onError", "errorContainer", "onErrorContainer",
        "surface", "onSurface", "onSurfaceVariant",
        "surfaceContainerLowest", "surfaceContainerLow", "surfaceContainer", "surfaceContainerHigh",
        "surfaceContainerHighest", "inverseSurface", "onInverseSurface",
        "outline", "outlineVariant", "shadow", "scrim", "surfaceTint",
    };
    const int index = int(role);
    // Also turns away ColorRole::count, which is no role; the answer is then a null string.
    if (index < 0 || index >= colorRoleCount)
        return QString();
    return QString::fromLatin1(names[index]);
}

std::optional<QColor> lerpColor(const std::optional<QColor> &a, const std::optional<QColor> &b, double t)
{
    if (!a && !b)
        return std::nullopt;
    // With only b present, an alpha of 200 at t = 0.25 becomes 50; with only a present it becomes
    // 150.
    if (!a)
        return scaleAlpha(*b, t);
    if (!b)
        return scaleAlpha(*a, 1.0 - t);
    return QColor(lerpChannel(a->red(), b->red(), t), lerpChannel(a->green(), b->green(), t),
                  lerpChannel(a->blue(), b->blue(), t), lerpChannel(a->alpha(), b->alpha(), t));
}

MailBodyTokens MailBodyTokens::lerp(const std::optional<MailBodyTokens> &other, double t) const
{
    if (!other)
        return *this;
    return MailBodyTokens{lerpColor(link, other->link, t)};
}

QString MailBodyTokens::toString() const
{
    // Eight hex digits with alpha first, padded with zeros: opaque red gives 0xffff0000.
    const QString colour = link ? QStringLiteral("0x%1").arg(link->rgba(), 8, 16, QLatin1Char('0')) : QStringLiteral("null");
    return QStringLiteral("MailBodyTokens(link: %1)").arg(colour);
}
