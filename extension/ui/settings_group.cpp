/*
 * Builds a titled card that stacks settings rows with dividers between them. The constructor lays
 * out an optional header row, an optional description and the card, then passes the given rows
 * through addChild, which later callers can use too. _children tells addChild whether a divider is
 * due.
 */
#include "extension/ui/settings_group.h"

#include "extension/ui/kit/divider.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

// Delegates with an empty header, so neither the header row nor the description is made.
SettingsGroup::SettingsGroup(const QList<QWidget *> &children, QWidget *parent)
    : SettingsGroup(SettingsGroupHeader{}, children, parent)
{
}

SettingsGroup::SettingsGroup(const SettingsGroupHeader &header, const QList<QWidget *> &children, QWidget *parent)
    : QWidget(parent), _card(new QFrame(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 0, 16, 16);
    layout->setSpacing(0);

    if (!header.title.isEmpty() || !header.icon.isEmpty() || header.trailing) {
        _headerRow = new QWidget(this);
        auto *row = new QHBoxLayout(_headerRow);
        row->setContentsMargins(4, 0, 4, 8);
        row->setSpacing(0);
        if (!header.icon.isEmpty()) {
            row->addWidget(new IconView(header.icon, 16, ColorRole::primary, _headerRow));
            row->addSpacing(6);
        }
        if (!header.title.isEmpty()) {
            auto *title = plainLabel(header.title, _headerRow);
            title->setObjectName(QStringLiteral("settingsGroupTitle"));
            applyTextStyle(title, TextStyle::labelLarge, QFont::Bold);
            KitTheme::bindColor(title, ColorRole::primary);
            row->addWidget(title, 1);
        } else {
            // Takes the space the title would fill, so a trailing widget still sits at the right
            // edge.
            row->addStretch(1);
        }
        if (header.trailing)
            row->addWidget(header.trailing);
        layout->addWidget(_headerRow);
    }

    if (!header.description.isEmpty()) {
        auto *description = plainLabel(header.description, this, 1.4);
        description->setObjectName(QStringLiteral("settingsGroupDescription"));
        description->setWordWrap(true);
        applyTextStyle(description, TextStyle::bodySmall);
        KitTheme::bindColor(description, ColorRole::onSurfaceVariant);
        auto *inset = new QVBoxLayout();
        inset->setContentsMargins(4, 0, 4, 8);
        inset->addWidget(description);
        layout->addLayout(inset);
    }

    _card->setObjectName(QStringLiteral("settingsGroupCard"));
    _card->setAttribute(Qt::WA_StyledBackground);
    // The callback captures the card alone, which is also the object it is registered for, and
    // rebuilds the whole style sheet from the theme it receives.
    KitTheme::watch(_card, [card = _card](const ThemeData &c) {
        const ComponentStyle &shape = c.components();
        // The selector names the card, so frames inside the rows do not pick up its border and
        // background.
        card->setStyleSheet(QStringLiteral("QFrame#settingsGroupCard { background: %1; border: 1px solid %2; border-radius: %3px; }")
                                .arg(cssColor(withOpacity(c.color(ColorRole::surfaceContainerLow), shape.cardOpacity)),
                                     cssColor(withOpacity(c.color(ColorRole::outlineVariant), shape.cardBorderOpacity)))
                                .arg(shape.cardRadius));
    });
    _cardLayout = new QVBoxLayout(_card);
    _cardLayout->setContentsMargins(0, 0, 0, 0); // the style sheet border is the frame
    _cardLayout->setSpacing(0);
    layout->addWidget(_card);

    // Has to follow the creation of _cardLayout, which addChild fills.
    for (QWidget *child : children)
        addChild(child);
}

void SettingsGroup::addChild(QWidget *child)
{
    // Checked before the append, so the first row gets no divider: three rows give two. A row
    // added later brings its own divider above it.
    if (!_children.isEmpty())
        _cardLayout->addWidget(new Divider(16, ColorRole::outlineVariant, 0.45, _card));
    _children.append(child);
    _cardLayout->addWidget(child);
}

int SettingsGroup::dividerCount() const
{
    // Direct children only, so dividers nested inside a row are not counted.
    return int(_card->findChildren<Divider *>(QString(), Qt::FindDirectChildrenOnly).size());
}
