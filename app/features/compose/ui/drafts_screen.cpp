/*
 * Lists the saved drafts as scrolling rows and lets the person open or discard each one. Nothing
 * is drawn until the page is shown inside a provider scope: showEvent then makes the watcher,
 * whose callback is refresh, and refresh reads the drafts, the open drafts and the profiles and
 * makes the rows anew. The frame around the rows is built apart, and again only when the pane
 * layout or the language changes. A tile knows the page only through two callbacks, which lead to
 * openDraft and discardDraft; both run as detached coroutines and hold the page by QPointer, as it
 * may be gone before they end.
 */
#include "features/compose/ui/drafts_screen.h"

#include "core/db/app_database.h"
#include "core/db/daos/local_dao.h"
#include "core/db/mappers.h"
#include "core/theme/instance_colors.h"
#include "core/ui/list_page_helpers.h"
#include "core/util/time_utils.h"
#include "extension/app_extension_registry.h"
#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/divider.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "features/compose/compose_text.h"
#include "features/compose/draft_preview.h"
#include "features/compose/ui/compose_launch.h"
#include "features/mail_list/ui/list_page_layout.h"
#include "features/mail_list/ui/mail_panes.h"
#include "features/outbox/ui/outbox_actions.h"
#include "features/outbox/ui/outbox_status_chip.h"
#include "features/shell/routes.h"
#include "features/sync/ui/sync_status_panel.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/ui/provider_watcher.h"
#include "providers/core_providers.h"
#include "providers/profile_providers.h"
#include "providers/sync_providers.h"
#include "router.h"
#include "ui/screen_navigation.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
// The hint is chosen at each refresh from what the extension registry reports at that moment, so
// it is not kept in step between refreshes.
QString draftsHint(bool zh)
{
    // An extension may keep drafts in step between the user's devices (never with the web app).
    if (AppExtensionRegistry::instance().syncsDrafts())
        return zh ? QStringLiteral("云草稿同步已开启：草稿会在你登录同一账号的设备之间同步，和网页版不互通")
                  : QStringLiteral("Draft sync is on — drafts sync between your signed-in devices, not with the web app");
    return zh ? QStringLiteral("草稿只存在这台设备上，和网页版不互通")
              : QStringLiteral("Drafts live on this device only — they don't sync with the web app");
}

QLabel *smallLabel(const QString &text, QWidget *owner, ThemeColor color)
{
    auto *label = plainLabel(text, owner);
    applyTextStyle(label, TextStyle::bodySmall);
    KitTheme::bindColor(label, color);
    return label;
}
} // namespace

// ---- DraftTile --------------------------------------------------------------------------------

