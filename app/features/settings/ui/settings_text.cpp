/*
 * Builds small wrapping labels for settings pages, binding the colour to a theme role rather than
 * setting a fixed one.
 */
#include "features/settings/ui/settings_text.h"

#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"

#include <QLabel>

QLabel *settingsSmallText(const QString &text, ColorRole role, QWidget *parent)
{
    auto *label = plainLabel(text, parent);
    label->setWordWrap(true);
    applyTextStyle(label, TextStyle::bodySmall);
    KitTheme::bindColor(label, role);
    return label;
}
