#pragma once

#include "core/model/profile.h"
#include "features/shell/ui/nav_sidebar.h"
#include "features/shell/ui/sidebar_location_view.h"
#include "core/model/mailbox_filter.h"
#include "ui/screen_navigation.h"

#include <QHash>
#include <QWidget>

#include <functional>
#include <optional>

class ElidedLabel;
class IconView;
class ProviderWatcher;
class QLabel;
class QVBoxLayout;
class SidebarUnreadBadge;

// The row both kinds of tree rows render: icon in the instance's colour, label, optional
// total, unread badge and trailing control. Instance rows are 36 high and indented 16; mailbox
// rows 30 high and indented 36.
class SidebarMailboxRow : public SidebarRowBase {
    Q_OBJECT
public:
    struct Options {
        QString label;
        QColor color;
        bool selected = false;
        std::function<void()> onTap;
        QString icon;
        std::optional<qint64> total;
        int unread = 0;
        QWidget *trailing = nullptr;
        bool instanceRow = false;
    };
    explicit SidebarMailboxRow(Options options, QWidget *parent = nullptr);

    const Options &options() const { return _options; }
    QString labelText() const;
    QString totalText() const; // "" when none shows
    bool isSelected() const { return _options.selected; }

private:
    Options _options;
    ElidedLabel *_label;
    QLabel *_total;
};

// The total's text: none when absent or not above 0, else the sidebar's count format.
std::optional<QString> formatMailboxTotal(std::optional<qint64> total);

// Every signed-in instance with its counts and, under each expanded one, its mailboxes.
// Opening a row shows that instance's or mailbox's list (by push in the home menu, by go in
// the sidebar) and makes the instance the active one. When an instance's mailboxes come into
// view it asks for fresh server totals once, after the frame.
class SidebarMailboxTree : public SidebarLocationView {
    Q_OBJECT
public:
    using ProbeHook = std::function<void(const QList<MailboxFilter> &boxes, const Profile &profile)>;

    SidebarMailboxTree(ScreenNavigation navigation, bool pushMode, QWidget *parent = nullptr);

    // Replaces the totals probe (tests count the calls).
    void setProbeHook(ProbeHook hook) { _probeHook = std::move(hook); }
    QList<SidebarMailboxRow *> rows() const;

private:
    struct GroupState {
        bool expanded = false;
        QList<MailboxFilter> boxes;
    };
    void refresh() override;
    // The instance and the mailbox the location selects: one mail after another of the same
    // list keeps the rows.
    QString locationKey(const QString &location) const override;
    void open(const Profile &profile, const MailboxFilter &box);
    void openInstance(const Profile &profile);
    void scheduleProbe(const Profile &profile);
    void setActiveProfile(const QString &profileId);

    bool _push;
    QHash<QString, GroupState> _groups;
    ProbeHook _probeHook;
};
