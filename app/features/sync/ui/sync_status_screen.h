#pragma once

#include "providers/sync_providers.h"

#include <QFrame>
#include <QWidget>

#include <functional>

class Clock;
class ProviderWatcher;
class QLabel;
class QPushButton;
class QTabBar;
class QVBoxLayout;
class QStackedWidget;

// The card of one instance on the sync page: its status (with a countdown to the next run,
// ticking each second while there is one), the cached and missing counts, the last success,
// failures, the last error, and "立即同步" or, when signed out, "登录".
class SyncInstanceCard : public QFrame {
    Q_OBJECT
public:
    SyncInstanceCard(SyncOverview overview, std::optional<Profile> profile, Clock &clock, QWidget *parent = nullptr);

    void setOverview(SyncOverview overview, std::optional<Profile> profile);
    const SyncOverview &overview() const { return _overview; }
    QString statusText() const;
    QPushButton *actionButton() const { return _action; }
    bool isTicking() const;

private:
    void rebuild();
    void updateStatus();
    void act();

    SyncOverview _overview;
    std::optional<Profile> _profile;
    Clock &_clock;
    Subscription _ticker;
    QLabel *_dot;
    QLabel *_name;
    QLabel *_statusIcon;
    QLabel *_status;
    QLabel *_cached;
    QLabel *_missing;
    QLabel *_lastSuccess;
    QLabel *_failures;
    QLabel *_error;
    QPushButton *_action;
};

// The page at "/sync": a card per instance, then the mails still missing their body or files
// ("待同步") and the synced ones ("已同步"), each fetchable by hand; "立即全部同步" fetches
// every pending mail and reports what that run fetched.
class SyncStatusScreen : public QWidget {
    Q_OBJECT
public:
    explicit SyncStatusScreen(QWidget *parent = nullptr);

    QPushButton *syncAllButton() const { return _syncAll; }
    bool isSyncingAll() const { return _syncingAll; }
    QList<SyncInstanceCard *> cards() const;
    // The rows of a tab as "title | subtitle" (0 pending, 1 synced), for tests and pictures.
    QStringList rowTexts(int tab) const;
    QString emptyText() const;
    QTabBar *tabs() const { return _tabs; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    QWidget *buildSection(const Profile &profile, bool pending, bool zh);
    void syncAll();

    ProviderWatcher *_watcher = nullptr;
    QLabel *_title;
    QWidget *_back;
    QWidget *_cardsScroll;
    QPushButton *_syncAll;
    QTabBar *_tabs;
    QLabel *_empty;
    QWidget *_body;
    QWidget *_cardsBox;
    QVBoxLayout *_cards;
    QStackedWidget *_pages;
    QVBoxLayout *_pending;
    QVBoxLayout *_synced;
    bool _syncingAll = false;
};
