#pragma once

#include "features/shell/ui/sidebar_location_view.h"

#include <QWidget>


// The sidebar's group of open compose pages: a "Composing" row with the number of open pages
// and an expand button, and, when expanded, one row per page (its subject) or a hint that no
// page is being edited. A page row opens its compose page.
class SidebarComposeGroup : public SidebarLocationView {
    Q_OBJECT
public:
    explicit SidebarComposeGroup(ScreenNavigation navigation, QWidget *parent = nullptr);

private:
    void refresh() override;
};
