/*
 * Draws the settings page in one of two layouts and keeps it in step with a small state object.
 * Taps, back gestures and the callbacks handed to section bodies change _state and then call
 * refresh(), which picks the layout, settles the current entry and updates titles, list and
 * bodies. The wide layout keeps bodies in slots inside nested stacks; the narrow one swaps a
 * single page under a bar. The layout is built by the first refresh(), which the show event runs
 * if nothing has before.
 */
#include "features/settings/ui/settings_screen.h"

#include "core/push/push_service.h"
#include "core/theme/ui/window_breakpoints.h"
#include "core/ui/app_bar.h"
#include "extension/ui/kit/back_gestures.h"
#include "core/ui/error_card.h"
#include "core/ui/list_page_helpers.h"
#include "core/ui/page_column.h"
#include "extension/app_extension_registry.h"
#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/text_styles.h"
#include "extension/ui/settings_empty_state.h"
#include "extension/ui/settings_group.h"
#include "extension/ui/settings_page.h"
#include "features/mail_list/ui/mail_panes.h"
#include "core/version/app_brand.h"
#include "features/settings/ui/push/push_section.h"
#include "features/settings/ui/sections/instances_section.h"
#include "features/settings/ui/settings_bodies.h"
#include "features/shell/ui/nav_sidebar.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"
#include "platform/ui/provider_watcher.h"
#include "providers/core_providers.h"
#include "providers/notification_providers.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
QLabel *paneTitle(const QString &text)
{
    auto *title = new QLabel(text);
    applyTextStyle(title, TextStyle::titleMedium, QFont::DemiBold);
    return title;
}

// A row of the narrow category list: a sidebar item that is never marked selected.
QWidget *categoryTile(const SettingsEntry &entry, bool zh, std::function<void()> onTap)
{
    NavSidebarItem::Options options;
    options.icon = entry.icon();
    options.selectedIcon = entry.icon();
    options.label = entry.label(zh);
    options.height = 48;
    options.onTap = std::move(onTap);
    auto *tile = new NavSidebarItem(options);
    tile->setObjectName(QStringLiteral("settings-tile-") + entry.key());
    return tile;
}
} // namespace

SettingsScreen::SettingsScreen(ScreenNavigation navigation, QWidget *parent) : QWidget(parent), _nav(std::move(navigation))
{
    setObjectName(QStringLiteral("settingsScreen"));
    setAutoFillBackground(true);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    for (const QKeySequence &keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::ALT | Qt::Key_Left),
                                     QKeySequence(Qt::Key_Back)}) {
        auto *shortcut = new QShortcut(keys, this);
        // The keys work only while the focus is on this screen or one of its children, so other
        // screens keep their own Esc.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        // Disabled until refresh() finds something to close; an enabled shortcut would swallow the
        // key for nothing.
        shortcut->setEnabled(false);
        connect(shortcut, &QShortcut::activated, this, [this] { stepBack(); });
        _backKeys.append(shortcut);
    }
    // The mouse's back button (anywhere over the page, whatever lies under the pointer)
    // closes a sub-page like the keys do; with none open the page is left to the router.
    BackGestures::install(this, [this] {
        // The same test that enables the shortcuts in refresh(); change both together, or keys and
        // mouse will disagree about what can be closed.
        if (!(_wide ? _state.pushOpen : _state.detailOpen)) {
            if (!_nav.canGoBack())
                return false;
            _nav.back();
            return true;
        }
        stepBack();
        return true;
    });
}

void SettingsScreen::setExtensionRegistry(const AppExtensionRegistry *registry)
{
    _registry = registry;
    // Before the first build there is nothing to update, and the coming refresh() reads the
    // registry through entries() anyway.
    if (_built)
        refresh();
}

QList<SettingsEntry> SettingsScreen::entries() const
{
    const AppExtensionRegistry &registry = _registry ? *_registry : AppExtensionRegistry::instance();
    return settingsEntries(registry.settingsSections());
}

QWidget *SettingsScreen::bodyOf(const QString &key) const
{
    // Listed entries get a slot before they have a body, so the visited test tells an empty slot
    // from a filled one. The wide result is the slot around the body, not the body itself.
    if (_wide)
        return _slots.value(key) && _state.visited.contains(key) ? _slots.value(key).data() : nullptr;
    // Null while the list or the push page shows, because showNarrow() clears _narrowBody for
    // both.
    return key == _currentKey ? _narrowBody.data() : nullptr;
}

