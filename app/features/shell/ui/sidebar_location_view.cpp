#include "features/shell/ui/sidebar_location_view.h"

#include "core/ui/page_column.h"
#include "platform/ui/provider_watcher.h"

#include <QVBoxLayout>

SidebarLocationView::SidebarLocationView(ScreenNavigation navigation, QWidget *parent)
    : QWidget(parent), _nav(std::move(navigation)), _location(_nav.currentLocation())
{
    _watcher = new ProviderWatcher(this, [this] { refresh(); });
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(0);
}

void SidebarLocationView::setLocation(const QString &location)
{
    const bool same = _body && locationKey(location) == locationKey(_location);
    _location = location;
    if (!same)
        refresh();
}

void SidebarLocationView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!_body)
        refresh();
}

QVBoxLayout *SidebarLocationView::newBody()
{
    retireWidget(_body);
    _body = new QWidget(this);
    auto *layout = new QVBoxLayout(_body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _layout->addWidget(_body);
    return layout;
}
