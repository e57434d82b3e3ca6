#pragma once

#include "extension/ui/kit/theme_colors.h"

#include <QLabel>
#include <QWidget>

#include <optional>

class IconView;

// A sidebar count as text: the number below 100, otherwise "99+".
QString formatSidebarCount(int count);

// A plain count: the text in the small label style, weight 600, in a theme colour.
class SidebarCountPill : public QLabel {
    Q_OBJECT
public:
    SidebarCountPill(const QString &text, ThemeColor color, QWidget *parent = nullptr);
};

// An unread count as a rounded pill in the error colour; hidden below 1.
class SidebarUnreadBadge : public QLabel {
    Q_OBJECT
public:
    explicit SidebarUnreadBadge(int count, QWidget *parent = nullptr);

    int count() const { return _count; }
    void setCount(int count);

private:
    int _count = 0;
};

// An icon with an unread badge at its upper right corner; the bare icon below 1.
class BadgedIcon : public QWidget {
    Q_OBJECT
public:
    BadgedIcon(const QString &icon, int count, std::optional<ThemeColor> color = std::nullopt, int iconSize = 24,
               QWidget *parent = nullptr);

    int count() const { return _count; }
    void setCount(int count);
    // The badge's text; empty while no badge shows.
    QString badgeText() const;
    IconView *iconView() const { return _icon; }

private:
    IconView *_icon;
    SidebarUnreadBadge *_badge;
    int _count = 0;
};
