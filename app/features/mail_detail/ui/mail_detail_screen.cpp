/*
 * Shows one mail as an action bar, a scrolling page and, when asked for, a docked suggestion
 * panel. Data flows one way: a change in a watched provider calls `refresh`, which reads
 * everything again and hands it to `rebuildBar`, `syncDock` and the page. Actions do not change
 * the shown row themselves; they go to repositories, controllers or the action runner, and their
 * effect comes back through the watches. One screen can serve several mails in turn through
 * `retire` and `showMail`, so `_generation` is raised at each change and asynchronous work
 * compares it after every wait. Opening a mail (cancelling its notification, locating it, marking
 * it opened, syncing what is missing) runs once per mail, from the event loop, after construction
 * or `showMail`.
 */
#include "features/mail_detail/ui/mail_detail_screen.h"

#include "core/theme/instance_colors.h"
#include "data/repositories/attachment_repository.h"
#include "data/repositories/email_repository.h"
#include "extension/app_extension_registry.h"
#include "extension/ui/kit/built_hidden.h"
#include "extension/ui/kit/circular_progress.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/message_bar.h"
#include "extension/ui/kit/question_dialog.h"
#include "extension/ui/kit/text_styles.h"
#include "features/ai/mail_action.h"
#include "features/attachment/ui/attachment_sheet.h"
#include "features/ai/ui/mail_action_runner.h"
#include "features/compose/ui/compose_launch.h"
#include "features/mail_detail/mail_detail_model.h"
#include "features/mail_detail/mail_detail_seams.h"
#include "features/mail_detail/mail_image_cache.h"
#include "features/mail_detail/ui/html_body_view.h"
#include "features/mail_detail/ui/image_viewer_screen.h"
#include "features/mail_detail/ui/mail_detail_content.h"
#include "features/mail_detail/ui/mail_detail_context_menu.h"
#include "features/mail_list/ui/mail_panes.h"
#include "features/suggest/suggest_dock.h"
#include "features/suggest/suggest_flow.h"
#include "features/suggest/ui/suggest_flow_open.h"
#include "features/suggest/ui/suggest_view.h"
#include "features/ai/ai_providers.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"
#include "platform/async/task.h"
#include "platform/state/provider_scope.h"
#include "platform/ui/provider_watcher.h"
#include "providers/core_providers.h"
#include "providers/mail_detail_providers.h"
#include "providers/profile_providers.h"
#include "providers/settings_providers.h"
#include "providers/sync_controller.h"
#include "providers/sync_providers.h"
#include "features/shortcuts/mail_shortcuts.h"
#include "router.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {
QToolButton *barButton(const QString &objectName, const QString &icon, const QString &tooltip,
                       std::optional<MailIntent> shortcut = std::nullopt)
{
    auto *button = new QToolButton;
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setToolTip(shortcut ? withShortcutHint(tooltip, *shortcut) : tooltip);
    // The accessible name is the plain action text, without the shortcut hint the tooltip may
    // carry.
    button->setAccessibleName(tooltip);
    button->setFocusPolicy(Qt::StrongFocus);
    Icons::bindButtonIcon(button, icon, ColorRole::onSurfaceVariant, 20);
    return button;
}

QString pick(bool chinese, const char *en, const char *zh)
{
    return chinese ? QString::fromUtf8(zh) : QString::fromUtf8(en);
}

// A list row waiting for the detail about to show it, with a timer telling how long it has waited.
struct HeldSeed {
    MailRow row;
    QElapsedTimer age;
};

// One slot for the whole process: seeding a second row replaces the first, so only the latest
// opening can find its row.
std::optional<HeldSeed> &heldSeed()
{
    static std::optional<HeldSeed> held;
    return held;
}

// The list's row of `mail` when it was seeded within the last second; the held row goes either way.
std::optional<MailRow> takeSeed(const MailRef &mail)
{
    std::optional<MailRow> seed;
    if (std::optional<HeldSeed> &held = heldSeed()) {
        // Both profile and mail id must match, since ids are compared within a profile. A row held
        // for 999 ms is still taken; at 1000 ms it counts as stale and the detail waits for the
        // stored row.
        if (held->row.profileId == mail.profileId && held->row.emailId == mail.emailId && held->age.elapsed() < 1000)
            seed = std::move(held->row);
        // Cleared on a mismatch too, so a row meant for another mail cannot turn up in a later
        // opening.
        held.reset();
    }
    return seed;
}
} // namespace

// Puts the list's row aside for the detail built or reused right after this call, which collects
// it through `takeSeed` and can show it while the stored row is still loading.
void MailDetailScreen::seedRow(const MailRow &row)
{
    heldSeed() = HeldSeed{row, {}};
    // The timer is started in the slot itself; a default QElapsedTimer is not valid until it is
    // started.
    heldSeed()->age.start();
}

// Called ahead of showing the detail: it seeds the row and, for a full HTML body, has the body
// prepared early. The settings are read once and not watched, because there is no screen yet that
// could follow their changes.
void MailDetailScreen::prepareOpening(const QWidget *context, ProviderScope &scope, const MailRow &row)
{
    seedRow(row);
    // A plain text needs no parse: the view writes it as it lays it out.
    const MailBodySource body = mailBodySource(row);
    if (!row.hasFullBody || body.plainText)
        return;
    // The reads can throw, and a failure here must not stop the opening.
    try {
        HtmlBodyView::prefetch(context, body.content, scope.read(ossBaseProvider(row.profileId)),
                               scope.read(externalAllowedHostsProvider), &AppExtensionRegistry::instance());
    } catch (...) {
        // Without the settings the detail prepares the body itself, as it would anyway.
    }
}

