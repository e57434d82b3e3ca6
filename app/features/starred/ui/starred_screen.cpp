/*
 * Shows the starred mails of all instances or of one chosen instance, with a reading pane beside
 * the list when there is room. Route changes, chip clicks, resizes, language changes and watched
 * providers all end in refresh, which rebuilds the layout only if needed and then binds the list
 * to a new query. Nothing is built before the first show, because the watcher is created there;
 * state set earlier is stored and picked up then. Opening a mail goes through the router, and the
 * selection comes back through setRouteState.
 */
#include "features/starred/ui/starred_screen.h"

#include "features/suggest/suggest_dock.h"

#include "core/theme/instance_colors.h"
#include "core/ui/list_page_helpers.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/text_styles.h"
#include "features/mail_detail/ui/mail_detail_screen.h"
#include "features/mail_list/ui/list_page_layout.h"
#include "features/mail_list/ui/mail_list_view.h"
#include "features/mail_list/ui/mail_panes.h"
#include "features/shell/routes.h"
#include "features/sync/ui/sync_status_panel.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"
#include "platform/ui/provider_watcher.h"
#include "providers/profile_providers.h"
#include "providers/settings_providers.h"
#include "platform/async/task.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
QIcon dotIcon(const QColor &color)
{
    QPixmap pm(10, 10);
    // A new pixmap has undefined content, so without this fill the corners around the dot could
    // show stray pixels.
    pm.fill(Qt::transparent);
    QPainter painter(&pm);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(0, 0, 10, 10);
    return QIcon(pm);
}
} // namespace

StarredScreen::StarredScreen(std::optional<MailRef> paneMail, QWidget *parent) : QWidget(parent), _paneMail(std::move(paneMail))
{
    setObjectName(QStringLiteral("starredScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void StarredScreen::setRouteState(const RouteState &state)
{
    // Whether a location selects a mail depends on the layout, so the current pane state is passed
    // along.
    setPaneMail(starredSelectedOf(state.location, pageHasPanes(this)));
}

void StarredScreen::setPaneMail(std::optional<MailRef> paneMail)
{
    _paneMail = std::move(paneMail);
    // Before the first show there is no watcher. The value is just kept, and the refresh in
    // showEvent uses it.
    if (_watcher)
        refresh();
}

// No value means all instances. refresh drops an id that is not among the active profiles.
void StarredScreen::choose(std::optional<QString> profileId)
{
    _chosen = std::move(profileId);
    if (_watcher)
        refresh();
}

QStringList StarredScreen::chipLabels() const
{
    // isHidden tells whether the row was hidden on purpose, so the labels can be read even while
    // the page is not on screen. The check also matters because _chipKeys keeps old entries while
    // the row is hidden.
    return _chips && !_chips->isHidden() ? _chipKeys : QStringList();
}

void StarredScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Created once. If no scope is found yet, the next show tries again.
    if (!_watcher && ProviderScope::of(this)) {
        _watcher = new ProviderWatcher(this, [this] { refresh(); });
        refresh();
    }
}

void StarredScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The page is built in one language: a new one builds it again.
    if (event->type() == QEvent::LanguageChange && _built) {
        // Clearing the flag makes refresh build again even though the pane layout is the same.
        _built = false;
        refresh();
    }
}

void StarredScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Most size changes keep the layout; only crossing the limit between narrow and panes needs a
    // refresh.
    if (_built && pageHasPanes(this) != _panesLayout)
        refresh();
}

void StarredScreen::buildLayout(bool panes)
{
    // The list, chip and pane pointers refer to widgets of the old content, so each is replaced or
    // cleared in this same pass. Nothing may use them in between.
    retirePageContent(_content);
    _panesLayout = panes;
    _selectionPane = nullptr;
    const bool zh = localizationsOf(this).isChinese();
    auto *title = new QLabel(zh ? QStringLiteral("星标") : QStringLiteral("Starred"));
    title->setObjectName(QStringLiteral("starredTitle"));
    applyTextStyle(title, TextStyle::titleMedium, QFont::DemiBold);

    _chips = new QWidget();
    _chips->setObjectName(QStringLiteral("starredInstanceTabs"));
    _chips->setFixedHeight(44);
    _chipRow = new QHBoxLayout(_chips);
    _chipRow->setContentsMargins(12, 4, 12, 4);
    _chipRow->setSpacing(8);

    _list = new MailListView();
    auto *column = new QWidget();
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    // The pane layout's header carries no sync button; the narrow bar does.
    addListPageHeader(columnLayout, panes, title, panes ? QList<QWidget *>{} : QList<QWidget *>{new SyncStatusButton()},
                      QStringLiteral("starredAppBar"));
    columnLayout->addWidget(_chips);
    columnLayout->addWidget(_list, 1);

    if (panes) {
        // The close callback is kept by the panes, so it holds a QPointer and checks it before
        // touching the page.
        QPointer<StarredScreen> self(this);
        _panes = makeListPanes(column, _watcher);
        _panes->setOnClose([self] {
            if (self && self->_watcher)
                closeSuggestDock(self->_watcher->scope());
            // The plain starred route names no mail, so going there clears the selection.
            if (AppRouter *router = self ? RouterView::routerOf(self) : nullptr)
                router->go(Routes::starred);
        });
        _content = _panes;
    } else {
        _panes = nullptr;
        _content = column;
    }
    layout()->addWidget(_content);
    _built = true;
}

