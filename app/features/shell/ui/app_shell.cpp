/*
 * Arranges the application's pages with a sidebar in a wide window or a bottom bar in a compact
 * one, and floats a compose button over them. A router change, a watched provider's change, a
 * resize, a show or a language change leads to refresh(), which reads the state, picks the visible
 * parts and rebuilds their contents. The sidebar is rebuilt only when a key made of its inputs
 * changes, while the bottom tabs are built anew each time they show. Taps navigate through the
 * router, whose change signal leads back to refresh().
 */
#include "features/shell/ui/app_shell.h"

#include "core/ui/page_column.h"
#include "core/version/app_brand.h"
#include "extension/app_extension_registry.h"
#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/elided_label.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "extension/ui/kit/theme_colors.h"
#include "features/shortcuts/mail_shortcuts.h"
#include "features/home/home_entries.h"
#include "features/mail_list/mail_list_location.h"
#include "features/mail_list/ui/mail_panes.h"
#include "features/shell/app_router.h"
#include "features/shell/routes.h"
#include "features/shell/shell_rules.h"
#include "features/shell/ui/nav_sidebar.h"
#include "features/compose/ui/compose_launch.h"
#include "features/shell/ui/sidebar_compose_group.h"
#include "features/shell/ui/sidebar_counts.h"
#include "features/shell/ui/sidebar_mailbox_tree.h"
#include "features/sync/ui/sync_status_panel.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"
#include "platform/state/provider_scope.h"
#include "platform/ui/provider_watcher.h"
#include "providers/profile_providers.h"
#include "providers/settings_providers.h"
#include "providers/sync_controller.h"
#include "providers/sync_providers.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {
// Where a widget of the sidebar is, by its name and accessible name and, among the sidebar's
// widgets alike, its place in order; and the widget at that place of another sidebar.
QString sidebarNameOf(const QWidget *widget)
{
    // The line break keeps the two names apart, so "a" with "bc" does not equal "ab" with "c".
    // Unnamed widgets share one text and are told apart by their order alone.
    return widget->objectName() + QLatin1Char('\n') + widget->accessibleName();
}

std::pair<QString, int> sidebarPlaceOf(QWidget *sidebar, QWidget *widget)
{
    const QString name = sidebarNameOf(widget);
    // Counts the widgets of the same name that come before this one: the third of three alike gets
    // index 2. Object pointers would be of no use here, as the place must be found again among the
    // widgets of a new sidebar.
    int index = 0;
    for (QWidget *child : sidebar->findChildren<QWidget *>()) {
        if (child == widget)
            break;
        if (sidebarNameOf(child) == name)
            ++index;
    }
    return {name, index};
}

QWidget *sidebarWidgetAt(QWidget *sidebar, const std::pair<QString, int> &place)
{
    int index = 0;
    for (QWidget *child : sidebar->findChildren<QWidget *>()) {
        if (sidebarNameOf(child) != place.first)
            continue;
        // The index is compared before it is raised, so place 0 is the first match. A widget that
        // takes no focus ends the search with null rather than handing the focus to a later one of
        // the same name.
        if (index++ == place.second)
            return child->focusPolicy() != Qt::NoFocus ? child : nullptr;
    }
    return nullptr;
}