// Builds the bar, the loading page and the dock's slot, but not the mail's page, which
// `ensurePage` adds later. The watcher calls `refresh` on each change, so everything `refresh`
// touches must exist before the call at the end.
MailDetailScreen::MailDetailScreen(QString profileId, qint64 emailId, bool embedded, std::function<void()> onClose,
                                   ScreenNavigation navigation, QWidget *parent)
    : QWidget(parent),
      _profileId(std::move(profileId)),
      _emailId(emailId),
      _embedded(embedded),
      _onClose(std::move(onClose)),
      _navigation(std::move(navigation)),
      _watcher(new ProviderWatcher(this, [this] { refresh(); })),
      _imageCache(new MailImageCache(this))
{
    setObjectName(QStringLiteral("mail-detail-screen"));
    // Taken before the first `refresh`, which uses it while the stored row loads. Taking it
    // empties the slot, so this can be done once.
    _seed = takeSeed(mail());
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *barContent = new QWidget;
    _barLayout = new QHBoxLayout(barContent);
    _barLayout->setContentsMargins(12, 0, 8, 0);
    _title = new QLabel;
    _title->setObjectName(QStringLiteral("detail-title"));
    // A subject is text from outside; plain format shows any markup in it as typed.
    _title->setTextFormat(Qt::PlainText);
    QFont font = _title->font();
    font.setPixelSize(16);
    _title->setFont(font);
    _title->setMinimumWidth(40);
    // The ignored width hint keeps a long subject from widening the window; the label takes what
    // the buttons leave, down to 40 pixels.
    _title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _bar = new PaneHeaderBand(barContent);
    column->addWidget(_bar);
    _stack = new QStackedWidget;
    _loading = new QWidget;
    auto *loadingColumn = new QVBoxLayout(_loading);
    loadingColumn->addStretch(1);
    loadingColumn->addWidget(new CircularProgress(), 0, Qt::AlignCenter);
    _notFoundLabel = new QLabel;
    _notFoundLabel->setObjectName(QStringLiteral("detail-not-found"));
    _notFoundLabel->setWordWrap(true);
    _notFoundLabel->setAlignment(Qt::AlignCenter);
    _notFoundLabel->hide();
    applyTextStyle(_notFoundLabel, TextStyle::bodyMedium);
    KitTheme::bindColor(_notFoundLabel, ColorRole::onSurfaceVariant);
    loadingColumn->addWidget(_notFoundLabel);
    loadingColumn->addStretch(1);
    // Added first, so the stack shows it until `refresh` has a row and switches to the page.
    _stack->addWidget(_loading);

    MailDetailContent::Callbacks callbacks;
    // The callbacks are copied into the page and into menus, so they hold a guarded pointer that
    // turns null when the screen is destroyed.
    QPointer<MailDetailScreen> self(this);
    // The cache is looked up at the tap, not captured, because `showMail` replaces it for each
    // mail.
    callbacks.onImageTap = [self](const QString &url) {
        if (self)
            ImageViewerScreen::open(self, url, self->_imageCache);
    };
    callbacks.onAllowDomain = [self](const QString &domain) {
        if (!self)
            return;
        // The watcher is also fetched at the time of use: `retire` and `showMail` delete the old
        // one and put another in its place.
        auto *controller = self->_watcher->scope().read(externalAllowedHostsProvider.notifier).get();
        startDetached(controller->add(domain));
    };
    callbacks.onOpenAttachment = [self](const MailAttachment &attachment) {
        if (self)
            self->openAttachment(attachment);
    };
    callbacks.extendContextMenu = [self](QMenu *menu) {
        if (!self)
            return;
        MailContextActions actions;
        actions.reply = [self] { if (self) self->compose(ComposeMode::reply); };
        actions.replyAll = [self] { if (self) self->compose(ComposeMode::replyAll); };
        actions.forward = [self] { if (self) self->compose(ComposeMode::forward); };
        actions.remove = [self] { if (self) self->deleteThroughRunner(); };
        mailDetailContextMenu(menu, actions, localizationsOf(self).isChinese());
    };
    // The page comes with the first mail shown (ensurePage), in the window by then.
    _pageCallbacks = std::move(callbacks);
    column->addWidget(_stack, 1);
    _dockSlot = new QVBoxLayout;
    _dockSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(_dockSlot);

    // The timer set here fires from the event loop, so the `refresh` below runs first and the
    // opening can start from the row it found.
    scheduleOpening();
    // Built before it is put in its place (a reading pane, a page), it has no scope above it
    // yet: it reads its mail when it shows, and builds its bar and page once.
    if (ProviderScope::of(this))
        refresh();
}

// Queues the opening of the current mail. The constructor and `showMail` both call it, so two
// timers may be pending when a mail is replaced before the event loop turns: the first then sees a
// changed generation and gives up, and the second opens the mail.
void MailDetailScreen::scheduleOpening()
{
    // After the first frame: hold the preview, then open the mail shown by then.
    QTimer::singleShot(0, this, [this, generation = _generation] {
        if (_retired || generation != _generation)
            return;  // the mail shown by then has an opening of its own
        // Holding the preview has its own try block, so that its failure does not keep the mail
        // from being opened.
        try {
            _watcher->scope().read(previewedMailProvider.notifier)->hold(this, mail());
        } catch (...) {
        }
        startDetached(openOnce());
    });
}

// Lets go of the preview hold from a timer that belongs to the scope, since one belonging to this
// screen would die with it. An exception must not leave a destructor, hence the catch around
// everything.
MailDetailScreen::~MailDetailScreen()
{
    try {
        if (ProviderScope *scope = &_watcher->scope()) {
            QPointer<ProviderScope> guard(scope);
            // Just the address, used as the key the hold was made with; it is not dereferenced
            // once the screen is gone.
            const void *holder = this;
            QTimer::singleShot(0, scope, [guard, holder] {
                if (guard)
                    guard->read(previewedMailProvider.notifier)->release(holder);
            });
        }
    } catch (...) {
    }
}

