#include "features/shell/ui/sidebar_counts.h"

#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/text_styles.h"

QString formatSidebarCount(int count)
{
    return count < 100 ? QString::number(count) : QStringLiteral("99+");
}

SidebarCountPill::SidebarCountPill(const QString &text, ThemeColor color, QWidget *parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("sidebarCountPill"));
    setTextFormat(Qt::PlainText);
    setText(text);
    applyTextStyle(this, TextStyle::labelSmall, QFont::DemiBold);
    KitTheme::bindColor(this, color);
}

SidebarUnreadBadge::SidebarUnreadBadge(int count, QWidget *parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("sidebarUnreadBadge"));
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    setAttribute(Qt::WA_StyledBackground);
    applyTextStyle(this, TextStyle::labelSmall, QFont::Bold);
    setFixedHeight(16);
    KitTheme::watch(this, [this](const ThemeData &theme) {
        setStyleSheet(QStringLiteral("QLabel#sidebarUnreadBadge { background: %1; color: %2; border-radius: 8px; padding: 0 5px; }")
                          .arg(cssColor(theme.color(ColorRole::error)), cssColor(theme.color(ColorRole::onError))));
    });
    setCount(count);
}

void SidebarUnreadBadge::setCount(int count)
{
    _count = count;
    setText(formatSidebarCount(count));
    setMinimumWidth(16);
    setVisible(count >= 1);
}

BadgedIcon::BadgedIcon(const QString &icon, int count, std::optional<ThemeColor> color, int iconSize, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("badgedIcon"));
    // Room for the badge over the icon's upper right corner.
    setFixedSize(iconSize + 14, iconSize + 6);
    _icon = new IconView(icon, iconSize, color.value_or(ThemeColor(ColorRole::onSurfaceVariant)), this);
    _icon->move(4, 4);
    _badge = new SidebarUnreadBadge(count, this);
    setCount(count);
}

void BadgedIcon::setCount(int count)
{
    _count = count;
    _badge->setCount(count);
    _badge->adjustSize();
    _badge->move(width() - _badge->width(), 0);
    _badge->raise();
}

QString BadgedIcon::badgeText() const
{
    return _count >= 1 ? _badge->text() : QString();
}