// One destination of the bottom bar: a badged icon over its label.
class BottomTab : public QWidget {
public:
    // The selected state is fixed here: it picks the icon's color, the label's weight and the
    // label's color. Another selection or count therefore needs a new tab, which
    // rebuildBottomBar() makes.
    BottomTab(const QString &icon, const QString &label, int count, bool selected, std::function<void()> onTap,
              QWidget *parent)
        : QWidget(parent), _onTap(std::move(onTap))
    {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(label);
        setProperty("selected", selected);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 8, 0, 8);
        column->setSpacing(2);
        badge = new BadgedIcon(icon, count, selected ? ThemeColor(ColorRole::onSecondaryContainer)
                                                     : ThemeColor(ColorRole::onSurfaceVariant), 24, this);
        column->addWidget(badge, 0, Qt::AlignHCenter);
        auto *text = plainLabel(label, this);
        applyTextStyle(text, TextStyle::labelMedium, selected ? 700 : 500);
        KitTheme::bindColor(text, selected ? ColorRole::onSurface : ColorRole::onSurfaceVariant);
        column->addWidget(text, 0, Qt::AlignHCenter);
    }
    BadgedIcon *badge;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Calling an empty std::function throws, so a tab built without an action ignores the
        // click.
        if (event->button() == Qt::LeftButton && _onTap)
            _onTap();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        // Return and Space do what a click does, for use by keyboard. Other keys go to the base
        // class, which leaves them unaccepted so that they can reach the parent widget.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Space) && _onTap)
            _onTap();
        else
            QWidget::keyPressEvent(event);
    }

private:
    std::function<void()> _onTap;
};

// The provider's value, or `fallback` when it fails. Each value is watched on its own: one
// that fails to build must not keep the others from being watched, or their later changes
// would never refresh the shell.
template<typename P>
typename P::Value watchOr(ProviderWatcher &watcher, const P &provider, typename P::Value fallback)
{
    try {
        return watcher.watch(provider);
    } catch (...) {
        DebugLog::write(QStringLiteral("外壳读不到状态：") + describeCurrentError());
        return fallback;
    }
}

} // namespace

// Builds the frame that stays for the shell's whole life: the sidebar's holder on the left, and
// the content with the branch pages above the bottom bar on the right. The holder and the bar
// start without rows or tabs; refresh() fills them once a provider scope can be found.
AppShell::AppShell(QWidget *branches, AppRouter *router, QWidget *parent)
    : QWidget(parent), _router(router), _nav(screenNavigationOf(router))
{
    setObjectName(QStringLiteral("appShell"));
    _watcher = new ProviderWatcher(this, [this] { refresh(); });
    _row = new QHBoxLayout(this);
    _row->setContentsMargins(0, 0, 0, 0);
    _row->setSpacing(0);
    _sidebarHolder = new QWidget(this);
    _sidebarLayout = new QVBoxLayout(_sidebarHolder);
    _sidebarLayout->setContentsMargins(0, 0, 0, 0);
    _row->addWidget(_sidebarHolder);
    _content = new QWidget(this);
    auto *column = new QVBoxLayout(_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (branches)
        column->addWidget(branches, 1);
    _bottomBar = new QWidget(_content);
    _bottomBar->setObjectName(QStringLiteral("shellBottomBar"));
    _bottomBar->setAttribute(Qt::WA_StyledBackground);
    KitTheme::watch(_bottomBar, [this](const ThemeData &t) {
        // The selector names the bar itself, so the background is not applied to the tabs and
        // labels inside it.
        _bottomBar->setStyleSheet(QStringLiteral("QWidget#shellBottomBar { background: %1; }")
                                      .arg(cssColor(t.color(ColorRole::surfaceContainer))));
    });
    // The compose button follows the bar wherever the layout puts it.
    _bottomBar->installEventFilter(this);
    _bottomLayout = new QHBoxLayout(_bottomBar);
    _bottomLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_bottomBar);
    _row->addWidget(_content, 1);

    // A child of the shell that belongs to no layout, so it can float over the pages; placeFab()
    // has to position it by hand. The text given here holds until refresh() sets the one for the
    // current language.
    _fab = new IconButton(QStringLiteral("add"), QStringLiteral("写邮件 / Compose"), ColorRole::onPrimaryContainer, 24, this);
    _fab->setObjectName(QStringLiteral("shellComposeButton"));
    _fab->setFixedSize(56, 56);
    KitTheme::watch(_fab, [this](const ThemeData &t) {
        _fab->setStyleSheet(QStringLiteral("QToolButton { background: %1; border-radius: 28px; }")
                                .arg(cssColor(t.color(ColorRole::primaryContainer))));
    });
    connect(_fab, &IconButton::clicked, this, [this] {
        const ScreenNavigation nav = _nav;
        openNewCompose(nav, _watcher->scope());
    });

    if (_router)
        connect(_router, &AppRouter::changed, this, &AppShell::refresh);
}