// Creates the page if there is none yet, so callers get a page even before a mail has loaded. The
// const is cast away for that late creation.
MailDetailContent *MailDetailScreen::content() const
{
    return const_cast<MailDetailScreen *>(this)->ensurePage();
}

// Returns the single page, building it at first use. The page outlives a change of mail:
// `showMail` and `retire` clear it instead of deleting it.
MailDetailContent *MailDetailScreen::ensurePage()
{
    if (_content)
        return _content;
    _content = new MailDetailContent(_pageCallbacks);
    _content->setExtensionRegistry(&AppExtensionRegistry::instance());
    _content->setImageCache(_imageCache);
    _stack->addWidget(_content);
    return _content;
}

// Puts the screen aside without destroying it: watches, dock and page content go, while the
// widgets stay for a later `showMail`. Until then `refresh` returns at once. Calling it twice has
// no further effect.
void MailDetailScreen::retire()
{
    if (_retired)
        return;
    _retired = true;
    // Work still waiting for the last mail finds another number when it resumes and stops.
    ++_generation;
    // Watches of the mail end; a new watcher waits for the next mail.
    delete std::exchange(_watcher, new ProviderWatcher(this, [this] { refresh(); }));
    if (_dock) {
        _dock->hide();
        _dock->deleteLater();
        _dock = nullptr;
    }
    if (_content)
        _content->clearPage();
    // Let go after the current frame, as a detail going away does, unless a mail came back by then.
    QPointer<MailDetailScreen> self(this);
    QTimer::singleShot(0, this, [self] {
        try {
            if (self && self->_retired)
                self->_watcher->scope().read(previewedMailProvider.notifier)->release(self.data());
        } catch (...) {
        }
    });
}

// Switches this screen to another mail. Asking for the mail already shown changes nothing, but
// after `retire` even the same mail is set up from the start, because its watches and page content
// are gone.
bool MailDetailScreen::showMail(const MailRef &next)
{
    if (!_retired && next == mail())
        return true;
    const bool wasRetired = std::exchange(_retired, false);
    // Raised before anything else changes, so that an opening, a sync or a close callback
    // belonging to the last mail no longer matches.
    ++_generation;
    _profileId = next.profileId;
    _emailId = next.emailId;
    _seed = takeSeed(next);
    // The state of the last mail is reset as a whole. A leftover `_opened` would stop the new mail
    // from being opened, a leftover `_notFound` would report it as missing, and a leftover
    // `_focusedOnce` would leave it without the keyboard focus.
    _row.reset();
    _seedShown = false;
    _notFound = false;
    _opened = false;
    _openingDone = false;
    _syncing = false;
    _inFlight = false;
    _focusedOnce = false;
    // Images are cached per mail shown, as they were with a detail per mail; a viewer still
    // open on an image of the last mail keeps what it shows.
    MailImageCache *images = std::exchange(_imageCache, new MailImageCache(this));
    // The page gets the new cache before the old one is deleted. A page coming back from `retire`
    // has been cleared there already.
    if (_content) {
        _content->setImageCache(_imageCache);
        if (!wasRetired)
            _content->clearPage();
    }
    images->deleteLater();
    // The new mail's providers are watched before the last mail's are let go, so that what
    // both read (the instance, its settings) stays loaded.
    ProviderWatcher *watched = std::exchange(_watcher, new ProviderWatcher(this, [this] { refresh(); }));
    refresh();
    delete watched;
    scheduleOpening();
    return true;
}

// The row of the last `refresh`: the stored one, or the list's row standing in while that loads.
// It is empty when there is neither.
std::optional<MailRow> MailDetailScreen::currentRow() const
{
    return _row;
}

// True for a page of its own in a narrow window: 599 pixels count as collapsed, 600 do not. An
// embedded pane is not collapsed at any width.
bool MailDetailScreen::collapsed() const
{
    return !_embedded && window() && window()->width() < 600;
}

void MailDetailScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The dock's height is a share of the screen's height, so it is worked out again on each
    // resize.
    placeDock();
    // The bar is rebuilt only when the width crosses the limit; `rebuildBar` records the side it
    // was built for.
    if (collapsed() != _lastCollapsed)
        rebuildBar(_row);
}

void MailDetailScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!_row)
        refresh();  // the scope may have been attached after construction
}

