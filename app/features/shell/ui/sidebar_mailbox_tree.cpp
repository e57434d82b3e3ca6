/*
 * Draws the sidebar's instances with their mailboxes and turns clicks on them into navigation. A
 * refresh reads profiles, mailboxes and expansion state through the watcher, fills a new body with
 * rows, and compares each group with the state kept from the previous pass to decide whether
 * server totals should be asked for. That comparison needs the old state, so the new one is stored
 * only after the loop. A click leads to open or openInstance, which work out the target first,
 * then switch the active profile, then navigate.
 */
#include "features/shell/ui/sidebar_mailbox_tree.h"

#include "core/ui/page_column.h"
#include "core/theme/instance_colors.h"
#include "core/model/mailbox_account.h"
#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/elided_label.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "extension/ui/kit/theme_colors.h"
#include "features/home/home_entries.h"
#include "features/mail_list/mail_list_location.h"
#include "core/model/mailbox_selection.h"
#include "features/shell/routes.h"
#include "features/shell/shell_rules.h"
#include "features/shell/ui/sidebar_counts.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"
#include "platform/state/provider_scope.h"
#include "platform/ui/provider_watcher.h"
#include "providers/mail_list_providers.h"
#include "providers/mailbox_totals.h"
#include "providers/profile_providers.h"
#include "providers/settings_providers.h"
#include "providers/sync_controller.h"
#include "providers/sync_providers.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

std::optional<QString> formatMailboxTotal(std::optional<qint64> total)
{
    // A zero or negative total counts as no total, so the row hides its label instead of showing
    // "0".
    if (!total || *total <= 0)
        return std::nullopt;
    // The cap comes before the cast: 3000000000 does not fit a 32-bit int, but as 1000000 it does.
    return formatSidebarCount(int(qMin<qint64>(*total, 1000000)));
}

// The base is built before the members, so onTap and selected are read before options is moved
// from. The body must use _options from here on.
SidebarMailboxRow::SidebarMailboxRow(Options options, QWidget *parent)
    : SidebarRowBase(options.onTap, options.selected, parent), _options(std::move(options))
{
    setObjectName(_options.instanceRow ? QStringLiteral("sidebarInstanceRow") : QStringLiteral("sidebarMailboxRow"));
    setFixedHeight(_options.instanceRow ? 36 : 30);
    setHighlightShape(1, 14, _options.instanceRow ? 0.55 : 1.0);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(_options.instanceRow ? 16 : 36, 0, 8, 0);
    row->setSpacing(8);
    // Selection wins over the kind of row: a selected instance row takes onSecondaryContainer, not
    // onSurface.
    const ColorRole fg = _options.selected    ? ColorRole::onSecondaryContainer
                         : _options.instanceRow ? ColorRole::onSurface
                                                : ColorRole::onSurfaceVariant;
    const int iconSize = _options.instanceRow ? 18 : 16;
    // An unselected icon shows the instance's colour. A selected one takes the text colour, to go
    // with the highlight behind it.
    row->addWidget(new IconView(_options.icon, iconSize, _options.selected ? ThemeColor(fg) : ThemeColor(_options.color), this));
    _label = new ElidedLabel(_options.label, Qt::ElideRight, this);
    _label->setObjectName(QStringLiteral("sidebarRowLabel"));
    applyTextStyle(_label, TextStyle::bodySmall, _options.selected || _options.instanceRow ? 700 : 400);
    KitTheme::bindColor(_label, fg);
    row->addWidget(_label, 1);
    const auto total = formatMailboxTotal(_options.total);
    // The label is made even without a total and then hidden, so totalText can use _total without
    // a null check.
    _total = plainLabel(total.value_or(QString()), this);
    _total->setObjectName(QStringLiteral("sidebarRowTotal"));
    applyTextStyle(_total, TextStyle::labelSmall, 400);
    // The style sheet holds a finished colour string, so it has to be written again for each
    // theme. fg is captured by value because it is local to the constructor.
    KitTheme::watch(_total, [this, fg](const ThemeData &t) {
        _total->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(withOpacity(t.color(fg), 0.55))));
    });
    _total->setVisible(total.has_value());
    row->addWidget(_total);
    if (_options.unread >= 1) {
        auto *badge = new SidebarUnreadBadge(_options.unread, this);
        badge->setAccessibleName(QString());
        row->addWidget(badge);
    }
    if (_options.trailing) {
        // The caller hands the control over without a parent. From here the row owns it and
        // deletes it along with itself.
        _options.trailing->setParent(this);
        row->addWidget(_options.trailing);
    }
    setAccessibleName(_options.label);
}

QString SidebarMailboxRow::labelText() const
{
    return _label->fullText();
}

QString SidebarMailboxRow::totalText() const
{
    // isVisibleTo asks whether the label would show if the row did, so the answer is right even
    // while the row itself is not on screen.
    return _total->isVisibleTo(this) ? _total->text() : QString();
}

