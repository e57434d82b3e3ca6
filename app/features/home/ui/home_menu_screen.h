#pragma once

#include "ui/screen_navigation.h"

#include <QWidget>

class AppBar;
class ProviderWatcher;
class QStackedLayout;
class QVBoxLayout;
class SidebarMailboxTree;
class WelcomeView;

// The start page of narrow windows ("/home"): the fixed destinations as a grid of tiles with
// their counts and, while an instance is signed in, the mailbox tree (opening by push). Before
// the first instance is added it is the welcome view.
class HomeMenuScreen : public QWidget {
    Q_OBJECT
public:
    explicit HomeMenuScreen(ScreenNavigation navigation, QWidget *parent = nullptr);

    bool showsWelcome() const;
    WelcomeView *welcome() const { return _welcome; }
    AppBar *appBar() const { return _bar; }
    // The badge text of a tile ("" when it shows none), and whether tiles react.
    QString tileBadge(const QString &entryId) const;
    bool tilesEnabled() const { return _tilesEnabled; }
    SidebarMailboxTree *tree() const { return _tree; }

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();

    ScreenNavigation _nav;
    ProviderWatcher *_watcher;
    QStackedLayout *_pages;
    WelcomeView *_welcome;
    QWidget *_menu;
    AppBar *_bar;
    QVBoxLayout *_body;
    QWidget *_content = nullptr;
    SidebarMailboxTree *_tree = nullptr;
    QHash<QString, QString> _badges;
    bool _tilesEnabled = false;
    QString _key;
};