// Reads everything the screen shows and passes it on. The reads are watches, so a change in what
// they returned calls this method again, and it can run at any time, with or without a row.
void MailDetailScreen::refresh()
{
    if (_retired)
        return;  // its page shows another mail now
    const MailRef ref = mail();
    std::optional<MailRow> row;
    QList<MailAttachment> attachments;
    QString base;
    // These defaults stand if a read below throws. The reads share one try block, so a failure
    // also leaves those after it at their defaults: no allowed hosts, and quiet tracking pixels
    // on.
    QColor accent = InstanceColors::at(0);
    QStringList allowed;
    bool quiet = true;
    bool seeded = false;
    try {
        const auto stored = _watcher->watch(mailDetailProvider(ref));
        // Three cases: a stored value wins and the seed is dropped for good; while it is loading,
        // the list's row stands in; a failed read gives no row, even if there is a seed.
        if (stored.hasValue()) {
            row = *stored.valueOrNull();
            _seed.reset();
        } else if (stored.isLoading()) {
            row = _seed;
            seeded = _seed.has_value();
        }
        attachments = _watcher->watch(mailAttachmentsProvider(ref)).valueOr({});
        if (const std::optional<Profile> profile = _watcher->watch(profileByIdProvider(_profileId)))
            accent = InstanceColors::at(profile->colorIndex);
        base = _watcher->watch(ossBaseProvider(_profileId));
        allowed = _watcher->watch(externalAllowedHostsProvider);
        quiet = _watcher->watch(quietTrackingPixelsProvider);
        // True while the sync state lists this mail as being fetched, also when this screen did
        // not start the fetch.
        _inFlight = _watcher->watch(inFlightByProfileProvider(_profileId)).valueOr({}).contains(ref);
    } catch (...) {
    }
    // Set before the two calls below: `syncDock` reads `_row`, not a parameter, to decide whether
    // the panel may stand.
    _row = row;
    rebuildBar(row);
    syncDock();
    if (!row) {
        _seedShown = false;
        _stack->setCurrentWidget(_loading);
        // The loading page doubles as the not-found page; `openOnce` sets the flag after its
        // search has found nothing.
        _notFoundLabel->setVisible(_notFound);
        if (_notFound) {
            _notFoundLabel->setText(localizationsOf(this).isChinese()
                                        ? QStringLiteral("这封邮件无法打开：可能已被删除，或暂时连不上服务器")
                                        : QStringLiteral("This message isn't available — it may have been deleted, or "
                                                         "the server can't be reached"));
        }
        return;
    }
    MailDetailContent::Data data;
    data.row = *row;
    // Stored attachments come first; the list carried by the row itself fills in while there are
    // none.
    data.attachments = attachments.isEmpty() ? row->attList : attachments;
    data.baseUrl = base;
    data.accent = accent;
    data.allowedHosts = allowed;
    data.quietTrackingPixels = quiet;
    // The page is shown before it is given the mail, so that the body is laid out at the width
    // it shows at, not first at the size of a page never shown and then again.
    ensurePage();
    _stack->setCurrentWidget(_content);
    // The stored row replacing the list's row it stood for is kept as shown when they agree.
    _content->setData(data, _seedShown && !seeded);
    // A trace: the list's row is shown and this becomes true; the stored row then arrives with
    // `seeded` false, so `setData` may keep an equal page. That pass sets this to false, and later
    // passes build the page anew even for equal data.
    _seedShown = seeded;
    // Once per mail. Later refreshes, such as a change of star, must not pull the focus away from
    // where the reader has put it.
    if (!_focusedOnce) {
        _focusedOnce = true;
        QTimer::singleShot(0, this, [this] {
            // A mail list shown beside the mail keeps the keyboard it has (the mail was opened
            // by a click or Enter in it): its arrow keys go on moving through the mails.
            if (auto *list = qobject_cast<QAbstractItemView *>(QApplication::focusWidget());
                list && list->isVisible() && list->window() == window())
                return;
            if (_content)
                _content->focusReader();
        });
    }
}