DraftTile::DraftTile(Input input, QWidget *parent) : QWidget(parent), _draftId(input.draft.id), _onOpen(input.onOpen)
{
    // The tile is built once from its input and has no way to update itself: a changed draft is
    // shown by making a new tile. The input is not kept, only the draft's id and the open
    // callback, while the discard callback lives on in the button's connection.
    setObjectName(QStringLiteral("draftTile"));
    setCursor(Qt::PointingHandCursor);
    const bool zh = input.zh;
    const DbDraft &draft = input.draft;
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 4, 10);
    row->setSpacing(16);
    // Without a matching profile the circle falls back to the outline colour, so a draft whose
    // profile is gone still gets a complete row.
    const ThemeColor fill = input.profile ? ThemeColor(InstanceColors::at(input.profile->colorIndex))
                                          : ThemeColor(ColorRole::outline);
    _circle = new IconCircle(QStringLiteral("edit_note"), fill, 40, 18, this);
    row->addWidget(_circle, 0, Qt::AlignTop);

    auto *column = new QVBoxLayout();
    column->setSpacing(2);
    // Trimming comes first, so a subject of nothing but spaces also reads as "(no subject)".
    const QString subject = draft.subject.trimmed();
    _title = plainLabel(subject.isEmpty() ? (zh ? QStringLiteral("（无主题）") : QStringLiteral("(no subject)")) : subject, this);
    applyTextStyle(_title, TextStyle::titleSmall);
    column->addWidget(_title);
    const QStringList recipients = decodeRecipientAddresses(draft.recipientsJson);
    _summary = smallLabel(recipients.isEmpty() ? draftBodyPreview(draft.content) : recipients.join(QStringLiteral(", ")), this,
                          ColorRole::onSurfaceVariant);
    _summary->setWordWrap(true);
    // The label wraps, so its height is capped at two lines plus 2 pixels of slack: with a line
    // spacing of 16 that is 16 * 2 + 2 = 34.
    _summary->setMaximumHeight(_summary->fontMetrics().lineSpacing() * 2 + 2);
    column->addWidget(_summary);

    auto *meta = new QHBoxLayout();
    meta->setSpacing(8);
    meta->addWidget(smallLabel(TimeUtils::fromNow(draft.updatedAt), this, ColorRole::onSurfaceVariant));
    // The count is the number of stored paths: two paths give the clip icon and "2", and none
    // leaves both out.
    const int attachments = int(decodeAttachmentPaths(draft.attachmentPathsJson).size());
    if (attachments > 0) {
        meta->addWidget(new IconView(QStringLiteral("attach_file"), 12, ColorRole::onSurfaceVariant, this));
        meta->addWidget(smallLabel(QString::number(attachments), this, ColorRole::onSurfaceVariant));
    }
    // The label is made only for an open draft, and showsEditing answers by whether this pointer
    // is set, so it must stay null otherwise.
    if (input.open) {
        _editing = smallLabel(zh ? QStringLiteral("编辑中") : QStringLiteral("Editing"), this, ColorRole::primary);
        meta->addWidget(_editing);
    }
    // _profile likewise stays null without a profile, which profileText turns into an empty
    // string.
    if (input.profile) {
        _profile = smallLabel(input.profile->displayName(), this, InstanceColors::at(input.profile->colorIndex));
        meta->addWidget(_profile, 1);
    }
    meta->addStretch(1);
    column->addLayout(meta);
    row->addLayout(column, 1);

    _discard = new IconButton(QStringLiteral("delete_outline"), zh ? QStringLiteral("丢弃草稿") : QStringLiteral("Discard draft"),
                              ColorRole::onSurfaceVariant, 20, this);
    // The callback is copied into the connection and may be unset, hence the check before the
    // call.
    connect(_discard, &IconButton::clicked, this, [onDiscard = input.onDiscard] {
        if (onDiscard)
            onDiscard();
    });
    row->addWidget(_discard, 0, Qt::AlignTop);
    setAccessibleName(_title->text());
}

QString DraftTile::titleText() const
{
    return plainTextOf(_title);
}

QString DraftTile::summaryText() const
{
    return plainTextOf(_summary);
}

bool DraftTile::showsEditing() const
{
    return _editing != nullptr;
}

QString DraftTile::profileText() const
{
    return _profile ? plainTextOf(_profile) : QString();
}

// The cast holds because the constructor stores nothing but an IconCircle in _circle; the header
// keeps it as a plain QWidget.
QColor DraftTile::circleColor() const
{
    return static_cast<IconCircle *>(_circle)->fillColor();
}

// Opening happens on release, and only while the pointer is still within the tile, so a press can
// be called off by dragging out before letting go.
void DraftTile::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onOpen)
        _onOpen();
    QWidget::mouseReleaseEvent(event);
}

// ---- DraftsScreen -----------------------------------------------------------------------------

