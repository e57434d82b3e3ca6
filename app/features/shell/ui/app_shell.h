#pragma once

#include "ui/screen_navigation.h"

#include <QPointer>
#include <QWidget>

class AppRouter;
class IconButton;
class ProviderWatcher;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class SidebarComposeGroup;
class SidebarMailboxTree;

// The page of the router's shell route: the current branch (mail, starred, settings) framed by
// the navigation sidebar from a width of 600 (left out while there is no instance yet), or by
// a bottom bar with "Mail" and "Settings" below it, and the floating compose button where it
// applies. Its first build reads the sync controller, which starts syncing.
class AppShell : public QWidget {
    Q_OBJECT
public:
    static constexpr int compactBelow = 600;

    AppShell(QWidget *branches, AppRouter *router, QWidget *parent = nullptr);

    bool showsSidebar() const;
    bool showsBottomBar() const;
    bool showsComposeButton() const;
    QWidget *sidebar() const { return _sidebar; }
    QWidget *bottomBar() const { return _bottomBar; }
    IconButton *composeButton() const { return _fab; }
    // The bottom bar's selected tab (0 mail, 1 settings).
    int selectedTab() const { return _selectedTab; }
    QString mailTabBadge() const;
    // The shell switches to the compact layout below 600 instead of holding the window wider.
    QSize minimumSizeHint() const override { return QSize(320, 240); }

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void rebuildSidebar(const QString &location);
    void rebuildBottomBar(int unread);
    void placeFab();
    void setActiveProfile(std::optional<QString> profileId);

    QPointer<AppRouter> _router;
    ScreenNavigation _nav;
    ProviderWatcher *_watcher;
    QHBoxLayout *_row;
    QWidget *_sidebarHolder;
    QVBoxLayout *_sidebarLayout;
    QWidget *_sidebar = nullptr;
    QWidget *_content;
    QWidget *_bottomBar;
    QHBoxLayout *_bottomLayout;
    IconButton *_fab = nullptr;
    SidebarMailboxTree *_tree = nullptr;
    SidebarComposeGroup *_compose = nullptr;
    int _selectedTab = 0;
    int _mailTabCount = 0;
    QString _sidebarKey;
};