// Works out what the bar should show, compares it with what it shows now and rebuilds the buttons
// if they differ. It is called with no row too, while the mail is loading or missing; the bar then
// holds the title and, where they apply, the back and close buttons.
void MailDetailScreen::rebuildBar(const std::optional<MailRow> &row)
{
    _lastCollapsed = collapsed();
    const ScreenNavigation nav = navigation();
    const bool withBack = !_embedded && nav.canGoBack();
    const bool chinese = localizationsOf(this).isChinese();
    MailDetailActions actions;
    if (row) {
        bool starAbsent = false;
        try {
            // Watched, so the star follows the capabilities as they load. Just an explicit
            // `absent` counts; a failed read leaves the flag false.
            starAbsent = _watcher->watch(capabilitiesProvider(_profileId)).valueOr({}).hasStar == ProbeState::absent;
        } catch (...) {
        }
        MailDetailActionInputs inputs;
        inputs.sent = row->type == 1;
        inputs.collapsed = collapsed();
        // Either a sync started by this screen or one reported in flight for this mail brings up
        // the syncing state.
        inputs.syncing = _syncing || _inFlight;
        try {
            // Watched so the entry follows the AI settings as they load and change.
            const std::optional<AiSettings> settings = _watcher->watch(aiSettingsProvider).valueOrNull();
            // A failure here hides the suggestions entry and leaves the rest of the bar alone.
            inputs.suggestVisible = SuggestFlow::visible(*row, settings, SuggestFlow::channelConfigured(_watcher->scope().ref()));
        } catch (...) {
            inputs.suggestVisible = false;
        }
        inputs.starAbsent = starAbsent;
        actions = mailDetailActions(inputs);
    }
    // Set before the comparison below, because the subject is not part of `BarState` and would
    // otherwise go stale when the buttons stay the same.
    _title->setText(row ? mailSubjectOrPlaceholder(*row) : QString());
    // The bar as it stands when nothing it shows changed (the stored row following the list's,
    // a mail marked read): its buttons read the mail when they are used.
    const BarState state{row.has_value(), withBack, chinese, actions.bar, actions.menu,
                         row && row->isStar == 1, row && row->unread != 0};
    if (_barState == state)
        return;
    _barState = state;
    // The bar's buttons show together, laid out once.
    const BuiltHidden building(_barLayout->parentWidget());
    // Empties the layout but keeps the title label for reuse. The old buttons lose their parent at
    // once, so `actionButton` cannot find them, and are deleted later, so a button survives a
    // rebuild that runs inside its own click.
    while (QLayoutItem *item = _barLayout->takeAt(0)) {
        if (item->widget() && item->widget() != _title) {
            item->widget()->hide();
            item->widget()->setParent(nullptr);
            item->widget()->deleteLater();
        }
        delete item;
    }
    // The menu is a child of its button and goes with it, so the pointer must not outlive this
    // step.
    _menu = nullptr;
    // As a page over the list it came from, the bar leads with the way back.
    if (withBack) {
        auto *back = new QToolButton;
        back->setObjectName(QStringLiteral("detail-back"));
        back->setAutoRaise(true);
        back->setToolTip(pick(chinese, "Back", "返回"));
        back->setAccessibleName(back->toolTip());
        back->setFocusPolicy(Qt::StrongFocus);
        Icons::bindButtonIcon(back, QStringLiteral("arrow_back"), ColorRole::onSurface, 22);
        connect(back, &QToolButton::clicked, this, [this] { navigation().back(); });
        _barLayout->addWidget(back);
        // A smaller left margin than without the button, 4 instead of 12, because the button
        // brings its own space around the icon.
        _barLayout->setContentsMargins(4, 0, 8, 0);
    } else {
        _barLayout->setContentsMargins(12, 0, 8, 0);
    }
    // The stretch gives the title all the spare width and so pushes the buttons to the right edge.
    _barLayout->addWidget(_title, 1);
    // Without a row there is nothing to act on, but an embedded pane can still be closed.
    if (!row) {
        if (_embedded && _onClose) {
            QToolButton *close = barButton(QStringLiteral("detail-close"), QStringLiteral("close"), pick(chinese, "Close", "关闭"));
            connect(close, &QToolButton::clicked, this, [this] { if (_onClose) _onClose(); });
            _barLayout->addWidget(close);
        }
        return;
    }
    // The order and choice of buttons come from `mailDetailActions`; this loop just turns each
    // action into a widget.
    for (MailDetailAction action : actions.bar) {
        QToolButton *button = nullptr;
        switch (action) {
        case MailDetailAction::Syncing: {
            button = new QToolButton;
            button->setObjectName(QStringLiteral("detail-syncing"));
            button->setAutoRaise(true);
            button->setFixedSize(32, 32);
            auto *ring = new CircularProgress(16, 2, button);
            // Centred by hand: a 16 pixel ring in a 32 pixel button leaves (32 - 16) / 2 = 8 on
            // each side.
            ring->setGeometry(8, 8, 16, 16);
            button->setToolTip(pick(chinese, "Syncing this message…", "正在同步这封邮件…"));
            connect(button, &QToolButton::clicked, this, [this] {
                // The button can also show for a sync that this screen did not start; a click then
                // runs its own check. While its own sync runs, a click does nothing.
                if (!_syncing)
                    startDetached(ensureSynced());
            });
            break;
        }
        case MailDetailAction::Reply:
            button = barButton(QStringLiteral("detail-reply"), QStringLiteral("reply"), pick(chinese, "Reply", "回复"),
                               MailIntent::reply);
            connect(button, &QToolButton::clicked, this, [this] { compose(ComposeMode::reply); });
            break;
        case MailDetailAction::ReplyAll:
            button = barButton(QStringLiteral("detail-reply-all"), QStringLiteral("reply_all"), pick(chinese, "Reply all", "全部回复"));
            connect(button, &QToolButton::clicked, this, [this] { compose(ComposeMode::replyAll); });
            break;
        case MailDetailAction::Forward:
            button = barButton(QStringLiteral("detail-forward"), QStringLiteral("forward"), pick(chinese, "Forward", "转发"),
                               MailIntent::forward);
            connect(button, &QToolButton::clicked, this, [this] { compose(ComposeMode::forward); });
            break;
        case MailDetailAction::Suggest:
            button = barButton(QStringLiteral("ai-suggest-detail"), QStringLiteral("auto_awesome"), pick(chinese, "AI suggestions", "AI 建议"));
            connect(button, &QToolButton::clicked, this, [this] { openSuggestions(); });
            break;
        case MailDetailAction::Star: {
            // The icon and label are fixed at build time. That works because the star is part of
            // `BarState`, so a change of it builds a new button.
            const bool starred = row->isStar == 1;
            button = barButton(QStringLiteral("detail-star"), starred ? QStringLiteral("star") : QStringLiteral("star_border"),
                               starred ? pick(chinese, "Unstar", "取消星标") : pick(chinese, "Star", "标星"));
            connect(button, &QToolButton::clicked, this, [this] { toggleStar(); });
            break;
        }
        case MailDetailAction::Menu: {
            button = barButton(QStringLiteral("detail-menu"), QStringLiteral("more_vert"), pick(chinese, "More", "更多"));
            auto *menu = new QMenu(button);
            // The object names given here do not depend on the language; `menuEntryNames` and
            // `triggerMenuEntry` rely on them. A divider has no name.
            for (MailDetailMenuEntry entry : actions.menu) {
                QAction *item = nullptr;
                switch (entry) {
                case MailDetailMenuEntry::ReplyAll:
                    item = menu->addAction(pick(chinese, "Reply all", "全部回复"), this, [this] { compose(ComposeMode::replyAll); });
                    item->setObjectName(QStringLiteral("replyAll"));
                    break;
                case MailDetailMenuEntry::Forward:
                    item = menu->addAction(withMenuShortcut(pick(chinese, "Forward", "转发"), MailIntent::forward), this, [this] { compose(ComposeMode::forward); });
                    item->setObjectName(QStringLiteral("forward"));
                    break;
                case MailDetailMenuEntry::Suggest:
                    item = menu->addAction(pick(chinese, "AI suggestions", "AI 建议"), this, [this] { openSuggestions(); });
                    item->setObjectName(QStringLiteral("suggest"));
                    break;
                case MailDetailMenuEntry::Divider:
                    menu->addSeparator();
                    break;
                case MailDetailMenuEntry::ToggleRead:
                    // The field reads the other way round from its name: 0 means not yet read and
                    // offers "Mark read", any other value offers "Mark unread". `toggleRead` uses
                    // the same reading.
                    item = menu->addAction(row->unread != 0 ? pick(chinese, "Mark unread", "标记未读")
                                                           : pick(chinese, "Mark read", "标记已读"),
                                           this, [this] { toggleRead(); });
                    item->setObjectName(QStringLiteral("unread"));
                    break;
                case MailDetailMenuEntry::Delete:
                    // This entry asks its question through `confirmDelete`, while the entry of the
                    // context menu goes through the action runner.
                    item = menu->addAction(withMenuShortcut(pick(chinese, "Delete", "删除"), MailIntent::deleteMail), this, [this] { confirmDelete(); });
                    item->setObjectName(QStringLiteral("delete"));
                    break;
                }
            }
            button->setMenu(menu);
            // The menu opens on the press itself, as the button has no action of its own.
            button->setPopupMode(QToolButton::InstantPopup);
            _menu = menu;
            break;
        }
        }
        if (button)
            _barLayout->addWidget(button);
    }
    if (_embedded && _onClose) {
        QToolButton *close = barButton(QStringLiteral("detail-close"), QStringLiteral("close"), pick(chinese, "Close", "关闭"));
        connect(close, &QToolButton::clicked, this, [this] { if (_onClose) _onClose(); });
        _barLayout->addWidget(close);
    }
}

