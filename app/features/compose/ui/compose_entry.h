#pragma once

#include "core/model/mail_row.h"
#include "features/shell/routes.h"
#include "router.h"
#include "ui/screen_navigation.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

#include "features/compose/ui/compose_screen.h"
class ProviderWatcher;
class QVBoxLayout;

// The "/compose" page: records a reopened draft's page as open and in front (a new page gets
// its draft row from its autosave once it holds content), loads the answered mail in full,
// then shows the compose screen. A failed load offers to write without the
// original. Only "from" may change while the page stays.
class ComposeEntry : public QWidget, public RoutedPage {
    Q_OBJECT
public:
    ComposeEntry(ComposeRouteArgs route, ScreenNavigation navigation, QWidget *parent = nullptr);
    ~ComposeEntry() override;

    void setRouteState(const RouteState &state) override;

    qint64 draftId() const { return _draftId; }
    bool isLoading() const { return _loading; }
    bool loadFailed() const { return _loadFailed; }
    ComposeScreen *screen() const { return _screen; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void start();
    void showContent();
    QCoro::Task<void> ensureFull();

    ComposeRouteArgs _route;
    ScreenNavigation _navigation;
    ProviderWatcher *_watcher = nullptr;
    bool _started = false;
    bool _loading = false;
    bool _loadFailed = false;
    bool _fresh = false;
    qint64 _draftId = 0;
    std::optional<MailRow> _mail;
    QVBoxLayout *_layout = nullptr;
    QWidget *_content = nullptr;
    QPointer<ComposeScreen> _screen;
};
