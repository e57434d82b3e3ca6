/*
 * Shows the page of one mail location and keeps it in step with the providers. A new location, a
 * change in a watched provider, a language change and a resize across the pane width all end in
 * refresh(), which works out the query, rebuilds the widgets if the pane arrangement changed,
 * fills the header and hands the list a new binding. The content is not built before the page is
 * first shown inside a ProviderScope, because that is when the watcher is made. While visible, the
 * page reports whether sent mail is wanted and publishes a compose preselection; hiding or
 * destroying it takes both back.
 */
#include "features/mail_list/ui/mail_list_screen.h"

#include "features/suggest/suggest_dock.h"

#include "core/theme/instance_colors.h"
#include "core/ui/list_page_helpers.h"
#include "extension/app_extension_registry.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "features/compose/compose_preselect.h"
#include "features/mail_detail/mail_detail_model.h"
#include "features/mail_detail/ui/mail_detail_screen.h"
#include "features/mail_list/ui/mail_list_model.h"
#include "features/mail_list/ui/mail_list_view.h"
#include "features/outbox/ui/send_queue_bar.h"
#include "features/mail_list/ui/list_page_layout.h"
#include "features/mail_list/ui/mail_panes.h"
#include "features/mail_list/ui/mail_selection_pane.h"
#include "features/mail_list/ui/mailbox_filter_panel.h"
#include "features/sync/ui/sync_status_panel.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"
#include "platform/async/task.h"
#include "platform/ui/provider_watcher.h"
#include "providers/mail_detail_providers.h"
#include "providers/mail_list_providers.h"
#include "providers/profile_providers.h"
#include "providers/settings_providers.h"
#include "providers/sync_controller.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace {
// Tells the sync controller whether sent mail is wanted. The app shell creates the controller
// (and with it the scheduler); a list shown without the shell starts no syncing.
void setIncludeSent(ProviderScope &scope, bool value)
{
    if (scope.contains(syncControllerProvider))
        scope.read(syncControllerProvider.notifier)->setIncludeSent(value);
}
} // namespace