// Finds a button of the bar by its object name, such as "detail-reply"; null when the current mail
// or width does not show it.
QAbstractButton *MailDetailScreen::actionButton(const QString &objectName) const
{
    return _bar->findChild<QAbstractButton *>(objectName);
}

// Names of the bar's buttons from left to right, back and close included. It walks the layout
// because that holds the order shown; the title is left out.
QStringList MailDetailScreen::actionNames() const
{
    QStringList names;
    for (int i = 0; i < _barLayout->count(); ++i) {
        QWidget *widget = _barLayout->itemAt(i)->widget();
        if (widget && widget != _title)
            names << widget->objectName();
    }
    return names;
}

// Names of the menu's entries in order, with "-" for a divider. The list is empty without a row or
// when the bar has no menu.
QStringList MailDetailScreen::menuEntryNames() const
{
    QStringList names;
    if (!_menu || !_row)
        return names;
    for (QAction *action : _menu->actions())
        names << (action->isSeparator() ? QStringLiteral("-") : action->objectName());
    return names;
}

// Runs the first entry with this name as if the reader had chosen it. An unknown name, or a bar
// without a menu, does nothing.
void MailDetailScreen::triggerMenuEntry(const QString &objectName)
{
    if (!_menu)
        return;
    for (QAction *action : _menu->actions()) {
        if (action->objectName() == objectName) {
            action->trigger();
            return;
        }
    }
}

// Builds the reading area's context menu on demand. The body's own text entries need a page, so
// before the first mail the menu has just the mail actions, even if text entries were asked for. A
// menu made here has no parent and belongs to the caller.
QMenu *MailDetailScreen::buildContextMenu(bool withTextEntries)
{
    auto *menu = withTextEntries && _content ? _content->bodyView()->createStandardContextMenu() : new QMenu;
    MailContextActions actions;
    QPointer<MailDetailScreen> self(this);
    actions.reply = [self] { if (self) self->compose(ComposeMode::reply); };
    actions.replyAll = [self] { if (self) self->compose(ComposeMode::replyAll); };
    actions.forward = [self] { if (self) self->compose(ComposeMode::forward); };
    actions.remove = [self] { if (self) self->deleteThroughRunner(); };
    mailDetailContextMenu(menu, actions, localizationsOf(this).isChinese());
    return menu;
}

// Hands the flow a copy of the row, so a refresh during the flow does not change what it works on.
void MailDetailScreen::openSuggestions()
{
    if (!_row)
        return;
    startDetached(SuggestFlow::open(this, _watcher->scope().ref(), *_row, closeAfterDelete()));
}

// The dock follows the application's dock state and request: a request for this mail opens
// it after the current frame; a dock open for another mail is closed once this detail shows
// its own; while it is open for this mail the panel stands under the body.
void MailDetailScreen::syncDock()
{
    const MailRef ref = mail();
    SuggestDockState state;
    std::optional<MailRef> request;
    try {
        state = _watcher->watch(suggestDockStateProvider);
        request = _watcher->watch(suggestDockRequestProvider);
    } catch (...) {
        // When the dock's state cannot be read, the dock stays as it is.
        return;
    }
    // The flag lets one check wait at a time, however many refreshes happen before the event loop
    // turns.
    if (((request && *request == ref) || (state.openFor && !state.isOpenFor(ref) && _row)) && !_dockCheckQueued) {
        _dockCheckQueued = true;
        QPointer<MailDetailScreen> self(this);
        QTimer::singleShot(0, this, [self] {
            if (!self)
                return;
            self->_dockCheckQueued = false;
            try {
                // The mail, the request and the state are read again here, since each may have
                // changed since the check was queued.
                ProviderScope &scope = self->_watcher->scope();
                const MailRef ref = self->mail();
                if (scope.read(suggestDockRequestProvider) == std::optional<MailRef>(ref)) {
                    // Consumed before the dock opens: opening changes the watched state and causes
                    // another refresh, which must not find the same request again.
                    scope.read(suggestDockRequestProvider.notifier)->consume(ref);
                    scope.read(suggestDockStateProvider.notifier)->open(ref);
                    return;
                }
                const SuggestDockState now = scope.read(suggestDockStateProvider);
                // A hidden screen does not close a dock that is open for another mail.
                if (self->_row && now.openFor && !now.isOpenFor(ref) && self->isVisible())
                    scope.read(suggestDockStateProvider.notifier)->close();
            } catch (...) {
            }
        });
    }
    // The panel is built from the row, so the dock waits until there is one, even if the state
    // already says open.
    const bool open = state.isOpenFor(ref) && _row;
    if (!open) {
        if (_dock) {
            _dock->hide();
            _dock->deleteLater();
            _dock = nullptr;
        }
        return;
    }
    // A dock already standing is kept, so a refresh does not start its suggestions over.
    if (_dock)
        return;
    const SuggestDeps deps = SuggestFlow::deps(_watcher->scope().ref(), *_row);
    QPointer<MailDetailScreen> self(this);
    SuggestView::Config config;
    config.mail = *_row;
    config.canStar = deps.canStar;
    config.refresh = deps.refresh;
    config.start = deps.start;
    config.showTitle = true;
    config.fullPage = false;
    config.sourceLabel = deps.sourceLabel;
    // A result published earlier is handed back, so a panel built again can begin with it.
    config.initialSnapshot = state.snapshot;
    config.onClose = [self] {
        if (self)
            self->_watcher->scope().read(suggestDockStateProvider.notifier)->close();
    };
    // `ref` is the mail the panel was built for. A result arriving after the screen has moved on
    // is therefore still published under the right mail.
    config.onResult = [self, ref](std::shared_ptr<const SuggestSnapshot> snapshot) {
        if (self)
            self->_watcher->scope().read(suggestDockStateProvider.notifier)->publish(ref, std::move(snapshot));
    };
    config.onPick = [self](const SuggestionChoice &choice) {
        if (self)
            self->pickSuggestion(choice);
    };
    // A band with a top border holding the panel.
    auto *dock = new QWidget;
    dock->setObjectName(QStringLiteral("ai-suggest-dock"));
    // Filled with the page colour at full strength: a theme pack's backdrop shows around the
    // screens, never through the suggestions.
    dock->setAutoFillBackground(true);
    KitTheme::bindColor(dock, ColorRole::surface, QPalette::Window);
    auto *dockLayout = new QVBoxLayout(dock);
    dockLayout->setContentsMargins(0, 0, 0, 0);
    dockLayout->setSpacing(0);
    auto *border = new QFrame(dock);
    border->setFrameShape(QFrame::HLine);
    border->setObjectName(QStringLiteral("ai-suggest-dock-border"));
    KitTheme::bindColor(border, ColorRole::outlineVariant);
    dockLayout->addWidget(border);
    auto *view = new SuggestView(std::move(config), dock);
    // For example, profile "p1" and mail 42 give "ai-suggest-dock-p1#42".
    view->setObjectName(QStringLiteral("ai-suggest-dock-%1#%2").arg(ref.profileId).arg(ref.emailId));
    auto *inner = new QVBoxLayout;
    inner->setContentsMargins(16, 10, 12, 10);
    inner->addWidget(view);
    dockLayout->addLayout(inner, 1);
    _dock = dock;
    _dockSlot->addWidget(dock);
    placeDock();
}

