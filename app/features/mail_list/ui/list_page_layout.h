#pragma once

#include <QList>
#include <QString>

class MailPanes;
class PaneHeaderBand;
class ProviderWatcher;
class QVBoxLayout;
class QWidget;

// The parts every list page (mail lists, starred, outbox, drafts) is built from.

// Hides the page's previous content and releases it once its events are done.
void retirePageContent(QWidget *content);

// Adds the page's header to `column`: in the pane layout a PaneHeader with the title and the
// actions; otherwise a band named `barName` with the title filling it and the actions
// centred vertically. Returns the header.
PaneHeaderBand *addListPageHeader(QVBoxLayout *column, bool panes, QWidget *title, const QList<QWidget *> &actions,
                                  const QString &barName = {});

// Adds a frameless scroll area filling the rest of `column`, holding a column of rows (no
// spacing, 24 px below the last row). `host` receives the scrolled widget; returns its layout.
QVBoxLayout *addScrollingRows(QVBoxLayout *column, QWidget **host);

// The list beside its reading pane at the stored list width; a dragged width is stored.
MailPanes *makeListPanes(QWidget *list, ProviderWatcher *watcher);
