#pragma once

#include "core/model/mail_list_query.h"
#include "core/model/mail_ref.h"
#include "features/mail_list/ui/mail_selection_pane.h"
#include "router.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class MailListView;
class MailPanes;
class ProviderWatcher;
class QHBoxLayout;
class QLabel;
class QPushButton;

// The starred mail of every signed-in instance, or of one chosen with the instance chips
// (shown from two instances on). Opening a mail puts it beside the list ("/starred?sel=…&
// profile=…"); closing it returns to "/starred". The choice lasts as long as the screen and
// falls back to all instances when the chosen one signs out.
class StarredScreen : public QWidget, public RoutedPage {
    Q_OBJECT
public:
    explicit StarredScreen(std::optional<MailRef> paneMail, QWidget *parent = nullptr);

    void setRouteState(const RouteState &state) override;
    void setPaneMail(std::optional<MailRef> paneMail);

    const std::optional<QString> &chosenProfile() const { return _chosen; }
    void choose(std::optional<QString> profileId);
    MailListQuery query() const { return _query; }
    // The chip labels in order ("全部" first); empty while no chips are shown.
    QStringList chipLabels() const;
    MailListView *listView() const { return _list; }
    MailSelectionPane *selectionPane() const { return _selectionPane; }

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void buildLayout(bool panes);
    void rebuildChips(const QList<Profile> &profiles, bool zh);

    std::optional<MailRef> _paneMail;
    std::optional<QString> _chosen;
    MailListQuery _query;
    ProviderWatcher *_watcher = nullptr;
    bool _built = false;
    bool _panesLayout = false;
    QWidget *_content = nullptr;
    QWidget *_chips = nullptr;
    QHBoxLayout *_chipRow = nullptr;
    QStringList _chipKeys;
    MailListView *_list = nullptr;
    MailPanes *_panes = nullptr;
    QPointer<MailSelectionPane> _selectionPane;
};

QWidget *buildStarredPage(const RouteState &state, RouterView *view);