void MailDetailScreen::placeDock()
{
    if (!_dock)
        return;
    // 45 % of the height below the bar, between 240 and 420.
    const int available = height() - _bar->height();
    // With 800 pixels available the dock gets 360; with 400 the share of 180 is raised to 240;
    // with 1000 the share of 450 is cut to 420.
    _dock->setFixedHeight(std::clamp(int(available * 0.45), 240, 420));
}

void MailDetailScreen::pickSuggestion(const SuggestionChoice &choice)
{
    // Copied first, because closing the dock below can lead to a refresh that replaces `_row`.
    const std::optional<MailRow> row = _row;
    if (!row)
        return;
    Ref ref = _watcher->scope().ref();
    ref.read(suggestDockStateProvider.notifier)->close();
    // The callback holds its own `ref`, so it can close the dock even if the screen is gone. A
    // failure to close the dock does not stop the screen's own closing, which is bound to the mail
    // shown now.
    startDetached(MailActionRunner::execute(this, ref, *row, choice, [ref, close = closeAfterDelete()] {
        try {
            ref.read(suggestDockStateProvider.notifier)->close();
        } catch (...) {
        }
        close();
    }));
}

// Opens the current mail once. After each wait it checks that the screen still exists and still
// shows the same mail, and otherwise ends without touching anything. Repository failures are
// swallowed: they lead to the not-found text or to a page showing what there is.
QCoro::Task<void> MailDetailScreen::openOnce()
{
    if (_opened)
        co_return;
    // Set before the first wait, so that a second call cannot start while this one is suspended.
    // `showMail` sets it back for the next mail.
    _opened = true;
    QPointer<MailDetailScreen> self(this);
    const quint64 generation = _generation;
    const MailRef ref = mail();
    // A row already shown, also one seeded from the list, makes the search across pages
    // unnecessary.
    std::optional<MailRow> located = _row;
    try {
        Ref scopeRef = _watcher->scope().ref();
        scopeRef.read(mailNotificationCancelProvider)(ref);
        auto emails = scopeRef.read(emailRepositoryProvider);
        if (!located) {
            auto locating = emails->locateAcrossPages(ref);
            located = co_await locating;
            if (!self || self->_generation != generation)
                co_return;
        }
        auto opening = emails->openMail(ref);
        co_await opening;
    } catch (...) {
    }
    if (!self || self->_generation != generation)
        co_return;
    // A mail found nowhere: say so instead of spinning; a row arriving later still shows.
    if (!located && !_row) {
        _notFound = true;
        refresh();
    }
    auto syncing = ensureSynced();
    co_await syncing;
    if (!self || self->_generation != generation)
        co_return;
    // Set before the signal, so that a receiver asking about the state finds the opening done. An
    // opening overtaken by another mail does not emit.
    _openingDone = true;
    emit openingFinished();
}

// Fetches what the mail still lacks and shows the syncing button meanwhile. It does nothing
// without a row or when nothing is missing. A failed sync ends the syncing state in the same way
// as a successful one.
QCoro::Task<void> MailDetailScreen::ensureSynced()
{
    QPointer<MailDetailScreen> self(this);
    const quint64 generation = _generation;
    const std::optional<MailRow> row = _row;
    if (!row)
        co_return;
    QList<MailAttachment> attachments;
    try {
        attachments = _watcher->scope().read(mailAttachmentsProvider(mail())).valueOr({});
    } catch (...) {
    }
    // The same fallback as in `refresh`, so the check covers the attachments the page shows.
    if (attachments.isEmpty())
        attachments = row->attList;
    int missing = 0;
    for (const MailAttachment &attachment : attachments)
        missing += attachment.localPath ? 0 : 1;
    // A full body with three attachments, one of them without a local path, gives `missing` 1 and
    // is synced; with all three stored locally it returns here.
    if (row->hasFullBody && missing == 0)
        co_return;
    _syncing = true;
    rebuildBar(_row);
    try {
        auto *controller = _watcher->scope().read(manualSyncProvider.notifier).get();
        auto syncing = controller->sync(mail());
        co_await syncing;
    } catch (...) {
    }
    // When another mail is shown by now, `_syncing` belongs to that mail and must be left alone.
    if (!self || self->_generation != generation)
        co_return;
    _syncing = false;
    rebuildBar(_row);
}