DraftsScreen::DraftsScreen(QWidget *parent) : QWidget(parent)
{
    // Only the empty outer layout is made here. The content needs the provider scope, which
    // showEvent looks up.
    setObjectName(QStringLiteral("draftsScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

// When this is left unset, openDraft marks the draft through the local database instead.
void DraftsScreen::setMarkOpen(std::function<QCoro::Task<void>(qint64)> markOpen)
{
    _markOpen = std::move(markOpen);
}

void DraftsScreen::setOpenCompose(std::function<void(qint64, const QString &)> openCompose)
{
    _openCompose = std::move(openCompose);
}

// Before the first build there is no list host and the result is empty. The rows are found by
// searching the host's children, so a tile is not tracked anywhere else.
QList<DraftTile *> DraftsScreen::tiles() const
{
    return _listHost ? _listHost->findChildren<DraftTile *>() : QList<DraftTile *>{};
}

// Returns null when no row shows this draft; callers have to check.
DraftTile *DraftsScreen::tileOf(qint64 draftId) const
{
    for (DraftTile *tile : tiles())
        if (tile->draftId() == draftId)
            return tile;
    return nullptr;
}

// The watcher is made at most once: later shows return early, and a show without a provider scope
// leaves the page blank until a later show finds one.
void DraftsScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (_watcher || !ProviderScope::of(this))
        return;
    _watcher = new ProviderWatcher(this, [this] { refresh(); });
    refresh();
}

void DraftsScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The page is built in one language: a new one builds it again.
    if (event->type() == QEvent::LanguageChange && _built) {
        // Clearing _built forces refresh to run buildLayout even though the pane layout is
        // unchanged, which redoes the title as well as the rows.
        _built = false;
        refresh();
    }
}

// Rows are rebuilt only when the width change flips the pane layout; doing it for each resize step
// would recreate every tile while the window is dragged.
void DraftsScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (_built && pageHasPanes(this) != _panesLayout)
        refresh();
}

// Replaces the page's whole content, header included. _listLayout and _listHost point into that
// content, so both are set again here and must not be held across a call.
void DraftsScreen::buildLayout(bool panes)
{
    retirePageContent(_content);
    _panesLayout = panes;
    const bool zh = localizationsOf(this).isChinese();
    auto *title = new QLabel(zh ? QStringLiteral("草稿箱") : QStringLiteral("Drafts"));
    title->setObjectName(QStringLiteral("draftsTitle"));
    applyTextStyle(title, TextStyle::titleMedium, QFont::DemiBold);
    auto *column = new QWidget();
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    addListPageHeader(columnLayout, panes, title, {new SyncStatusButton()});
    _listLayout = addScrollingRows(columnLayout, &_listHost);
    _content = column;
    layout()->addWidget(_content);
    _built = true;
}

// Rebuilds every row from the watched values. It is the watcher's callback and is also called
// after a show, a language change or a pane switch, so it must give the same result however often
// it runs.
void DraftsScreen::refresh()
{
    if (!_watcher)
        return;
    const bool zh = localizationsOf(this).isChinese();
    // A list that has no value yet counts as empty, so the empty view stands in until the drafts
    // arrive. All three values are watched before the early return below, so the page follows them
    // in the empty case too.
    const QList<DbDraft> drafts = _watcher->watch(draftsProvider(std::nullopt)).valueOr({});
    const QList<DbDraft> open = _watcher->watch(openDraftsProvider).valueOr({});
    const QList<Profile> profiles = _watcher->watch(profilesProvider).valueOr({});
    const bool panes = pageHasPanes(this);
    if (!_built || panes != _panesLayout)
        buildLayout(panes);
    // The old rows go first, because both branches below append to the same layout.
    clearLayoutItems(_listLayout);
    _empty = drafts.isEmpty();
    if (_empty) {
        auto *view = new QWidget();
        auto *layout = new QVBoxLayout(view);
        layout->setContentsMargins(32, 32, 32, 32);
        layout->setSpacing(8);
        layout->addStretch(1);
        layout->addWidget(new IconView(QStringLiteral("drafts"), 48, ColorRole::outline, view), 0, Qt::AlignHCenter);
        auto *text = new QLabel(zh ? QStringLiteral("还没有草稿") : QStringLiteral("No drafts yet"), view);
        text->setAlignment(Qt::AlignCenter);
        applyTextStyle(text, TextStyle::titleSmall);
        layout->addWidget(text);
        auto *hint = smallLabel(draftsHint(zh), view, ColorRole::onSurfaceVariant);
        hint->setObjectName(QStringLiteral("drafts-hint"));
        hint->setWordWrap(true);
        hint->setAlignment(Qt::AlignCenter);
        layout->addWidget(hint);
        layout->addStretch(1);
        _listLayout->addWidget(view, 1);
        return;
    }
    auto *hint = smallLabel(draftsHint(zh), nullptr, ColorRole::onSurfaceVariant);
    hint->setObjectName(QStringLiteral("drafts-hint"));
    hint->setWordWrap(true);
    hint->setContentsMargins(16, 12, 16, 8);
    _listLayout->addWidget(hint);
    QSet<qint64> openIds;
    for (const DbDraft &draft : open)
        openIds.insert(draft.id);
    QPointer<DraftsScreen> self(this);
    for (int i = 0; i < drafts.size(); ++i) {
        // The divider stands between rows, not before the first. 72 is where a tile's text begins:
        // left margin 16, circle 40, spacing 16.
        if (i > 0)
            _listLayout->addWidget(new Divider(72));
        const DbDraft &draft = drafts.at(i);
        DraftTile::Input input;
        input.draft = draft;
        for (const Profile &profile : profiles)
            if (profile.id == draft.profileId)
                input.profile = profile;
        input.open = openIds.contains(draft.id);
        input.zh = zh;
        // The draft is captured by value, since the list it comes from is local to refresh. The
        // tile may outlive neither promise about the page, so the page is reached through the
        // guarded pointer.
        input.onOpen = [self, draft] {
            if (self)
                self->openDraft(draft);
        };
        input.onDiscard = [self, id = draft.id] {
            if (self)
                self->discardDraft(id);
        };
        _listLayout->addWidget(new DraftTile(input));
    }
    _listLayout->addStretch(1);
}

