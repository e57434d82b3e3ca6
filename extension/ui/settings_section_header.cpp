#include "extension/ui/settings_section_header.h"

#include "platform/ui/kit/icons.h"
#include "platform/ui/kit/kit_theme.h"
#include "platform/ui/kit/plain_text.h"
#include "platform/ui/kit/text_styles.h"

#include <QHBoxLayout>
#include <QLabel>

SettingsSectionHeader::SettingsSectionHeader(const QString &title, const QString &icon, QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(20, 16, 20, 6);
    row->setSpacing(6);
    if (!icon.isEmpty())
        row->addWidget(new IconView(icon, 16, ColorRole::Primary, this));
    _label = plainLabel(title, this);
    applyTextStyle(_label, TextStyle::LabelMedium, QFont::DemiBold);
    KitTheme::bindColor(_label, ColorRole::Primary);
    row->addWidget(_label, 1);
}
