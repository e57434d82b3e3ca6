#pragma once

#include "core/model/mail_list_query.h"
#include "core/model/mail_row.h"
#include "features/shell/routes.h"
#include "router.h"

#include <QPointer>
#include <QWidget>

class MailListView;
class MailPanes;
#include "features/mail_list/ui/mail_selection_pane.h"

class MailboxFilterHeaderButton;
class ProviderWatcher;
class QLabel;
class QStackedLayout;

// The list of one mail location ("/mail/<profile id or all>" with "account", "folder",
// "unread" and, beside the list, "sel"): a header with the title, the pinned mailbox or the
// mailbox filter and the toolbar actions, the permission hint and the list, in two panes from
// 1024 px (the reading pane, or the selection pane while several mails are selected) and as a
// single list below. While it is open it tells the sync controller whether sent mail is
// wanted, and it publishes the sender a new compose should start with.
class MailListScreen : public QWidget, public RoutedPage {
    Q_OBJECT
public:
    explicit MailListScreen(MailListArgs args, QWidget *parent = nullptr);
    ~MailListScreen() override;

    void setRouteState(const RouteState &state) override;
    void setArgs(MailListArgs args);
    const MailListArgs &args() const { return _args; }

    // The list query of the current arguments and filter.
    MailListQuery query() const { return _query; }
    QString titleText() const;
    // The line under the title of a pinned list; empty otherwise.
    QString pinnedLabel() const;
    bool showsPermissionHint() const;
    MailListView *listView() const { return _list; }
    MailPanes *panes() const { return _panes; }
    MailboxFilterHeaderButton *filterButton() const { return _filter; }
    // The selection pane while it is shown.
    MailSelectionPane *selectionPane() const { return _selectionPane; }

    // The title of a list ("已发送" also for an unread-only sent list).
    static QString titleOf(MailFolder folder, bool unreadOnly, bool zh);
    static QString emptyTextOf(MailFolder folder, bool unreadOnly, bool zh);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void buildLayout(bool panes);
    void open(const MailRow &row);
    void clearSelection();
    QString listNode() const;
    void updateIncludeSent();
    void publishPreselect();

    MailListArgs _args;
    MailListQuery _query;
    ProviderWatcher *_watcher = nullptr;
    bool _panesLayout = false;
    bool _built = false;
    bool _missing = false;
    QWidget *_content = nullptr;
    MailListView *_list = nullptr;
    MailPanes *_panes = nullptr;
    QPointer<MailSelectionPane> _selectionPane;
    QLabel *_title = nullptr;
    QLabel *_pinned = nullptr;
    MailboxFilterHeaderButton *_filter = nullptr;
    QWidget *_hint = nullptr;
    QList<QWidget *> _actions;
    std::optional<MailFolder> _sentReported;
};

// The page builders of the mail route table entries.
QWidget *buildMailListPage(const RouteState &state, RouterView *view);