SidebarMailboxTree::SidebarMailboxTree(ScreenNavigation navigation, bool pushMode, QWidget *parent)
    : SidebarLocationView(std::move(navigation), parent), _push(pushMode)
{
    setObjectName(QStringLiteral("sidebarMailboxTree"));
}

QList<SidebarMailboxRow *> SidebarMailboxTree::rows() const
{
    // Without a body there are no rows, and the list is empty.
    return body() ? body()->findChildren<SidebarMailboxRow *>() : QList<SidebarMailboxRow *>();
}

void SidebarMailboxTree::refresh()
{
    if (!ProviderScope::of(this))
        return;
    // These stay outside the try block so that a failed read keeps what was read before it. If
    // only the mailboxes fail, the instances still get their rows, with an empty account list.
    QList<Profile> profiles;
    MailboxesByProfile mailboxes;
    QStringList collapsed;
    try {
        profiles = _watcher->watch(activeProfilesProvider);
        mailboxes = _watcher->watch(allMailboxesByProfileProvider);
        collapsed = _watcher->watch(sidebarInstanceExpansionProvider);
    } catch (...) {
        DebugLog::write(QStringLiteral("邮箱树读不到实例：") + describeCurrentError());
    }
    // The rows below take body() as their parent, so the new body must be in place before the loop
    // starts.
    QVBoxLayout *layout = newBody();
    const bool zh = localizationsOf(this).isChinese();
    const QSet<QString> shared = duplicatedInstanceNames(profiles);
    const auto pinned = pinnedMailboxOf(_location);
    const auto node = instanceNodeOf(_location);
    QHash<QString, GroupState> seen;
    for (const Profile &profile : profiles) {
        QList<MailboxAccount> accounts;
        // An instance without an entry keeps an empty account list.
        for (const auto &[id, list] : mailboxes)
            if (id == profile.id)
                accounts = list;
        const QList<MailboxFilter> boxes = boxesOfProfile(profile.id, accounts);
        const bool expanded = instanceMailboxesExpanded(collapsed, true, profile.id);
        // An instance row is also selected when one of its mailboxes is pinned, so both the
        // instance and the mailbox row are then highlighted.
        const bool selected = node == profile.id || (pinned && pinned->profileId == profile.id);
        const QColor colour = InstanceColors::at(profile.colorIndex);

        // The totals probe: when the group first shows, shows other boxes, or opens.
        const auto before = _groups.find(profile.id);
        // Opening a collapsed group probes, because before->expanded is false. A refresh caused by
        // a new unread count finds the same boxes and an open group, and does not probe again.
        const bool probe = expanded && (before == _groups.end() || !before->expanded || before->boxes != boxes);
        // Collapsed groups are recorded too; that is how the next pass notices that one was
        // opened.
        seen.insert(profile.id, GroupState{expanded, boxes});
        if (probe)
            scheduleProbe(profile);

        // The toggle starts without a parent and goes to the row as its trailing widget, which
        // takes ownership.
        auto *toggle = new IconButton(expanded ? QStringLiteral("expand_less") : QStringLiteral("expand_more"),
                                      zh ? QStringLiteral("展开或收起这个实例的邮箱")
                                         : QStringLiteral("Show or hide this instance's mailboxes"),
                                      ColorRole::onSurfaceVariant, 18);
        toggle->setObjectName(QStringLiteral("sidebarInstanceToggle"));
        toggle->setFixedSize(24, 24);
        QPointer<SidebarMailboxTree> self(this);
        const QString id = profile.id;
        // The click changes only the stored expansion state. The tree shows the result on its next
        // refresh, and that pass also decides about the probe.
        connect(toggle, &IconButton::clicked, this, [self, id] {
            if (ProviderScope *scope = ProviderScope::of(self))
                startDetached(scope->read(sidebarInstanceExpansionProvider.notifier)->toggle(id));
        });
        std::optional<qint64> instanceTotal;
        int instanceUnread = 0;
        // Counts are extras: if one cannot be read, the row still appears. A total that was read
        // before the unread count failed is kept.
        try {
            instanceTotal = _watcher->watch(instanceTotalProvider(profile.id));
            instanceUnread = _watcher->watch(profileUnreadProvider(profile.id));
        } catch (...) {
        }
        // The tap callback copies the profile, because the list it comes from ends with this
        // refresh while the row lives on.
        layout->addWidget(new SidebarMailboxRow(
            SidebarMailboxRow::Options{sidebarInstanceLabel(profile, shared.contains(instanceNameKey(profile))), colour,
                                       selected, [this, profile] { openInstance(profile); }, QStringLiteral("dns"),
                                       instanceTotal, instanceUnread, toggle, true},
            body()));
        // A collapsed group stops here, so the counts of its mailboxes are not watched either.
        if (!expanded)
            continue;
        for (const MailboxFilter &box : boxes) {
            QString label;
            std::optional<qint64> total;
            int unread = 0;
            // Account id 0 stands for all mailboxes of the instance. This row carries no counts of
            // its own; the instance row above has them.
            if (box.accountId == 0) {
                label = zh ? QStringLiteral("全部邮箱") : QStringLiteral("All mailboxes");
            } else {
                const auto account = MailboxListX::byId(accounts, box.accountId);
                // An account missing from the list is shown by its number, so id 7 reads "7".
                label = account ? account->email : QString::number(box.accountId);
                try {
                    total = _watcher->watch(mailboxTotalProvider(MailboxKey{box.accountId, profile.id}));
                    unread = _watcher->watch(mailboxUnreadProvider(MailboxKey{box.accountId, profile.id}));
                } catch (...) {
                }
            }
            const bool boxSelected = pinned && pinned->profileId == profile.id && pinned->accountId == box.accountId;
            layout->addWidget(new SidebarMailboxRow(
                SidebarMailboxRow::Options{label, colour, boxSelected, [this, profile, box] { open(profile, box); },
                                           box.accountId == 0 ? QStringLiteral("all_inbox") : QStringLiteral("mail_outline"),
                                           total, unread, nullptr, false},
                body()));
        }
    }
    // Replacing the whole map drops instances that are gone. One that comes back expanded then
    // counts as new and is probed again.
    _groups = seen;
}

