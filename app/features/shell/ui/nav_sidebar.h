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

// One sidebar row: icon, label, optional count and trailing control. The whole row reacts to
// a click (and to Enter/Space when focused); its background follows selection and hover.
class NavSidebarItem : public QWidget {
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
    bool isHovered() const { return _hovered; }
    int count() const { return _options.count; }
    // The count as shown ("" when none is shown).
    QString countText() const;
    // What assistive technology hears for the count ("" when none is shown).
    QString countAnnouncement() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void applyForeground();
    void announce();

    Options _options;
    bool _hovered = false;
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
