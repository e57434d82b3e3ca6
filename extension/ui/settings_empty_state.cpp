/*
 * Lays out an icon beside a wrapping, muted message in one row.
 */
#include "extension/ui/settings_empty_state.h"

#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"

#include <QHBoxLayout>
#include <QLabel>

SettingsEmptyState::SettingsEmptyState(const QString &text, const QString &icon, QMargins inset, QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(inset);
    row->setSpacing(10);
    row->addWidget(new IconView(icon, 20, ColorRole::onSurfaceVariant, this));
    _label = plainLabel(text, this, 1.4);
    _label->setWordWrap(true);
    // Setting the font after the text is fine: the label's line-height margin follows the font
    // change.
    applyTextStyle(_label, TextStyle::bodySmall);
    KitTheme::bindColor(_label, ColorRole::onSurfaceVariant);
    row->addWidget(_label, 1);
}