bool AppShell::showsSidebar() const
{
    // isVisibleTo() tells whether the part would show once the shell does, so the answer also
    // holds before the window is on screen, when isVisible() would be false. The two getters below
    // rely on the same.
    return _sidebarHolder->isVisibleTo(this);
}

bool AppShell::showsBottomBar() const
{
    return _bottomBar->isVisibleTo(this);
}

bool AppShell::showsComposeButton() const
{
    return _fab->isVisibleTo(this);
}

QString AppShell::mailTabBadge() const
{
    // Empty for a count below 1. The count is the one stored by the last refresh(), which also
    // stores it in the wide layout, where no bottom bar shows.
    return _mailTabCount >= 1 ? formatSidebarCount(_mailTabCount) : QString();
}

void AppShell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The width decides between the sidebar and the bottom bar, and the compose button's position
    // depends on both dimensions, so a resize needs the full refresh.
    refresh();
}

void AppShell::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A refresh() that ran before the shell had a provider scope did nothing; showing the shell
    // gives it another chance.
    refresh();
}

void AppShell::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The sidebar and the bottom bar are built in one language: a new one rebuilds them now.
    if (event->type() == QEvent::LanguageChange)
        refresh();
}

void AppShell::setActiveProfile(std::optional<QString> profileId)
{
    // Without a provider scope the call has no effect. An empty id stands for no particular
    // profile, which is what the Mail tab and the settings entries pass before they navigate.
    if (ProviderScope *scope = ProviderScope::of(this))
        scope->read(syncControllerProvider.notifier)->setActiveProfile(std::move(profileId));
}

// Works out the whole shell from the current state and can be called at any time; without a
// provider scope it changes nothing. The order matters towards the end: the bottom bar gets its
// visibility and tabs before placeFab() measures it.
void AppShell::refresh()
{
    if (!ProviderScope::of(this))
        return;
    try {
        _watcher->watch(syncControllerProvider); // the first read starts syncing
    } catch (...) {
        DebugLog::write(QStringLiteral("外壳读不到状态：") + describeCurrentError());
    }
    // The fallbacks keep the shell usable when a value fails: the sidebar stays because "no
    // instances" is taken as false, and sending is taken as possible. An empty profile list,
    // however, hides the compose button, as there would be no known account to write from.
    const bool noInstances = watchOr(*_watcher, noInstancesProvider, false);
    const int unread = watchOr(*_watcher, totalUnreadProvider, 0);
    const QList<Profile> signedIn = watchOr(*_watcher, activeProfilesProvider, QList<Profile>{});
    const bool canSend = watchOr(*_watcher, canSendProvider, true);
    const QString location = _router ? _router->location() : QString();
    const bool compact = width() < compactBelow;

    // In a compact window, or with no instances, the sidebar is hidden but not destroyed. When it
    // is shown again, its old key decides whether it can be used as it is.
    _sidebarHolder->setVisible(!compact && !noInstances);
    if (!compact && !noInstances)
        rebuildSidebar(location);

    // A compact detail or compose page gets the full height: with the sidebar hidden too, neither
    // navigation part shows. For example, "/mail/all" has the bar and "/mail/p1/42" does not.
    const bool bar = compact && !isDetailRoute(location) && !isComposeRoute(location);
    _bottomBar->setVisible(bar);
    // Without a router, branch 0 is assumed, which selects the mail tab.
    _selectedTab = bottomTabOfBranch(_router ? _router->currentBranch() : 0);
    _mailTabCount = unread;
    if (bar)
        rebuildBottomBar(unread);

    const bool composeAllowed = !signedIn.isEmpty() && canSend;
    // Needs a signed-in profile and permission to send on top of the location's rule. On
    // "/mail/p1/42" the button therefore shows in a compact window but not in a wide one, and on
    // "/settings" in neither.
    const bool fab = composeAllowed && showsComposeFab(location, compact) && (!compact || !noInstances);
    const QString composeText = localizationsOf(this).isChinese() ? QStringLiteral("写邮件") : QStringLiteral("Compose");
    _fab->setToolTip(withShortcutHint(composeText, MailIntent::newMail));
    _fab->setAccessibleName(composeText);
    _fab->setVisible(fab);
    placeFab();
}