// Makes just the empty layout. The content comes with the first refresh(), so until then
// listView() and panes() are null and titleText() is empty.
MailListScreen::MailListScreen(MailListArgs args, QWidget *parent) : QWidget(parent), _args(std::move(args))
{
    setObjectName(QStringLiteral("mailListScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

MailListScreen::~MailListScreen()
{
    // Without a watcher the page was never shown in a scope, so it has reported and published
    // nothing that would need taking back.
    if (!_watcher)
        return;
    // A destructor is noexcept by default, so an exception that left it would end the program.
    try {
        ProviderScope &scope = _watcher->scope();
        scope.read(composePreselectProvider.notifier)->clear(this);
        // hideEvent() resets _sentReported, so a page hidden before it is destroyed does not
        // withdraw its report a second time.
        if (_sentReported == MailFolder::send)
            setIncludeSent(scope, false);
    } catch (...) {
        // The scope ended first: nothing to tell.
    }
}

// The folder is tested before unreadOnly, so the unread title is left to the remaining folder: a
// starred list with unreadOnly set is still titled "Starred".
QString MailListScreen::titleOf(MailFolder folder, bool unreadOnly, bool zh)
{
    if (folder == MailFolder::send)
        return zh ? QStringLiteral("已发送") : QStringLiteral("Sent");
    if (folder == MailFolder::starred)
        return zh ? QStringLiteral("星标") : QStringLiteral("Starred");
    if (unreadOnly)
        return zh ? QStringLiteral("未读邮件") : QStringLiteral("Unread");
    return zh ? QStringLiteral("收件箱") : QStringLiteral("Inbox");
}

QString MailListScreen::emptyTextOf(MailFolder folder, bool unreadOnly, bool zh)
{
    if (folder == MailFolder::send)
        return QStringLiteral("还没有发出的邮件");
    if (unreadOnly)
        return QStringLiteral("没有未读邮件");
    return zh ? QStringLiteral("暂无邮件") : QStringLiteral("No mail");
}

// Names the list in routes and in the selection scope. A missing and an empty profile id both give
// "all". The account is not part of the name, so a pinned list shares it with the list of its
// whole profile.
QString MailListScreen::listNode() const
{
    return _args.profileId && !_args.profileId->isEmpty() ? *_args.profileId : QStringLiteral("all");
}

QString MailListScreen::titleText() const
{
    return _title ? _title->text() : QString();
}

// isHidden() reads the label's own flag, not whether it is on screen, so the answer holds while
// the page itself is hidden. Before the first build the label is null and the result is empty.
QString MailListScreen::pinnedLabel() const
{
    return _pinned && !_pinned->isHidden() ? plainTextOf(_pinned) : QString();
}

bool MailListScreen::showsPermissionHint() const
{
    return _hint && !_hint->isHidden();
}

void MailListScreen::setRouteState(const RouteState &state)
{
    setArgs(mailListArgsOf(state.location, pageHasPanes(this)));
}

// Before the first show the arguments are just stored; showEvent() then makes the watcher and
// refreshes with the latest ones.
void MailListScreen::setArgs(MailListArgs args)
{
    _args = std::move(args);
    if (_watcher)
        refresh();
}

void MailListScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!_watcher) {
        if (!ProviderScope::of(this))
            return; // shown outside an application scope: nothing to list
        // Made once and kept over later hides and shows. A change in a provider that refresh()
        // watched calls refresh() again.
        _watcher = new ProviderWatcher(this, [this] { refresh(); });
        refresh();
    }
    // Later shows skip the block above, and hideEvent() has withdrawn both reports, so they are
    // made again here. On the first show refresh() has already reported the folder, and
    // updateIncludeSent() returns at once.
    updateIncludeSent();
    publishPreselect();
}

void MailListScreen::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Leaving the screen: sent mail is no longer wanted, and the preselection is withdrawn.
    if (!_watcher)
        return;
    ProviderScope &scope = _watcher->scope();
    if (_sentReported == MailFolder::send)
        setIncludeSent(scope, false);
    // Makes the next show report afresh, and also disarms a report that updateIncludeSent() has
    // queued but not yet sent, since that one checks this value when it runs.
    _sentReported.reset();
    scope.read(composePreselectProvider.notifier)->clear(this);
}

void MailListScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The title and the empty text are built in one language.
    if (event->type() == QEvent::LanguageChange && _built) {
        refresh();
    }
}

void MailListScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Resizing within one arrangement is left to the layouts. A missing page is skipped because
    // its refresh() returns before buildLayout() and so would not bring _panesLayout up to date;
    // every further resize step would refresh again.
    if (_built && !_missing && pageHasPanes(this) != _panesLayout)
        refresh();
}

