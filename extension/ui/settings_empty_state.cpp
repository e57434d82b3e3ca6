#include "extension/ui/settings_empty_state.h"

#include "platform/ui/kit/icons.h"
#include "platform/ui/kit/kit_theme.h"
#include "platform/ui/kit/plain_text.h"
#include "platform/ui/kit/text_styles.h"

#include <QHBoxLayout>
#include <QLabel>

SettingsEmptyState::SettingsEmptyState(const QString &text, const QString &icon, QMargins inset, QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(inset);
    row->setSpacing(10);
    row->addWidget(new IconView(icon, 20, ColorRole::OnSurfaceVariant, this));
    _label = plainLabel(text, this);
    _label->setWordWrap(true);
    applyTextStyle(_label, TextStyle::BodySmall);
    KitTheme::bindColor(_label, ColorRole::OnSurfaceVariant);
    row->addWidget(_label, 1);
}