void AppShell::placeFab()
{
    // Above the bottom bar where it is laid out (its size hint until then).
    int bottom = height();
    if (_bottomBar->isVisibleTo(this)) {
        // A bar that is due to show but not yet laid out has no usable position, so the shell's
        // full height stands in and the size hint decides below. Taking the smaller value keeps
        // the button clear of the bar in both cases. With a height of 800 and a hint of 64, bottom
        // is 736 and the 56-pixel button lands at y = 664.
        const int laidOut = _bottomBar->isVisible() && _bottomBar->height() > 0 ? _bottomBar->mapTo(this, QPoint(0, 0)).y() : height();
        bottom = std::min(laidOut, height() - _bottomBar->sizeHint().height());
    }
    _fab->move(width() - _fab->width() - 16, bottom - _fab->height() - 16);
    // Siblings added or raised later would otherwise cover the button.
    _fab->raise();
}

bool AppShell::eventFilter(QObject *watched, QEvent *event)
{
    // The filter is installed on the bar before the constructor creates the button, hence the test
    // of _fab. The events are only observed: they go on to the base class, so the bar still
    // handles them itself.
    if (_fab && watched == _bottomBar && (event->type() == QEvent::Resize || event->type() == QEvent::Move ||
                                  event->type() == QEvent::Show || event->type() == QEvent::Hide))
        placeFab();
    return QWidget::eventFilter(watched, event);
}

void AppShell::rebuildBottomBar(int unread)
{
    // takeAt() hands over the layout item, which is deleted here, but not the widget inside it,
    // which is retired separately. Taking index 0 until nothing is left avoids skipping items as
    // the rest move up.
    while (QLayoutItem *item = _bottomLayout->takeAt(0)) {
        if (item->widget())
            retireWidget(item->widget());
        delete item;
    }
    const bool zh = localizationsOf(this).isChinese();
    // The tabs keep their actions for as long as they live; the guarded pointer turns null if the
    // shell is destroyed first.
    QPointer<AppShell> self(this);
    auto *mail = new BottomTab(_selectedTab == 0 ? QStringLiteral("mail") : QStringLiteral("mail_outline"),
                               zh ? QStringLiteral("邮件") : QStringLiteral("Mail"), unread, _selectedTab == 0,
                               [self] {
                                   if (!self)
                                       return;
                                   // The navigation is copied before the profile is reset, so the
                                   // last step no longer reads through the shell, whatever the
                                   // reset sets off. The settings row of the sidebar does the
                                   // same.
                                   const ScreenNavigation nav = self->_nav;
                                   self->setActiveProfile(std::nullopt);
                                   nav.goTo(Routes::home);
                               },
                               _bottomBar);
    mail->setObjectName(QStringLiteral("shellTabMail"));
    auto *settings = new BottomTab(_selectedTab == 1 ? QStringLiteral("settings") : QStringLiteral("settings_outlined"),
                                   zh ? QStringLiteral("设置") : QStringLiteral("Settings"), 0, _selectedTab == 1,
                                   [self] {
                                       if (!self)
                                           return;
                                       const ScreenNavigation nav = self->_nav;
                                       nav.goTo(Routes::settings);
                                   },
                                   _bottomBar);
    settings->setObjectName(QStringLiteral("shellTabSettings"));
    _bottomLayout->addWidget(mail, 1);
    _bottomLayout->addWidget(settings, 1);
}

