#include "extension/ui/settings_section_header.h"

#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"

#include <QHBoxLayout>
#include <QLabel>

SettingsSectionHeader::SettingsSectionHeader(const QString &title, const QString &icon, QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(20, 16, 20, 6);
    row->setSpacing(6);
    if (!icon.isEmpty())
        row->addWidget(new IconView(icon, 16, ColorRole::primary, this));
    _label = plainLabel(title, this);
    applyTextStyle(_label, TextStyle::labelMedium, QFont::DemiBold);
    KitTheme::bindColor(_label, ColorRole::primary);
    row->addWidget(_label, 1);
}