// Marks the draft as open, then shows it in compose. The marking is awaited first, so the compose
// page starts after that step has finished or failed.
void DraftsScreen::openDraft(const DbDraft &draft)
{
    if (!_watcher)
        return;
    auto markOpen = _markOpen;
    if (!markOpen) {
        // The database is captured by the fallback itself, so the marking can finish even if the
        // page and its watcher are gone.
        auto database = _watcher->scope().read(databaseProvider);
        markOpen = [database](qint64 id) -> QCoro::Task<void> {
            auto mark = database->localDao().markComposeOpen(id);
            co_await mark;
        };
    }
    QPointer<DraftsScreen> self(this);
    // Everything is passed as a parameter because a coroutine copies its parameters into its
    // frame, whereas captures would die with this temporary lambda. The markOpen copy in the frame
    // also keeps the fallback's captured database alive across the await.
    startDetached([](std::function<QCoro::Task<void>(qint64)> markOpen, QPointer<DraftsScreen> self,
                     DbDraft draft) -> QCoro::Task<void> {
        try {
            auto mark = markOpen(draft.id);
            co_await mark;
        } catch (...) {
            // The compose page opens the draft all the same.
        }
        if (!self || !self->isVisible())
            co_return;
        // An installed opener takes precedence; otherwise the page needs a router, and without one
        // nothing opens.
        if (self->_openCompose) {
            self->_openCompose(draft.id, draft.profileId);
        } else if (AppRouter *router = RouterView::routerOf(self)) {
            openComposeDraft(screenNavigationOf(router), draft.id, draft.profileId);
        }
    }(markOpen, self, draft));
}

// Asks, then deletes. The database and the language are taken before the question, so a confirmed
// deletion does not depend on the page still being there.
void DraftsScreen::discardDraft(qint64 draftId)
{
    if (!_watcher)
        return;
    const bool zh = localizationsOf(this).isChinese();
    auto database = _watcher->scope().read(databaseProvider);
    QPointer<DraftsScreen> self(this);
    startDetached([](QPointer<DraftsScreen> self, std::shared_ptr<AppDatabase> database, qint64 draftId,
                     bool zh) -> QCoro::Task<void> {
        auto ask = OutboxActions::confirm(self, zh ? QStringLiteral("丢弃这封草稿？内容会一起丢掉。")
                                                   : QStringLiteral("Discard this draft? Its contents will be lost."),
                                          zh ? QStringLiteral("丢弃草稿") : QStringLiteral("Discard draft"), true);
        const bool yes = co_await ask;
        if (!yes)
            co_return;
        // Nothing is redrawn here: the row goes when the watched drafts change and refresh runs.
        auto remove = database->localDao().deleteDraft(draftId);
        co_await remove;
    }(self, database, draftId, zh));
}
