#include "extension/ui/settings_note.h"

#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

SettingsNote::SettingsNote(const QString &text, const QString &icon, std::optional<ThemeColor> color, QMargins inset,
                           QWidget *parent)
    : QWidget(parent), _box(new QFrame(this))
{
    const ThemeColor tint = color.value_or(ThemeColor(ColorRole::primary));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(inset);
    outer->addWidget(_box);

    _box->setObjectName(QStringLiteral("settingsNoteBox"));
    _box->setAttribute(Qt::WA_StyledBackground);
    KitTheme::watch(_box, [box = _box, tint](const ThemeData &c) {
        QColor fill = tint.resolve(c);
        QColor border = fill;
        fill.setAlphaF(fill.alphaF() * 0.06);
        border.setAlphaF(border.alphaF() * 0.25);
        box->setStyleSheet(QStringLiteral("QFrame#settingsNoteBox { background: %1; border: 1px solid %2; border-radius: 10px; }")
                               .arg(cssColor(fill), cssColor(border)));
    });
    auto *row = new QHBoxLayout(_box);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(8);
    row->addWidget(new IconView(icon, 18, tint, _box), 0, Qt::AlignTop);
    _label = plainLabel(text, _box, 1.45);
    _label->setWordWrap(true);
    applyTextStyle(_label, TextStyle::bodySmall);
    KitTheme::bindColor(_label, ColorRole::onSurface);
    row->addWidget(_label, 1, Qt::AlignTop);
}