// Replaces the whole content and points the widget members at the new one. A pointer taken from
// listView(), panes() or filterButton() must therefore not be kept across a change of arrangement.
void MailListScreen::buildLayout(bool panes)
{
    retirePageContent(_content);
    _panesLayout = panes;
    // Cleared at once, so that updateSelectionPane() does not take a pane of the retired content
    // for a current one.
    _selectionPane = nullptr;
    const bool zh = localizationsOf(this).isChinese();

    // The header: title, then the pinned mailbox or the filter chip.
    auto *header = new QWidget();
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(0);
    _title = new QLabel(header);
    _title->setObjectName(QStringLiteral("mailListTitle"));
    _title->setTextFormat(Qt::PlainText);
    applyTextStyle(_title, TextStyle::titleMedium, QFont::DemiBold);
    headerLayout->addWidget(_title);
    auto *scopeRow = new QHBoxLayout();
    scopeRow->setContentsMargins(0, 0, 0, 0);
    // The label and the filter button share this row, and refresh() shows one of them: the label
    // for a pinned mailbox, the button otherwise.
    _pinned = plainLabel(QString(), header);
    _pinned->setObjectName(QStringLiteral("pinnedMailboxLabel"));
    applyTextStyle(_pinned, TextStyle::bodySmall);
    KitTheme::bindColor(_pinned, ColorRole::onSurfaceVariant);
    scopeRow->addWidget(_pinned);
    _filter = new MailboxFilterHeaderButton(0, header);
    scopeRow->addWidget(_filter);
    scopeRow->addStretch(1);
    auto *scopeBox = new QWidget(header);
    scopeBox->setMinimumHeight(panes ? 0 : 36);
    scopeBox->setLayout(scopeRow);
    headerLayout->addWidget(scopeBox);

    // Toolbar actions: the sync button, then the extensions' shell actions.
    _actions.clear();
    // The actions start without a parent and go to addListPageHeader() below. An extension's
    // builder may be empty or return null; it then adds no button.
    _actions << new SyncStatusButton();
    for (const ViewBuilder &build : AppExtensionRegistry::instance().shellActions())
        if (QWidget *action = build ? build(nullptr) : nullptr)
            _actions << action;

    // The permission hint.
    _hint = new QWidget();
    _hint->setObjectName(QStringLiteral("accountPermHint"));
    _hint->setAttribute(Qt::WA_StyledBackground);
    // The colour is baked into the style sheet text, so the sheet is set again for a new theme.
    // The id selector keeps the background off the label inside the hint.
    KitTheme::watch(_hint, [this](const ThemeData &theme) {
        _hint->setStyleSheet(QStringLiteral("QWidget#accountPermHint { background: %1; }")
                                 .arg(cssColor(theme.color(ColorRole::surfaceContainerHighest))));
    });
    auto *hintLayout = new QHBoxLayout(_hint);
    hintLayout->setContentsMargins(16, 8, 16, 8);
    hintLayout->setSpacing(8);
    hintLayout->addWidget(new IconView(QStringLiteral("info_outline"), 16, ColorRole::onSurfaceVariant, _hint));
    auto *hintText = plainLabel(zh ? QStringLiteral("该账号没有「account:query」权限，无法列出全部邮箱，仅显示主邮箱。")
                                   : QStringLiteral("This account can't list mailboxes (missing \"account:query\" permission); "
                                                    "showing the primary mailbox only."),
                                _hint);
    hintText->setWordWrap(true);
    applyTextStyle(hintText, TextStyle::bodySmall);
    hintLayout->addWidget(hintText, 1);
    // Stays hidden until refresh() finds that the capability was denied.
    _hint->hide();

    _list = new MailListView();
    auto *column = new QWidget();
    column->setObjectName(QStringLiteral("mailListColumn"));
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    PaneHeaderBand *band = addListPageHeader(columnLayout, panes, header, _actions, QStringLiteral("mailListAppBar"));
    if (!panes)
        band->setFixedHeight(72); // the title, then the pinned mailbox or the filter chip
    columnLayout->addWidget(_hint);
    columnLayout->addWidget(_list, 1);
    _list->setBottomBar(new SendQueueBar());

    if (panes) {
        // The close callback is stored in the panes, so it holds the page weakly.
        QPointer<MailListScreen> self(this);
        _panes = makeListPanes(column, _watcher);
        _panes->setOnClose([self] {
            if (self)
                self->clearSelection();
        });
        _content = _panes;
    } else {
        // panes() tells callers the arrangement by being null for a single list, so the pointer of
        // an earlier build must go.
        _panes = nullptr;
        _content = column;
    }
    layout()->addWidget(_content);
    _built = true;
}

