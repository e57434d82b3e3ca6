#pragma once

#include "ui/screen_navigation.h"

#include <QWidget>

class AddInstanceSection;
class AppBar;
class ProviderWatcher;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;

// "/settings" until the full settings screen with its categories exists: the stored instances
// with their sign-in state and a sign-in button each, and the add-instance page (shown at
// once while there is no instance). A note names what will replace it.
class MinimalSettingsScreen : public QWidget {
    Q_OBJECT
public:
    explicit MinimalSettingsScreen(ScreenNavigation navigation, QWidget *parent = nullptr);

    AddInstanceSection *addInstanceSection() const { return _adding; }
    QPushButton *addButton() const { return _addButton; }
    void showAddInstance(bool adding);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();

    ScreenNavigation _nav;
    ProviderWatcher *_watcher;
    AppBar *_bar;
    QStackedLayout *_pages;
    QWidget *_listPage;
    QVBoxLayout *_rows;
    QVBoxLayout *_noteHolder;
    QPushButton *_addButton;
    AddInstanceSection *_adding = nullptr;
    bool _userAdding = false;
};
