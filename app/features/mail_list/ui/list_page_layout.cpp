/*
 * Builds the common pieces of list pages and hands them back for the caller to fill, keeping no
 * state between calls. The widgets are created without a parent and get one through the layout or
 * scroll area they are added to.
 */
#include "features/mail_list/ui/list_page_layout.h"

#include "features/mail_list/ui/mail_panes.h"
#include "platform/async/task.h"
#include "platform/ui/provider_watcher.h"
#include "providers/settings_providers.h"
#include "ui/page_back_arrow.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

void retirePageContent(QWidget *content)
{
    if (!content)
        return;
    // Hidden at once because the deletion waits for the event loop; waiting also lets a handler of
    // the content itself call this.
    content->hide();
    content->deleteLater();
}

PaneHeaderBand *addListPageHeader(QVBoxLayout *column, bool panes, QWidget *title, const QList<QWidget *> &actions,
                                  const QString &barName)
{
    if (panes) {
        auto *header = new PaneHeader(title, actions);
        column->addWidget(header);
        return header;
    }
    auto *bar = new PaneHeaderBand();
    if (!barName.isEmpty())
        bar->setObjectName(barName);
    // The cast is unchecked: it relies on PaneHeaderBand having a horizontal box layout.
    auto *barLayout = static_cast<QHBoxLayout *>(bar->layout());
    // A list opened over another page (from the home menu) leads with the way back.
    barLayout->addWidget(new PageBackArrow());
    barLayout->addWidget(title, 1);
    for (QWidget *action : actions)
        barLayout->addWidget(action, 0, Qt::AlignVCenter);
    column->addWidget(bar);
    return bar;
}

QVBoxLayout *addScrollingRows(QVBoxLayout *column, QWidget **host)
{
    auto *scroll = new QScrollArea();
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the rows widget follow the width of the viewport instead of keeping its own size.
    scroll->setWidgetResizable(true);
    auto *rows = new QWidget();
    auto *layout = new QVBoxLayout(rows);
    layout->setContentsMargins(0, 0, 0, 24);
    layout->setSpacing(0);
    scroll->setWidget(rows);
    column->addWidget(scroll, 1);
    *host = rows;
    return layout;
}

MailPanes *makeListPanes(QWidget *list, ProviderWatcher *watcher)
{
    double wanted = 320;
    try {
        wanted = watcher->scope().read(paneListWidthProvider);
    } catch (...) {
        // No stored width yet: the default.
    }
    // The callback is handed to the panes and may run after the watcher is gone; the width is then
    // not stored.
    QPointer<ProviderWatcher> guard(watcher);
    return new MailPanes(list, wanted, [guard](double width) {
        if (guard)
            startDetached(guard->scope().read(paneListWidthProvider.notifier)->set(width));
    });
}