// The zero timer runs once control is back in the event loop, after refresh has stored the new
// _groups. The profile is copied for that reason, while the boxes are looked up at that later
// moment. With the tree as context object, the callback does not run after the tree is destroyed.
void SidebarMailboxTree::scheduleProbe(const Profile &profile)
{
    QPointer<SidebarMailboxTree> self(this);
    QTimer::singleShot(0, this, [self, profile] {
        if (!self || !self->isVisible())
            return;
        // The group may have been collapsed or removed since the timer was set; then there is
        // nothing to ask for.
        const auto group = self->_groups.constFind(profile.id);
        if (group == self->_groups.constEnd() || !group->expanded)
            return;
        if (self->_probeHook) {
            self->_probeHook(group->boxes, profile);
            return;
        }
        if (ProviderScope *scope = ProviderScope::of(self)) {
            const auto probe = scope->read(mailboxTotalsProbeProvider);
            startDetached(probe->ensure(group->boxes, profile));
        }
    });
}

void SidebarMailboxTree::setActiveProfile(const QString &profileId)
{
    if (ProviderScope *scope = ProviderScope::of(this))
        scope->read(syncControllerProvider.notifier)->setActiveProfile(profileId);
}

// Joins the selected instance and the pinned mailbox into one string. Account 7 of "a" pinned
// without an instance node gives "|a|7", node "a" with nothing pinned gives "a|-", and neither
// gives "|-".
QString SidebarMailboxTree::locationKey(const QString &location) const
{
    const auto pinned = pinnedMailboxOf(location);
    return instanceNodeOf(location).value_or(QString()) + u'|'
           + (pinned ? pinned->profileId + u'|' + QString::number(pinned->accountId) : QStringLiteral("-"));
}

void SidebarMailboxTree::open(const Profile &profile, const MailboxFilter &box)
{
    MailLocationOptions options;
    options.accountId = box.accountId;
    // profile and box refer to copies inside the clicked row's callback, which can go away with
    // the row. The target is therefore built up front, and navigation uses only locals.
    const QString target = Routes::mailOf(profile.id, options);
    const auto pinned = pinnedMailboxOf(_location);
    const ScreenNavigation nav = _nav; // navigating may rebuild this tree
    if (_push) {
        // In push mode a tap on the mailbox already shown does nothing, as a push would stack the
        // same page twice. The go branch needs no such check.
        if (pinned && pinned->profileId == profile.id && pinned->accountId == box.accountId)
            return;
        setActiveProfile(profile.id);
        nav.pushTo(target);
        return;
    }
    setActiveProfile(profile.id);
    nav.goTo(target);
}

void SidebarMailboxTree::openInstance(const Profile &profile)
{
    const QString target = Routes::mailOf(profile.id);
    // Decided from the location before anything changes. The active profile is set afterwards even
    // when the answer is none, unlike the early return in open.
    const HomeNav how = instanceNavFor(_location, profile.id, _push);
    const ScreenNavigation nav = _nav;
    setActiveProfile(profile.id);
    switch (how) {
    case HomeNav::none:
        return;
    // Both cases end in the same goTo call; they differ only in the rule that picked them.
    case HomeNav::go:
    case HomeNav::backToRoot:
        nav.goTo(target);
        return;
    case HomeNav::push:
        nav.pushTo(target);
        return;
    }
}
