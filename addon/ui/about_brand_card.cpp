/*
 * Builds a card with a logo, a text badge and an icon in one row, and recolours it from the theme.
 * Layout, texts and object names are set once in the constructor; the theme callback then replaces
 * just the style sheet. Its selectors find the card and the badge by object name, so a renamed
 * object loses its styling.
 */
#include "ui/about_brand_card.h"

#include "copy_for.h"

#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>

namespace tavrin {

AboutBrandCard::AboutBrandCard(const QString &logoPath, QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("about-brand-card"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(0);

    QWidget *logo = nullptr;
    const QIcon image(logoPath);
    const QPixmap pixmap = image.pixmap(QSize(40, 40), devicePixelRatioF());
    // A path that yields no image gives a null pixmap, and an icon of the same size takes the
    // place. The flag stays as it was in that case.
    if (!pixmap.isNull()) {
        auto *label = new QLabel;
        label->setPixmap(pixmap);
        // QIcon may return a pixmap smaller than requested; the fixed size keeps the row's layout
        // the same.
        label->setFixedSize(40, 40);
        logo = label;
        _showsLogo = true;
    } else {
        logo = new IconView(QStringLiteral("workspace_premium"), 40, ColorRole::primary);
    }
    logo->setObjectName(QStringLiteral("about-brand-logo"));
    row->addWidget(logo);
    row->addSpacing(12);

    _badge = new QLabel(copyFor(QStringLiteral("Commercial"), QStringLiteral("商业版")));
    _badge->setObjectName(QStringLiteral("about-brand-badge"));
    QFont font = _badge->font();
    font.setPixelSize(11);
    font.setWeight(QFont::DemiBold);
    _badge->setFont(font);
    // The holder takes the row's spare width and its inner stretch absorbs it, so the badge keeps
    // its natural width and the last icon sits at the right edge.
    auto *badgeHolder = new QWidget;
    auto *badgeLayout = new QHBoxLayout(badgeHolder);
    badgeLayout->setContentsMargins(0, 0, 0, 0);
    badgeLayout->addWidget(_badge);
    badgeLayout->addStretch(1);
    row->addWidget(badgeHolder, 1);
    row->addSpacing(8);
    row->addWidget(new IconView(QStringLiteral("verified"), 20, ColorRole::primary));

    KitTheme::watch(this, [this](const ThemeData &theme) {
        setStyleSheet(QStringLiteral("#about-brand-card { background: %1; border: 1px solid %2; border-radius: 12px; }"
                                     "#about-brand-badge { color: %3; background: %4; border-radius: 10px;"
                                     " padding: 2px 8px; }")
                          .arg(cssColor(theme.color(ColorRole::surfaceContainerLow)),
                               cssColor(withOpacity(theme.color(ColorRole::outlineVariant), 0.6)),
                               cssColor(theme.color(ColorRole::onPrimaryContainer)),
                               cssColor(theme.color(ColorRole::primaryContainer))));
    });
}

} // namespace tavrin