// Throws away the old chips and makes new ones for the current profiles, selection and theme
// colours. It needs _chipRow, so buildLayout must have run.
void StarredScreen::rebuildChips(const QList<Profile> &profiles, bool zh)
{
    QLayoutItem *item;
    // takeAt only removes the item from the layout, so widget and item are deleted separately. The
    // stretch at the end has no widget, and deleting null does nothing.
    while ((item = _chipRow->takeAt(0))) {
        delete item->widget();
        delete item;
    }
    _chipKeys.clear();
    // An empty id marks the "All" chip; it has no dot and is checked when nothing is chosen.
    auto addChip = [&](const QString &label, std::optional<QColor> dot, bool selected, std::optional<QString> id) {
        auto *chip = new QPushButton(label, _chips);
        chip->setObjectName(QStringLiteral("starredChip"));
        chip->setCheckable(true);
        chip->setChecked(selected);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setAccessibleName(label);
        if (dot)
            chip->setIcon(dotIcon(*dot));
        const ThemeData &theme = KitTheme::theme();
        chip->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 14px; padding: 4px 12px; background: %2; color: %3; }")
                                .arg(cssColor(theme.color(ColorRole::outlineVariant)),
                                     selected ? cssColor(theme.color(ColorRole::secondaryContainer)) : QStringLiteral("transparent"),
                                     cssColor(theme.color(selected ? ColorRole::onSecondaryContainer : ColorRole::onSurface))));
        QPointer<StarredScreen> self(this);
        // choose leads to refresh, which deletes all chips, including the one just clicked. The
        // queued call lets the button finish its click first, and self is checked again because
        // the page may be gone by then.
        connect(chip, &QPushButton::clicked, this, [self, id] {
            if (self)
                QMetaObject::invokeMethod(self, [self, id] { if (self) self->choose(id); }, Qt::QueuedConnection);
        });
        _chipRow->addWidget(chip);
        _chipKeys << label;
    };
    addChip(zh ? QStringLiteral("全部") : QStringLiteral("All"), std::nullopt, !_chosen, std::nullopt);
    for (const Profile &profile : profiles)
        addChip(profile.displayName(), InstanceColors::at(profile.colorIndex), _chosen == profile.id, profile.id);
    // The stretch takes the spare width and keeps the chips together at the start of the row.
    _chipRow->addStretch(1);
}

void StarredScreen::refresh()
{
    if (!_watcher)
        return;
    const bool zh = localizationsOf(this).isChinese();
    const QList<Profile> profiles = _watcher->watch(activeProfilesProvider);
    // This comes before the query is built, so the list is not narrowed to an instance that is no
    // longer active.
    if (_chosen && std::none_of(profiles.begin(), profiles.end(), [&](const Profile &p) { return p.id == *_chosen; }))
        _chosen.reset(); // the chosen instance signed out or went away
    const bool panes = pageHasPanes(this);
    if (!_built || panes != _panesLayout)
        buildLayout(panes);

    // With nothing chosen, boxes stays empty and the query is not narrowed. Account 0 takes in all
    // mailboxes of the chosen instance.
    MailListQuery query;
    query.folder = MailFolder::starred;
    if (_chosen)
        query.boxes = {MailboxFilter{*_chosen, 0}};
    _query = query;

    // With fewer than two instances there is nothing to choose between, so the chips are hidden
    // and not rebuilt.
    const bool tabs = profiles.size() >= 2;
    _chips->setVisible(tabs);
    if (tabs)
        rebuildChips(profiles, zh);

    QPointer<StarredScreen> self(this);
    MailListBinding binding;
    binding.query = query;
    // Rows name their instance only where they can differ: with two instances and "All" chosen
    // they do, with one chosen or just one signed in they do not.
    binding.showInstance = !_chosen && tabs;
    binding.emptyText = QStringLiteral("还没有标星的邮件");
    // The opening is prepared before the route changes. The row arrives by reference, so its ids
    // are used within this call and not kept.
    binding.onOpen = [self](const MailRow &row) {
        AppRouter *router = self ? RouterView::routerOf(self) : nullptr;
        if (!router)
            return;
        if (self->_watcher)
            MailDetailScreen::prepareOpening(self, self->_watcher->scope(), row);
        router->go(paneSelectionOf(row.emailId, row.profileId, Routes::starred));
    };
    binding.onPress = [self](const MailRow &row) {
        if (self && self->_watcher)
            MailDetailScreen::prepareOpening(self, self->_watcher->scope(), row);
    };
    binding.selectable = true;
    binding.selected = _paneMail;
    _list->bind(binding);
    // The narrow layout has no panes; there the list binding alone carries the selection.
    if (_panes) {
        _panes->setSelected(_paneMail);
        updateSelectionPane(_panes, _selectionPane, *_watcher, query, std::nullopt, _list);
    }
}

QWidget *buildStarredPage(const RouteState &state, RouterView *view)
{
    // Without a view the layout cannot be asked for, so the location is read as if panes were
    // shown.
    return new StarredScreen(starredSelectedOf(state.location, view ? view->router()->panes() : true));
}