// Derives the page from _args and the providers alone, so it can run at any time and repeatedly.
// Before the first show in a scope it does nothing.
void MailListScreen::refresh()
{
    if (!_watcher)
        return;
    const bool zh = localizationsOf(this).isChinese();
    const AsyncValue<QList<Profile>> profileList = _watcher->watch(profilesProvider);
    const QList<Profile> profiles = profileList.valueOr({});
    std::optional<Profile> profile;
    if (_args.profileId)
        for (const Profile &p : profiles)
            if (p.id == *_args.profileId)
                profile = p;
    // A location naming a profile that does not exist shows an empty page.
    _missing = _args.profileId && !profile && _watcher->scope().read(profilesProvider).hasValue();
    // The profiles must have been read before a location counts as missing; while they load, the
    // page is built and the list waits. The content is hidden, not discarded, and because the
    // profiles are watched above, a profile that turns up later brings it back.
    if (_missing) {
        if (_content)
            _content->hide();
        return;
    }
    const bool panes = pageHasPanes(this);
    if (!_built || panes != _panesLayout)
        buildLayout(panes);
    _content->show();

    // The list query.
    const MailboxSelection filter = _watcher->watch(mailboxFilterSelectionProvider);
    MailListQuery query;
    query.folder = _args.folder;
    query.unreadOnly = _args.unreadOnly;
    const bool pinned = _args.profileId && _args.accountId;
    // The boxes come from one of three places: a pinned list takes its own, the list of all
    // profiles takes the whole filter, and a profile's list takes the filter's boxes in that
    // profile. With (A, 1) and (B, 2) selected, the list of A asks for (A, 1).
    if (pinned) {
        query.boxes = {MailboxFilter{*_args.profileId, *_args.accountId}};
    } else if (!_args.profileId) {
        query.boxes = filter.selected();
    } else {
        for (const MailboxFilter &box : filter.selected())
            if (box.profileId == *_args.profileId)
                query.boxes << box;
        // If the filter holds no box of this profile, account 0 stands for all its mailboxes, as
        // the pinned label below words it. With just (B, 2) selected, the list of A asks for (A,
        // 0).
        if (query.boxes.isEmpty())
            query.boxes = {MailboxFilter{*_args.profileId, 0}};
    }
    _query = query;

    _title->setText(titleOf(_args.folder, _args.unreadOnly, zh));
    _pinned->setVisible(pinned);
    _filter->setVisible(!pinned);
    if (pinned) {
        QString label;
        const qint64 account = *_args.accountId;
        if (account != 0) {
            const QList<MailboxAccount> boxes = _watcher->watch(mailboxesProvider(*_args.profileId)).valueOr({});
            // Until the mailboxes have been read, or if the account is not among them, its number
            // stands in for the address: account 17 shows "17". The watch replaces it once the
            // address is known.
            const auto box = MailboxListX::byId(boxes, account);
            label = box ? box->email : QString::number(account);
        } else {
            label = (profile ? profile->displayName() : *_args.profileId) + QStringLiteral(" · ") +
                    (zh ? QStringLiteral("全部邮箱") : QStringLiteral("All mailboxes"));
        }
        setPlainText(_pinned, label);
        _pinned->setToolTip(label);
    } else {
        // Counts the boxes of the query, not of the filter: three selected boxes with one in this
        // profile show 1, and the account 0 fallback counts as 1 too.
        _filter->setCount(int(query.boxes.size()));
    }
    bool denied = false;
    if (_args.profileId) {
        const auto caps = _watcher->watch(capabilitiesProvider(*_args.profileId)).valueOrNull();
        // A capability that is still unknown shows no hint; it takes a probe that came back
        // denied.
        denied = caps && caps->hasAccountQuery == ProbeState::denied;
    }
    _hint->setVisible(denied);

    // Sent mail has no multiple selection: the list opens a row on any click, and the selection
    // pane below gets no query.
    const bool selectable = _args.folder != MailFolder::send;
    QPointer<MailListScreen> self(this);
    MailListBinding binding;
    binding.query = query;
    binding.listNode = listNode();
    binding.emptyText = emptyTextOf(_args.folder, _args.unreadOnly, zh);
    // Without the profiles the query names no mailbox: the list waits for them (or says why
    // they could not be read) rather than calling itself empty.
    binding.waiting = !profileList.hasValue();
    // A failed reload that still holds earlier profiles is not reported, since the list can go on
    // with those.
    if (profileList.hasError() && !profileList.hasValue())
        binding.inputError = MailListView::listFailureText(profileList.error(), zh);
    binding.onOpen = [self](const MailRow &row) {
        if (self)
            self->open(row);
    };
    // Runs on the press, before it is known whether a click follows. open() asks for the same
    // preparation again, which covers rows opened from the keyboard.
    binding.onPress = [self](const MailRow &row) {
        if (self && self->_watcher)
            MailDetailScreen::prepareOpening(self, self->_watcher->scope(), row);
    };
    binding.selectable = selectable;
    binding.selected = _args.selected;
    _list->bind(binding);

    if (_panes) {
        _panes->setSelected(_args.selected);
        updateSelectionPane(_panes, _selectionPane, *_watcher, selectable ? std::optional(query) : std::nullopt, listNode(), _list);
    }
    // setArgs() and provider changes also refresh a hidden page, which must not speak for the
    // visible one; showEvent() catches up.
    if (isVisible()) {
        updateIncludeSent();
        publishPreselect();
    }
}

