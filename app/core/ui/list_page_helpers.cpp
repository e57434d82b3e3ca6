/*
 * Decides between one and two panes for a page, and empties layouts.
 */
#include "core/ui/list_page_helpers.h"

#include "core/theme/instance_colors.h"
#include "router.h"

#include <QLayout>
#include <QWidget>

bool pageHasPanes(const QWidget *page)
{
    if (const std::optional<bool> panes = RouterView::panesOf(page))
        return *panes;
    const QWidget *window = page->window();
    return Breakpoints::panesOf(window ? window->width() : page->width());
}

void clearLayoutItems(QLayout *layout)
{
    // takeAt() passes ownership of the item here; deleting it does not delete its widget, hence
    // the separate deleteLater().
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}
