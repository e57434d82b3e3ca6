#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class IconView;
class QLabel;
class QVBoxLayout;
class SidebarCountPill;
class SidebarUnreadBadge;

// A sidebar row that reacts to a click and to Enter or Space, tracks hovering and paints the
// sidebar's rounded background: the secondary container when selected (at `selectedOpacity`),
// on-surface-variant at 8% while hovered.
class SidebarRowBase : public QWidget {
    Q_OBJECT
public:
    bool isHovered() const { return _hovered; }

protected:
    SidebarRowBase(std::function<void()> onTap, bool selected, QWidget *parent = nullptr);
    // The background's inset from the row's edges and its corner radius.
    void setHighlightShape(qreal verticalInset, qreal radius, qreal selectedOpacity = 1.0);

    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    std::function<void()> _tap;
    bool _selected;
    bool _hovered = false;
    qreal _inset = 2;
    qreal _radius = 20;
    qreal _selectedOpacity = 1.0;
};

// One sidebar row: icon, label, optional count and trailing control. The whole row reacts to
// a click (and to Enter/Space when focused); its background follows selection and hover.
class NavSidebarItem : public SidebarRowBase {
    Q_OBJECT
public:
    struct Options {
        QString icon;
        QString selectedIcon; // empty: the icon
        QString label;
        bool selected = false;
        std::function<void()> onTap;
        int height = 40;
        int count = 0;
        bool showZero = false;
        bool unreadBadge = false;
        QWidget *trailing = nullptr;
    };

    explicit NavSidebarItem(Options options, QWidget *parent = nullptr);

    bool isSelected() const { return _options.selected; }
    int count() const { return _options.count; }
    // The count as shown ("" when none is shown).
    QString countText() const;
    // What assistive technology hears for the count ("" when none is shown).
    QString countAnnouncement() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void applyForeground();
    void announce();

    Options _options;
    IconView *_icon = nullptr;
    QLabel *_label = nullptr;
    SidebarCountPill *_pill = nullptr;
    SidebarUnreadBadge *_badge = nullptr;
};

// An ordered group of sidebar children, without a heading or divider of its own.
class NavSidebarGroup : public QWidget {
    Q_OBJECT
public:
    explicit NavSidebarGroup(const QList<QWidget *> &children = {}, QWidget *parent = nullptr);
    void addChild(QWidget *child);

private:
    QVBoxLayout *_layout;
};

// The sidebar column: 272 wide with a line on its right edge; the header band, the scrolling
// group list (12 below its end) and the settings row.
class NavSidebar : public QWidget {
    Q_OBJECT
public:
    static constexpr int width = 272;

    NavSidebar(QWidget *header, const QList<QWidget *> &groups, QWidget *settingsRow, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