// Works before the row has loaded, because the mail id is known from the start. The row's own
// profile is preferred; the screen's is used if the row is absent or names none.
void MailDetailScreen::compose(ComposeMode mode)
{
    const QString profile = _row && !_row->profileId.isEmpty() ? _row->profileId : _profileId;
    openMailCompose(navigation(), _emailId, mode, profile);
}

// Shows the failure in the message area around this screen; if there is none, the failure goes
// unshown.
void MailDetailScreen::showFailure(std::exception_ptr failure)
{
    if (MessageArea *area = MessageArea::of(this))
        area->show({failureText(failure, localizationsOf(this).isChinese())});
}

void MailDetailScreen::toggleStar()
{
    if (!_row)
        return;
    QPointer<MailDetailScreen> self(this);
    // The coroutine takes its values as parameters, not captures: parameters are copied into its
    // frame, while captures would die with the lambda object when this method returns. The change
    // carries on even if the screen closes; the screen is needed just to report a failure.
    auto run = [](QPointer<MailDetailScreen> self, Ref ref, MailRef mail, bool star) -> QCoro::Task<void> {
        try {
            auto starring = ref.read(emailRepositoryProvider)->setStar(mail, star);
            co_await starring;
        } catch (...) {
            if (self)
                self->showFailure(std::current_exception());
        }
    };
    // The target is the opposite of the row at the click: `isStar` 1 removes the star, any other
    // value sets it.
    startDetached(run(self, _watcher->scope().ref(), mail(), _row->isStar != 1));
}

void MailDetailScreen::toggleRead()
{
    if (!_row)
        return;
    QPointer<MailDetailScreen> self(this);
    auto run = [](QPointer<MailDetailScreen> self, Ref ref, MailRef mail, bool read) -> QCoro::Task<void> {
        try {
            auto marking = ref.read(emailRepositoryProvider)->markRead({mail}, read);
            co_await marking;
        } catch (...) {
            if (self)
                self->showFailure(std::current_exception());
        }
    };
    // `unread` 0 is a mail not yet read, so it passes true and is marked read; any other value
    // passes false.
    startDetached(run(self, _watcher->scope().ref(), mail(), _row->unread == 0));
}

// Asks, deletes and then closes the screen. The mail and the close callback are taken before the
// question, so an answer given after a switch deletes the mail that was asked about and leaves the
// new one open.
void MailDetailScreen::confirmDelete()
{
    QPointer<MailDetailScreen> self(this);
    auto run = [](QPointer<MailDetailScreen> self, Ref ref, MailRef mail, std::function<void()> close) -> QCoro::Task<void> {
        if (!self)
            co_return;
        const bool chinese = localizationsOf(self).isChinese();
        QuestionRequest request;
        request.text = QStringLiteral("删除这封邮件？");
        request.cancelLabel = pick(chinese, "Cancel", "取消");
        request.confirmLabel = pick(chinese, "Confirm", "确定");
        request.destructive = true;
        auto asking = QuestionDialog::ask(self, request);
        const bool yes = co_await asking;
        // If the screen went away while the question stood, nothing is deleted, whatever the
        // answer.
        if (!yes || !self)
            co_return;
        try {
            auto removing = ref.read(emailRepositoryProvider)->remove({mail});
            co_await removing;
        } catch (...) {
            if (self)
                self->showFailure(std::current_exception());
            // After a failure the screen stays open on the mail, which may still exist.
            co_return;
        }
        close();
    };
    startDetached(run(self, _watcher->scope().ref(), mail(), closeAfterDelete()));
}

// Deletes through the same runner that carries out a picked suggestion. Unlike `confirmDelete` it
// needs the row, because the runner works on it.
void MailDetailScreen::deleteThroughRunner()
{
    if (!_row)
        return;
    SuggestionChoice choice;
    choice.action = MailAction::remove;
    startDetached(MailActionRunner::execute(this, _watcher->scope().ref(), *_row, choice, closeAfterDelete()));
}

std::function<void()> MailDetailScreen::closeAfterDelete()
{
    // A detail showing another mail by the time the deletion ends stays as it is.
    QPointer<MailDetailScreen> self(this);
    // The generation is taken when the callback is made, so callers must make it when the action
    // starts, not when it ends.
    return [self, generation = _generation] {
        if (self && self->_generation == generation)
            self->afterDelete();
    };
}

// An embedded pane leaves closing to its owner, and without a close callback it stays as it is; a
// page of its own goes back to where it was opened from.
void MailDetailScreen::afterDelete()
{
    if (_embedded) {
        if (_onClose)
            _onClose();
        return;
    }
    navigation().back();
}

ScreenNavigation MailDetailScreen::navigation() const
{
    // The reading pane is built without a router at hand: find the one the screen sits in.
    if (_navigation.go)
        return _navigation;
    // Looked up at each call and not stored, because the screen can be built before it is placed
    // under a router.
    return screenNavigationOf(RouterView::routerOf(this));
}

void MailDetailScreen::openAttachment(const MailAttachment &attachment)
{
    std::optional<QString> fallback;
    // An empty profile id is passed on as no fallback at all, not as an empty one.
    if (!_profileId.isEmpty())
        fallback = _profileId;
    startDetached(showAttachmentActions(attachment, this, fallback));
}
