#include "extension/ui/kit/buttons.h"

#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/text_styles.h"

#include <QPushButton>

namespace {
const char *variantName(ButtonVariant variant)
{
    switch (variant) {
    case ButtonVariant::filled: return "filled";
    case ButtonVariant::tonal: return "tonal";
    case ButtonVariant::outlined: return "outlined";
    case ButtonVariant::text: return "text";
    }
    return "text";
}

ColorRole contentRole(ButtonVariant variant)
{
    switch (variant) {
    case ButtonVariant::filled: return ColorRole::onPrimary;
    case ButtonVariant::tonal: return ColorRole::onSecondaryContainer;
    case ButtonVariant::outlined:
    case ButtonVariant::text: break;
    }
    return ColorRole::primary;
}
} // namespace

QPushButton *makeButton(ButtonVariant variant, const QString &label, const QString &icon, QWidget *parent)
{
    auto *button = new QPushButton(label, parent);
    button->setProperty("kitButton", variantName(variant));
    button->setAccessibleName(label);
    button->setCursor(Qt::PointingHandCursor);
    applyTextStyle(button, TextStyle::labelLarge);
    if (!icon.isEmpty())
        Icons::bindButtonIcon(button, icon, contentRole(variant), 18);
    return button;
}

IconButton::IconButton(const QString &icon, const QString &tooltip, ThemeColor color, int iconSize, QWidget *parent)
    : QToolButton(parent)
{
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(iconSize + 16, iconSize + 16);
    setIconSize(QSize(iconSize, iconSize));
    KitTheme::watch(this, [this, icon, color, iconSize](const ThemeData &theme) {
        setIcon(Icons::icon(icon, color.resolve(theme), iconSize));
    });
}