// Builds the sidebar as a whole instead of updating single rows. It first gathers every input,
// then compares the key, and only on a difference notes the focus, retires the old sidebar and
// builds the new one. An input that changes what is drawn must also go into the key, or the
// sidebar would stay outdated.
void AppShell::rebuildSidebar(const QString &location)
{
    const int unread = watchOr(*_watcher, totalUnreadProvider, 0);
    const int outbox = watchOr(*_watcher, outboxPendingCountProvider, 0);
    const int drafts = watchOr(*_watcher, draftCountProvider, 0);
    const bool expanded = watchOr(*_watcher, sidebarMailboxesExpandedProvider, true);
    const QList<Profile> signedIn = watchOr(*_watcher, activeProfilesProvider, QList<Profile>{});
    const bool canSend = watchOr(*_watcher, canSendProvider, true);
    // What the sidebar shows follows from its key alone: a rebuild is skipped only when the
    // same values would build the same sidebar.
    const bool anySignedIn = !signedIn.isEmpty();
    const bool zh = localizationsOf(this).isChinese();
    // Of the location, only which rows it selects: opening one mail after another leaves the
    // sidebar as it is (the mailbox tree follows the location on its own).
    QString selected;
    // One digit per row, in a fixed order: these seven entries, then an instance or mailbox list,
    // then the settings. With only the settings selected this gives "000000001"; 3 unread, 0 in
    // the outbox, 1 draft, an open tree, 2 profiles, English and sending allowed then make the key
    // "000000001|3|0|1|1|2|en|1".
    for (const HomeEntry *entry : {&HomeEntries::starred(), &HomeEntries::attachmentCache(), &HomeEntries::unread(),
                                   &HomeEntries::inbox(), &HomeEntries::sent(), &HomeEntries::outbox(),
                                   &HomeEntries::drafts()})
        selected += entry->isSelectedBy(location) ? QLatin1Char('1') : QLatin1Char('0');
    selected += instanceNodeOf(location) || pinnedMailboxOf(location) ? QLatin1Char('1') : QLatin1Char('0');
    selected += location.startsWith(QLatin1String("/settings")) ? QLatin1Char('1') : QLatin1Char('0');
    const QString key = QStringList{selected, QString::number(unread), QString::number(outbox), QString::number(drafts),
                                    QString::number(expanded), QString::number(signedIn.size()), zh ? "zh" : "en",
                                    QString::number(canSend)}
                            .join(QLatin1Char('|'));
    if (_sidebar && key == _sidebarKey) {
        // The tree exists only while the mailbox list is open and someone is signed in.
        if (_tree)
            _tree->setLocation(location);
        return;
    }
    _sidebarKey = key;
    // The keyboard's place in the sidebar outlives the rebuild: the same row or button of the
    // new sidebar takes the focus (and shows its marker) where the old one had it.
    std::optional<std::pair<QString, int>> focused;
    // Has to run before the old sidebar is retired, while the focused widget can still be found in
    // it. Focus elsewhere in the window is left alone.
    if (QWidget *focus = QApplication::focusWidget(); _sidebar && focus && _sidebar->isAncestorOf(focus))
        focused = sidebarPlaceOf(_sidebar, focus);
    if (_sidebar)
        retireWidget(_sidebar);
    // Both point into the sidebar just retired. The tree may not be built again below, and a
    // leftover pointer would then be used by the next call that finds the key unchanged.
    _tree = nullptr;
    _compose = nullptr;

    const AppLocalizations &l10n = localizationsOf(this);
    QPointer<AppShell> self(this);
    // The sidebar outlives locations that select the same rows: a tap goes from where the
    // window is then.
    const auto openEntry = [self](const HomeEntry &entry) {
        if (!self || !self->_router)
            return;
        QPointer<AppRouter> router = self->_router;
        openHomeEntry(*router, [self](std::optional<QString> id) { if (self) self->setActiveProfile(id); }, entry,
                      router->location(), false);
    };
    // Captures by reference because it is used only during this call. The row's onTap outlives the
    // call, so it holds its own copies of the entry and of openEntry.
    const auto entryRow = [&](const HomeEntry &entry, int count, bool showZero, bool unreadBadge, QWidget *trailing) {
        NavSidebarItem::Options o;
        o.icon = entry.icon;
        o.selectedIcon = entry.selectedIcon;
        o.label = homeEntryLabel(entry, l10n);
        o.selected = entry.isSelectedBy(location);
        o.count = count;
        o.showZero = showZero;
        o.unreadBadge = unreadBadge;
        o.trailing = trailing;
        o.onTap = [openEntry, entry] { openEntry(entry); };
        auto *row = new NavSidebarItem(o);
        // Besides naming the row, this is half of what sidebarPlaceOf() compares, so it must stay
        // the same from one rebuild to the next for the focus to return.
        row->setObjectName(QStringLiteral("sidebar-") + entry.id);
        return row;
    };

    // Header: the application's name, the number of signed-in instances and the actions.
    auto *header = new QWidget();
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 0, 8, 0);
    // The icon buttons carry their own padding; with the add-ons' actions (search) beside them
    // the name keeps the width, and it ends with an ellipsis rather than a cut letter.
    headerRow->setSpacing(0);
    auto *titles = new QVBoxLayout();
    titles->setSpacing(0);
    auto *title = new ElidedLabel(AppBrand::displayName(), Qt::ElideRight, header);
    applyTextStyle(title, TextStyle::titleMedium, 700);
    KitTheme::bindColor(title, ColorRole::onSurface);
    auto *subtitle = plainLabel(signedInInstancesText(signedIn.size(), zh), header);
    subtitle->setObjectName(QStringLiteral("sidebarInstanceCount"));
    applyTextStyle(subtitle, TextStyle::bodySmall);
    KitTheme::bindColor(subtitle, ColorRole::onSurfaceVariant);
    titles->addStretch(1);
    titles->addWidget(title);
    titles->addWidget(subtitle);
    titles->addStretch(1);
    headerRow->addLayout(titles, 1);
    // The same two conditions that refresh() sets for the floating button; both are in the key
    // through the number of profiles and canSend, so the button appears and goes with them.
    if (anySignedIn && canSend) {
        auto *compose = new IconButton(QStringLiteral("add"), zh ? QStringLiteral("写邮件") : QStringLiteral("Compose"),
                                       ColorRole::onSurfaceVariant, 20, header);
        compose->setObjectName(QStringLiteral("sidebarCompose"));
        connect(compose, &IconButton::clicked, this, [self] {
            if (self) {
                const ScreenNavigation nav = self->_nav;
                openNewCompose(nav, self->_watcher->scope());
            }
        });
        headerRow->addWidget(compose);
    }
    headerRow->addWidget(new SyncStatusButton(header));
    // Extensions add their actions after the built-in ones, in the registry's order; an empty
    // builder is skipped, as calling it would throw.
    for (const ViewBuilder &action : AppExtensionRegistry::instance().shellActions())
        if (action)
            headerRow->addWidget(action(header));

    // Groups: the top actions, the compose pages, the mail group with the mailbox tree.
    auto *top = new NavSidebarGroup({entryRow(HomeEntries::starred(), 0, false, false, nullptr),
                                     entryRow(HomeEntries::attachmentCache(), 0, false, false, nullptr)});
    _compose = new SidebarComposeGroup(_nav);
    auto *mail = new NavSidebarGroup();
    mail->addChild(entryRow(HomeEntries::unread(), unread, false, true, nullptr));
    QWidget *expandButton = nullptr;
    if (anySignedIn) {
        auto *button = new IconButton(expanded ? QStringLiteral("expand_less") : QStringLiteral("expand_more"),
                                      zh ? QStringLiteral("展开或收起邮箱列表") : QStringLiteral("Show or hide the mailbox list"),
                                      ColorRole::onSurfaceVariant, 18);
        button->setObjectName(QStringLiteral("sidebarInboxToggle"));
        button->setFixedSize(24, 24);
        // The button keeps the state it was built with. Its tap changes the stored setting, which
        // is part of the key, so the sidebar is rebuilt with a button for the opposite state.
        // Opening also expands all instances, while closing leaves their expansion as it is.
        connect(button, &IconButton::clicked, this, [self, expanded] {
            ProviderScope *scope = ProviderScope::of(self);
            if (!scope)
                return;
            if (expanded) {
                startDetached(scope->read(sidebarMailboxesExpandedProvider.notifier)->set(false));
                return;
            }
            startDetached(scope->read(sidebarMailboxesExpandedProvider.notifier)->set(true));
            startDetached(scope->read(sidebarInstanceExpansionProvider.notifier)->expandAll());
        });
        expandButton = button;
    }
    auto *inbox = entryRow(HomeEntries::inbox(), unread, false, false, expandButton);
    if (instanceNodeOf(location) || pinnedMailboxOf(location)) {
        // The inbox row is also selected on one instance's or mailbox's list and details.
        NavSidebarItem::Options o;
        o.icon = HomeEntries::inbox().icon;
        o.selectedIcon = HomeEntries::inbox().selectedIcon;
        o.label = homeEntryLabel(HomeEntries::inbox(), l10n);
        // Set by hand, because the entry's own test covers only its own locations. The condition
        // is the same one that gives the eighth digit of the key, so entering or leaving such a
        // list rebuilds this row.
        o.selected = true;
        o.count = unread;
        o.trailing = expandButton;
        const HomeEntry entry = HomeEntries::inbox();
        o.onTap = [openEntry, entry] { openEntry(entry); };
        retireWidget(inbox);
        inbox = new NavSidebarItem(o);
        inbox->setObjectName(QStringLiteral("sidebar-inbox"));
    }
    mail->addChild(inbox);
    if (expanded && anySignedIn) {
        _tree = new SidebarMailboxTree(_nav, false);
        // A new tree needs the location at once; later ones reach it through the branch for an
        // unchanged key.
        _tree->setLocation(location);
        mail->addChild(_tree);
    }
    mail->addChild(entryRow(HomeEntries::sent(), 0, false, false, nullptr));
    // The one row that asks for its count to be shown at zero.
    mail->addChild(entryRow(HomeEntries::outbox(), outbox, true, false, nullptr));
    mail->addChild(entryRow(HomeEntries::drafts(), drafts, false, false, nullptr));

    NavSidebarItem::Options settings;
    settings.icon = QStringLiteral("settings_outlined");
    settings.selectedIcon = QStringLiteral("settings");
    settings.label = zh ? QStringLiteral("设置") : QStringLiteral("Settings");
    // Must match the test behind the key's last selection digit, or the row could keep an outdated
    // highlight.
    settings.selected = location.startsWith(QLatin1String("/settings"));
    settings.onTap = [self] {
        if (!self)
            return;
        const ScreenNavigation nav = self->_nav;
        self->setActiveProfile(std::nullopt);
        nav.goTo(Routes::settings);
    };
    auto *settingsRow = new NavSidebarItem(settings);
    settingsRow->setObjectName(QStringLiteral("sidebar-settings"));
    settingsRow->setToolTip(withShortcutHint(settings.label, MailIntent::openSettings));

    _sidebar = new NavSidebar(new PaneHeaderBand(header), {top, _compose, mail}, settingsRow, _sidebarHolder);
    _sidebarLayout->addWidget(_sidebar);
    // Done last, when the new sidebar is complete and in its layout. If the row or button is gone,
    // for example the mailbox toggle after the last profile signs out, no widget is given the
    // focus.
    if (focused) {
        if (QWidget *again = sidebarWidgetAt(_sidebar, *focused))
            again->setFocus(Qt::OtherFocusReason);
    }
}
