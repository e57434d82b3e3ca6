#include "features/shell/ui/nav_sidebar.h"

#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/text_styles.h"
#include "features/shell/ui/sidebar_counts.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

SidebarRowBase::SidebarRowBase(std::function<void()> onTap, bool selected, QWidget *parent)
    : QWidget(parent), _tap(std::move(onTap)), _selected(selected)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void SidebarRowBase::setHighlightShape(qreal verticalInset, qreal radius, qreal selectedOpacity)
{
    _inset = verticalInset;
    _radius = radius;
    _selectedOpacity = selectedOpacity;
}

void SidebarRowBase::paintEvent(QPaintEvent *)
{
    const ThemeData &theme = KitTheme::theme();
    QColor background;
    if (_selected)
        background = withOpacity(theme.color(ColorRole::secondaryContainer), _selectedOpacity);
    else if (_hovered)
        background = withOpacity(theme.color(ColorRole::onSurfaceVariant), 0.08);
    // The focus marker while a key brought the focus here (a click shows none).
    const bool marked = hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange);
    if (!background.isValid() && !marked)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect()).adjusted(4, _inset, -4, -_inset);
    if (background.isValid()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(background);
        painter.drawRoundedRect(shape, _radius, _radius);
    }
    if (marked) {
        painter.setPen(QPen(theme.color(ColorRole::primary), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(shape.adjusted(1, 1, -1, -1), std::max<qreal>(0, _radius - 1), std::max<qreal>(0, _radius - 1));
    }
}

void SidebarRowBase::enterEvent(QEnterEvent *event)
{
    _hovered = true;
    update();
    QWidget::enterEvent(event);
}

void SidebarRowBase::leaveEvent(QEvent *event)
{
    _hovered = false;
    update();
    QWidget::leaveEvent(event);
}

void SidebarRowBase::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _tap) {
        _tap();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void SidebarRowBase::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) && _tap) {
        _tap();
        return;
    }
    QWidget::keyPressEvent(event);
}

NavSidebarItem::NavSidebarItem(Options options, QWidget *parent)
    : SidebarRowBase(options.onTap, options.selected, parent), _options(std::move(options))
{
    setObjectName(QStringLiteral("navSidebarItem"));
    setAccessibleName(_options.label);
    setFixedHeight(_options.height);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 0, 12, 0);
    layout->setSpacing(12);
    const QString icon = _options.selected && !_options.selectedIcon.isEmpty() ? _options.selectedIcon : _options.icon;
    const ColorRole fg = _options.selected ? ColorRole::onSecondaryContainer : ColorRole::onSurfaceVariant;
    _icon = new IconView(icon, 20, fg, this);
    layout->addWidget(_icon);
    _label = new QLabel(this);
    _label->setTextFormat(Qt::PlainText);
    _label->setText(_options.label);
    applyTextStyle(_label, TextStyle::bodyMedium, _options.selected ? QFont::DemiBold : QFont::Normal);
    _label->setMinimumWidth(0);
    _label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(_label, 1);
    if (_options.count >= 1 || _options.showZero) {
        if (_options.unreadBadge) {
            _badge = new SidebarUnreadBadge(_options.count, this);
            layout->addWidget(_badge);
        } else {
            _pill = new SidebarCountPill(formatSidebarCount(_options.count), fg, this);
            layout->addWidget(_pill);
        }
    }
    if (_options.trailing) {
        _options.trailing->setParent(this);
        layout->addWidget(_options.trailing);
    }
    applyForeground();
    announce();
}

QString NavSidebarItem::countText() const
{
    if (_badge)
        return _badge->isVisibleTo(const_cast<NavSidebarItem *>(this)) ? _badge->text() : QString();
    return _pill ? _pill->text() : QString();
}

QString NavSidebarItem::countAnnouncement() const
{
    if (_badge && _options.count >= 1) {
        const bool zh = localizationsOf(this).isChinese();
        return zh ? QStringLiteral("未读 %1").arg(_options.count) : QStringLiteral("%1 unread").arg(_options.count);
    }
    return _pill ? _pill->text() : QString();
}

void NavSidebarItem::announce()
{
    if (_badge)
        _badge->setAccessibleName(countAnnouncement());
    const QString count = countAnnouncement();
    setAccessibleDescription(count);
}

void NavSidebarItem::applyForeground()
{
    const ColorRole fg = _options.selected ? ColorRole::onSecondaryContainer : ColorRole::onSurfaceVariant;
    KitTheme::bindColor(_label, fg);
}

void NavSidebarItem::showEvent(QShowEvent *event)
{
    announce(); // the language is known once the row sits in the window
    QWidget::showEvent(event);
}

NavSidebarGroup::NavSidebarGroup(const QList<QWidget *> &children, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("navSidebarGroup"));
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(0);
    for (QWidget *child : children)
        addChild(child);
}

void NavSidebarGroup::addChild(QWidget *child)
{
    _layout->addWidget(child);
}

NavSidebar::NavSidebar(QWidget *header, const QList<QWidget *> &groups, QWidget *settingsRow, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("navSidebar"));
    setFixedWidth(width);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 1, 0);
    layout->setSpacing(0);
    if (header)
        layout->addWidget(header);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("navSidebarGroups"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *list = new QWidget(scroll);
    auto *listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(8, 8, 8, 12);
    listLayout->setSpacing(0);
    for (QWidget *group : groups)
        listLayout->addWidget(group);
    listLayout->addStretch(1);
    scroll->setWidget(list);
    layout->addWidget(scroll, 1);
    if (settingsRow)
        layout->addWidget(settingsRow);
}

void NavSidebar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(QPen(KitTheme::theme().color(ColorRole::outlineVariant), 1));
    painter.drawLine(width - 1, 0, width - 1, height());
}
