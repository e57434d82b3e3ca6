#pragma once

#include "ui/screen_navigation.h"

#include <QWidget>

class ProviderWatcher;
class QVBoxLayout;

// The sidebar's group of open compose pages: a "Composing" row with the number of open pages
// and an expand button, and, when expanded, one row per page (its subject) or a hint that no
// page is being edited. A page row opens its compose page.
class SidebarComposeGroup : public QWidget {
    Q_OBJECT
public:
    SidebarComposeGroup(ScreenNavigation navigation, QWidget *parent = nullptr);
    void setLocation(const QString &location);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();

    ScreenNavigation _nav;
    QString _location;
    ProviderWatcher *_watcher;
    QVBoxLayout *_layout;
    QWidget *_body = nullptr;
};