void MailListScreen::updateIncludeSent()
{
    if (!_watcher || _missing || !isVisible() || _sentReported == _args.folder)
        return;
    // Recorded before the queued call runs, so repeated calls for one folder queue a single
    // report. The call reads the value afresh: if the folder changes again in between, the latest
    // one is reported.
    _sentReported = _args.folder;
    QPointer<MailListScreen> self(this);
    // After the frame, as long as the screen is still there.
    QMetaObject::invokeMethod(this, [self] {
        if (self && self->_watcher && self->_sentReported)
            setIncludeSent(self->_watcher->scope(), *self->_sentReported == MailFolder::send);
    }, Qt::QueuedConnection);
}

void MailListScreen::publishPreselect()
{
    if (!_watcher || _missing || !isVisible())
        return;
    std::optional<ComposePreselect> preselect;
    // The plain inbox is the one list with a sender to suggest; the others publish an empty value.
    // The filter is read without watching it because refresh() already watches it and ends here.
    if (_args.folder == MailFolder::receive && !_args.unreadOnly)
        preselect = composePreselectOf(_args.accountId, _args.profileId, _watcher->scope().read(mailboxFilterSelectionProvider));
    _watcher->scope().read(composePreselectProvider.notifier)->publish(this, preselect);
}

void MailListScreen::open(const MailRow &row)
{
    AppRouter *router = RouterView::routerOf(this);
    if (!router)
        return;
    // The detail shows the list's row until it has read the stored one; the row holds the stored
    // body, whose preparation starts on the worker now and runs while the detail is built.
    if (_watcher)
        MailDetailScreen::prepareOpening(this, _watcher->scope(), row);
    else
        MailDetailScreen::seedRow(row);
    DetailRouteOptions options;
    options.accountId = _args.accountId;
    options.unreadOnly = _args.unreadOnly;
    // The list's node and the row's profile are passed separately because they differ in the
    // combined list: the node is "all" while the mail belongs to one profile.
    router->go(detailRouteOf(row.emailId, _args.folder, listNode(), row.profileId, options));
}

void MailListScreen::clearSelection()
{
    if (_watcher)
        closeSuggestDock(_watcher->scope());
    AppRouter *router = RouterView::routerOf(this);
    if (!router)
        return;
    MailLocationOptions options;
    options.accountId = _args.accountId;
    options.folder = _args.folder;
    options.unreadOnly = _args.unreadOnly;
    // Goes to the location of the same list with no mail named in it. The account, folder and
    // unread flag are carried over, as otherwise closing a mail would also change the list.
    router->go(Routes::mailOf(listNode(), options));
}

QWidget *buildMailListPage(const RouteState &state, RouterView *view)
{
    // Without a view there is no router to ask, and the location is read as for a window with
    // panes.
    return new MailListScreen(mailListArgsOf(state.location, view ? view->router()->panes() : true));
}
