#include "extension/ui/settings_hint.h"

#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

SettingsHint::SettingsHint(const QString &text, const QString &icon, QMargins inset, std::optional<ThemeColor> color,
                           QWidget *parent)
    : QWidget(parent)
{
    const ThemeColor tint = color.value_or(ThemeColor(ColorRole::onSurfaceVariant));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(inset);
    row->setSpacing(6);
    if (!icon.isEmpty()) {
        auto *iconBox = new QVBoxLayout();
        iconBox->setContentsMargins(0, 1, 0, 0);
        iconBox->addWidget(new IconView(icon, 14, tint, this));
        iconBox->addStretch(1);
        row->addLayout(iconBox);
    }
    _label = plainLabel(text, this, 1.45);
    _label->setWordWrap(true);
    applyTextStyle(_label, TextStyle::bodySmall);
    KitTheme::bindColor(_label, tint);
    row->addWidget(_label, 1, Qt::AlignTop);
}