QString SettingsScreen::titleText() const
{
    // Only the standing layout's label is read, since the other pointer may belong to a retired
    // root. Before the first build _wide is false and _bar null, which gives an empty text.
    if (_wide)
        return _title ? _title->text() : QString();
    return _bar ? _bar->titleLabel()->text() : QString();
}

void SettingsScreen::select(const QString &key)
{
    // An unknown key leaves the state as it was; the refresh below still runs.
    for (const SettingsEntry &entry : entries())
        if (entry.key() == key) {
            _state.select(entry);
            break;
        }
    refresh();
}

void SettingsScreen::back()
{
    _state.back();
    refresh();
}

void SettingsScreen::openAddInstance()
{
    _state.openAddInstance();
    refresh();
}

void SettingsScreen::addDone()
{
    _state.addDone();
    refresh();
}

void SettingsScreen::openPush()
{
    _state.openPush();
    refresh();
}

void SettingsScreen::closeSubPage()
{
    _state.closeSubPage();
    refresh();
}

void SettingsScreen::stepBack()
{
    // Narrow goes back one level through the state object, wide can only close the push page, and
    // with neither open the call does nothing.
    if (!_wide && _state.detailOpen)
        back();
    else if (_wide && _state.pushOpen)
        closeSubPage();
}

void SettingsScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The watcher comes before refresh(), because a push page built there reads its services
    // through it. Without a scope the screen still draws, and the next show tries again.
    if (!_watcher && ProviderScope::of(this))
        _watcher = new ProviderWatcher(this, [this] { refresh(); });
    refresh();
}

void SettingsScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Plain resizing is left to the layouts; only crossing the pane breakpoint needs the other
    // tree. The _built test keeps an early resize from building before the first show.
    if (_built && WindowBreakpoints::panesOf(this) != _wide)
        refresh();
}

void SettingsScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The list, the titles and the bodies' frames follow a new language at once; the section
    // bodies rebuild themselves from the language they watch.
    if (event->type() == QEvent::LanguageChange && _built) {
        // refresh() sets the other titles but not this one, which is otherwise written only in
        // buildWide(). It is null in the narrow layout.
        if (_listTitle)
            _listTitle->setText(localizationsOf(this).isChinese() ? QStringLiteral("设置") : QStringLiteral("Settings"));
        refresh();
    }
}

