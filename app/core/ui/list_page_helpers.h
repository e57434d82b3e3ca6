#pragma once

class QLayout;
class QWidget;

// Whether the page's window shows list and detail side by side: the router's view of it, or
// the window width for a page shown without a router.
bool pageHasPanes(const QWidget *page);
// Removes every item of `layout`, hiding and deleting (later) its widgets.
void clearLayoutItems(QLayout *layout);