void SettingsScreen::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::BackButton) {
        stepBack();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

// Brings the widgets in line with _state, in a fixed order: layout first, then the current entry,
// then the contents that depend on both. The public methods that change the state end here, so it
// must stay cheap to repeat and must not rebuild a body that is still wanted.
void SettingsScreen::refresh()
{
    const bool wide = WindowBreakpoints::panesOf(this);
    if (!_built || wide != _wide) {
        // Switching layouts drops the whole old tree with its bodies, so text typed into a body
        // does not carry over unless the body stores it elsewhere. _state does survive, which
        // keeps the same entry open.
        if (_root)
            retireWidget(_root);
        _root = nullptr;
        // Cleared so that a language change in the narrow layout does not write to the retired
        // label.
        _listTitle = nullptr;
        _slots.clear();
        // Without this, going narrow, wide and narrow again on one entry would match the old
        // string in showNarrow() and leave the new holder empty.
        _narrowShown.clear();
        _wide = wide;
        _wide ? buildWide() : buildNarrow();
        layout()->addWidget(_root);
        _built = true;
    }
    const bool zh = localizationsOf(this).isChinese();
    const QList<SettingsEntry> list = entries();
    // A negative index means that no entry is current. The key is then empty, the wide title
    // blank, and the narrow layout falls back to the list.
    const int current = _state.settle(list);
    _currentKey = current >= 0 ? list[current].key() : QString();
    for (QShortcut *shortcut : _backKeys)
        shortcut->setEnabled(_wide ? _state.pushOpen : _state.detailOpen);
    // _currentKey must be set by now: the list marks its selected item by it, and syncWideBodies()
    // picks the slot to show by it.
    if (_wide) {
        fillWideList(list, zh);
        syncWideBodies(list);
        const QString pushTitle = zh ? QStringLiteral("后台推送") : QStringLiteral("Background push");
        _title->setText(_state.pushOpen ? pushTitle
                                        : (current >= 0 ? settingsTitleOf(list[current], _state.addingInstance, zh) : QString()));
        _subBack->setVisible(_state.pushOpen);
        // The push page is made once per opening and retired on closing, so other refreshes leave
        // it alone and the next opening reads the services afresh.
        if (_state.pushOpen && !_subPage) {
            _subPage = buildPushPage([this] { closeSubPage(); });
            _layers->addWidget(_subPage);
        } else if (!_state.pushOpen && _subPage) {
            retireWidget(_subPage);
            _subPage = nullptr;
        }
        _layers->setCurrentIndex(_state.pushOpen ? 1 : 0);
        // Choosing by widget has the last word, so the result does not hang on the index the
        // sub-page got in the stack.
        if (_subPage && _state.pushOpen)
            _layers->setCurrentWidget(_subPage);
        else
            _layers->setCurrentWidget(_bodies);
    } else {
        showNarrow(list, current, zh);
    }
    // Kept bodies are not rebuilt when the add-instance page opens or closes, so the flag is
    // pushed into them. It runs last to reach a body created during this same refresh as well.
    for (InstancesSection *instances : findChildren<InstancesSection *>())
        instances->setAdding(_state.addingInstance);
}

void SettingsScreen::buildWide()
{
    _root = new QWidget(this);
    auto *row = new QHBoxLayout(_root);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    const bool zh = localizationsOf(this).isChinese();

    auto *left = new QWidget(_root);
    left->setObjectName(QStringLiteral("settings-list"));
    left->setFixedWidth(200);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(0);
    _listTitle = paneTitle(zh ? QStringLiteral("设置") : QStringLiteral("Settings"));
    leftLayout->addWidget(new PaneHeader(_listTitle));
    auto *scroll = new QScrollArea(left);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the list host follow the viewport's size, so rows use the full width and the trailing
    // stretch can take up spare height.
    scroll->setWidgetResizable(true);
    auto *listHost = new QWidget();
    _listLayout = new QVBoxLayout(listHost);
    _listLayout->setContentsMargins(8, 8, 8, 16);
    _listLayout->setSpacing(0);
    scroll->setWidget(listHost);
    leftLayout->addWidget(scroll, 1);
    row->addWidget(left);

    auto *divider = new QWidget(_root);
    divider->setFixedWidth(1);
    divider->setAutoFillBackground(true);
    KitTheme::bindColor(divider, ColorRole::outlineVariant, QPalette::Window, 0.5);
    row->addWidget(divider);

    auto *right = new QWidget(_root);
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(0);
    auto *titleRow = new QWidget();
    auto *titleLayout = new QHBoxLayout(titleRow);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->setSpacing(6);
    // Made once and then only shown or hidden by refresh(), depending on whether the push page is
    // open.
    auto *backButton = new IconButton(QStringLiteral("arrow_back"), zh ? QStringLiteral("返回") : QStringLiteral("Back"),
                                      ColorRole::onSurfaceVariant, 20);
    backButton->setObjectName(QStringLiteral("settings-subpage-back"));
    backButton->setMinimumSize(28, 28);
    connect(backButton, &IconButton::clicked, this, [this] { closeSubPage(); });
    _subBack = backButton;
    titleLayout->addWidget(backButton);
    _title = paneTitle(QString());
    _title->setObjectName(QStringLiteral("settings-title"));
    titleLayout->addWidget(_title, 1);
    rightLayout->addWidget(new PaneHeader(titleRow));
    _layers = new QStackedWidget(right);
    // The bodies' stack is itself the first page of _layers. The push page can therefore cover it
    // without changing which slot is current underneath.
    _bodies = new QStackedWidget(_layers);
    _bodies->setObjectName(QStringLiteral("settings-bodies"));
    _layers->addWidget(_bodies);
    rightLayout->addWidget(_layers, 1);
    row->addWidget(right, 1);
}

void SettingsScreen::fillWideList(const QList<SettingsEntry> &list, bool zh)
{
    // The rows are made again on each wide refresh, so selection, language and extension entries
    // need no separate update; a row must not hold state of its own.
    clearLayoutItems(_listLayout);
    for (const auto &[band, members] : bandedSettingsEntries(list)) {
        auto *caption = new QLabel(settingsBandLabel(band, zh));
        // The name is taken from the non-Chinese label whatever the language, so it stays stable:
        // a label "Two Words" would give settings-band-two-words.
        caption->setObjectName(QStringLiteral("settings-band-") + settingsBandLabel(band, false).toLower().replace(QLatin1Char(' '), QLatin1Char('-')));
        caption->setContentsMargins(12, 12, 12, 4);
        applyTextStyle(caption, TextStyle::labelSmall, QFont::DemiBold);
        KitTheme::bindColor(caption, ColorRole::onSurfaceVariant);
        _listLayout->addWidget(caption);
        for (const SettingsEntry &entry : members) {
            NavSidebarItem::Options options;
            options.icon = entry.icon();
            options.selectedIcon = entry.selectedIcon();
            options.label = entry.label(zh);
            options.selected = entry.key() == _currentKey;
            options.height = 40;
            // The key is captured by value because the entry belongs to a temporary list that is
            // gone by the time of the tap.
            options.onTap = [this, key = entry.key()] { select(key); };
            auto *item = new NavSidebarItem(options);
            item->setObjectName(QStringLiteral("settings-entry-") + entry.key());
            _listLayout->addWidget(item);
        }
    }
    // Takes the spare height, so the rows stay packed at the top.
    _listLayout->addStretch(1);
}

void SettingsScreen::syncWideBodies(const QList<SettingsEntry> &list)
{
    QSet<QString> listed;
    for (const SettingsEntry &entry : list) {
        const QString key = entry.key();
        listed.insert(key);
        // operator[] adds a null pointer for a new key, and a slot destroyed elsewhere reads as
        // null too, so both cases fall into the creation below. The reference is good only while
        // nothing else is inserted into _slots.
        QPointer<QWidget> &slot = _slots[key];
        if (!slot) {
            slot = new QWidget();
            slot->setObjectName(QStringLiteral("settings-slot-") + key);
            auto *slotLayout = new QVBoxLayout(slot);
            slotLayout->setContentsMargins(0, 0, 0, 0);
            _bodies->addWidget(slot);
        }
        // A body is built when its entry is first current, then kept.
        if (_state.visited.contains(key) && slot->layout()->isEmpty())
            slot->layout()->addWidget(buildBody(entry));
    }
    // Slots of entries that left the list, such as a removed extension section, go away with their
    // bodies. erase() already returns the next position, so only the other branch advances.
    for (auto it = _slots.begin(); it != _slots.end();) {
        if (!listed.contains(it.key())) {
            if (it.value())
                retireWidget(it.value());
            it = _slots.erase(it);
        } else {
            ++it;
        }
    }
    // With no current entry the key is empty and the lookup gives null, so the stack keeps the
    // page it has.
    if (QWidget *shown = _slots.value(_currentKey))
        _bodies->setCurrentWidget(shown);
}

void SettingsScreen::buildNarrow()
{
    // The bar and the holder stay for the life of this layout; showNarrow() swaps only the page
    // inside the holder.
    _root = new QWidget(this);
    auto *column = new QVBoxLayout(_root);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _bar = new AppBar(QString(), _root);
    connect(_bar, &AppBar::backPressed, this, [this] { back(); });
    column->addWidget(_bar);
    auto *holder = new QWidget(_root);
    _narrowLayout = new QVBoxLayout(holder);
    _narrowLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(holder, 1);
}

void SettingsScreen::showNarrow(const QList<SettingsEntry> &list, int current, bool zh)
{
    // This string decides whether the page is replaced. For an entry with key K, opening push
    // turns K into push:K and so builds a new page, and closing it builds K's body again. The
    // add-instance state is not part of it: that changes the title and the flag set at the end of
    // refresh(), while the body stays.
    QString shown = QStringLiteral("list");
    if (_state.detailOpen && current >= 0)
        shown = (_state.pushOpen ? QStringLiteral("push:") : QString()) + list[current].key();
    _bar->setBackVisible(_state.detailOpen);
    if (!_state.detailOpen || current < 0)
        _bar->setTitle(zh ? QStringLiteral("设置") : QStringLiteral("Settings"));
    else if (_state.pushOpen)
        _bar->setTitle(zh ? QStringLiteral("后台推送") : QStringLiteral("Background push"));
    else
        _bar->setTitle(settingsTitleOf(list[current], _state.addingInstance, zh));
    // The list is rebuilt every time (extension sections may come and go); a body only when
    // what the page shows changes, so it keeps its state while it stays.
    if (shown == _narrowShown && shown != QStringLiteral("list"))
        return;
    if (_narrowPage)
        retireWidget(_narrowPage);
    // Recorded before building, so the string already matches the page being made.
    _narrowShown = shown;
    // Only the body branch sets it again, which is how bodyOf() tells a body from the list or the
    // push page.
    _narrowBody = nullptr;
    if (shown == QStringLiteral("list")) {
        QList<QWidget *> groups;
        for (const auto &[band, members] : bandedSettingsEntries(list)) {
            QList<QWidget *> tiles;
            for (const SettingsEntry &entry : members)
                tiles.append(categoryTile(entry, zh, [this, key = entry.key()] { select(key); }));
            groups.append(new SettingsGroup(SettingsGroupHeader{settingsBandLabel(band, zh), {}, {}, nullptr}, tiles));
        }
        _narrowPage = new SettingsPage(groups, QMargins(0, 8, 0, 32), 760);
        _narrowPage->setObjectName(QStringLiteral("settings-category-list"));
    } else if (_state.pushOpen) {
        // Closing goes through back() here and through closeSubPage() in the wide layout, matching
        // what stepBack() does in each.
        _narrowPage = buildPushPage([this] { back(); });
    } else {
        // current is a valid index here: a negative one would have made shown the list.
        _narrowPage = buildBody(list[current]);
        _narrowBody = _narrowPage;
    }
    _narrowLayout->addWidget(_narrowPage);
}

QWidget *SettingsScreen::buildBody(const SettingsEntry &entry)
{
    if (entry.section()) {
        // Copied, and captured by value below, so the builder does not depend on the entry, which
        // belongs to the caller's list.
        const SettingsSection section = *entry.section();
        return buildViewGuarded(QStringLiteral("settings section ") + section.id, [this, section]() -> QWidget * {
            // A missing builder or a null result becomes an empty widget, so the layout still gets
            // something to hold.
            QWidget *body = section.builder ? section.builder(this) : nullptr;
            return body ? body : new QWidget();
        });
    }
    // An entry without a section must carry a category; it is dereferenced unchecked.
    const SettingsCategory category = *entry.category();
    // Bodies may copy these callbacks and call them late. Once the screen is destroyed the pointer
    // reads null and the call does nothing.
    QPointer<SettingsScreen> self(this);
    SettingsFrameCallbacks frame;
    frame.openAddInstance = [self] {
        if (self)
            self->openAddInstance();
    };
    frame.back = [self] {
        if (self)
            self->back();
    };
    frame.addDone = [self] {
        if (self)
            self->addDone();
    };
    frame.openPush = [self] {
        if (self)
            self->openPush();
    };
    // The lambda refers to locals of this function, so it may run only during this call; storing
    // it for later would need captures by value.
    return buildViewGuarded(QStringLiteral("settings ") + settingsCategoryName(category), [&]() -> QWidget * {
        QWidget *body = buildSettingsBody(category, frame, _nav);
        body->setObjectName(QStringLiteral("settings-body-") + settingsCategoryName(category));
        return body;
    });
}

QWidget *SettingsScreen::buildPushPage(std::function<void()> onClose)
{
    const bool zh = localizationsOf(this).isChinese();
    const AppExtensionRegistry &registry = _registry ? *_registry : AppExtensionRegistry::instance();
    PushSectionDeps deps;
    // Without a watcher the service pointers in deps stay empty, which is what the fallback tests
    // for before it builds a PushSection.
    if (_watcher) {
        ProviderScope &scope = _watcher->scope();
        deps.push = scope.read(pushServiceProvider);
        deps.prefs = scope.read(prefsStoreProvider);
        deps.tokens = scope.read(tokenStoreProvider);
        deps.notifications = scope.read(notificationServiceProvider);
        deps.clock = scope.read(syncClockProvider);
    }
    deps.appName = AppBrand::windowName(registry);
    // The application's own relay page; an extension's push page may keep it as its fallback.
    ViewBuilder fallback = [deps, zh, onClose](QWidget *parent) -> QWidget * {
        // Outside an application scope (a screen shown on its own) there is no push service.
        if (!deps.push || !deps.prefs || !deps.tokens)
            return new SettingsEmptyState(zh ? QStringLiteral("后台推送在这里不可用。") : QStringLiteral("Background push is not available here."),
                                          QStringLiteral("cloud_off"), QMargins(16, 16, 16, 16), parent);
        return new PushSection(deps, onClose, zh, parent);
    };
    // The facade lives as long as the page that may keep it.
    auto *page = new QWidget();
    page->setObjectName(QStringLiteral("settings-push-page"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    // The registry gets a raw pointer to the facade, so something must own it beyond this
    // function; the connection at the end does.
    auto facade = std::make_shared<PushFacadeImpl>(deps.push);
    const ViewBuilder builder = registry.pushSettings(facade.get(), fallback);
    layout->addWidget(buildViewGuarded(QStringLiteral("settings push"), [&]() -> QWidget * {
        // Either a missing builder or a null view leads to the fallback, so an extension can
        // decline the page at both steps.
        QWidget *view = builder ? builder(page) : nullptr;
        return view ? view : fallback(page);
    }));
    // The empty lambda exists for its capture: the connection holds a reference to the facade and
    // is dropped with the page. Without it the facade could be freed on return while the view
    // still points to it.
    connect(page, &QObject::destroyed, [facade] {});
    return page;
}
