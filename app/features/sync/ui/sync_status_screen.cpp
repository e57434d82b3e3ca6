/*
 * Builds the sync page out of provider data and starts syncs from it. On first show
 * SyncStatusScreen creates a watcher, whose callback refresh() throws away the cards and mail rows
 * and builds new ones, so nothing kept in a row outlives a change. Each SyncInstanceCard holds a
 * copy of its overview and redraws its status line on a one-second ticker while a next run is
 * known. Syncs run as detached coroutines that hold their widget by QPointer, since a refresh or
 * leaving the page can delete it while they wait. The _syncingAll flag lives on the page and so
 * survives the rebuilds.
 */
#include "features/sync/ui/sync_status_screen.h"

#include "core/theme/instance_colors.h"
#include "core/util/time_utils.h"
#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/circular_progress.h"
#include "extension/ui/kit/divider.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/message_bar.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "features/mail_list/mail_row_look.h"
#include "features/mail_list/ui/mail_panes.h"
#include "features/shell/routes.h"
#include "features/sync/sync_texts.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/ui/provider_watcher.h"
#include "providers/core_providers.h"
#include "providers/profile_providers.h"
#include "providers/sync_controller.h"
#include "providers/sync_scheduler_provider.h"
#include "router.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
QLabel *mutedLabel(const QString &text, QWidget *parent, TextStyle style = TextStyle::bodySmall)
{
    auto *label = plainLabel(text, parent);
    applyTextStyle(label, style);
    KitTheme::bindColor(label, ColorRole::onSurfaceVariant);
    return label;
}

// The order of the tests ranks the states: an overview that needs signing in and is also syncing
// gets the error colour.
ColorRole statusColor(const SyncOverview &overview)
{
    if (overview.needsSignIn)
        return ColorRole::error;
    if (overview.syncing)
        return ColorRole::primary;
    if (overview.stopped)
        return ColorRole::outline;
    return ColorRole::onSurfaceVariant;
}

// Tests the states in the same order as statusColor(), because updateStatus() combines both in one
// line. A change to one order needs the same change in the other, or the icon and its colour tell
// different stories.
QString statusIcon(const SyncOverview &overview)
{
    if (overview.needsSignIn)
        return QStringLiteral("lock");
    if (overview.syncing)
        return QStringLiteral("sync");
    if (overview.stopped)
        return QStringLiteral("pause");
    return QStringLiteral("schedule");
}

// Falls back to the system clock when the widget has no scope or the scope gives no clock. Cards
// keep the returned reference, so the clock must outlive them.
Clock &clockOf(QWidget *widget)
{
    if (ProviderScope *scope = ProviderScope::of(widget))
        if (Clock *clock = scope->read(syncClockProvider))
            return *clock;
    return Clock::system();
}
} // namespace

// ---- instance card -----------------------------------------------------------------------

SyncInstanceCard::SyncInstanceCard(SyncOverview overview, std::optional<Profile> profile, Clock &clock, QWidget *parent)
    : QFrame(parent), _overview(std::move(overview)), _profile(std::move(profile)), _clock(clock)
{
    // The style sheet below selects the frame by this name, which keeps the border off the labels
    // inside, as QLabel is a QFrame too. Renaming it here alone would lose the background and
    // border.
    setObjectName(QStringLiteral("syncInstanceCard"));
    setAttribute(Qt::WA_StyledBackground);
    KitTheme::watch(this, [this](const ThemeData &theme) {
        setStyleSheet(QStringLiteral("QFrame#syncInstanceCard { background: %1; border: 1px solid %2; border-radius: 12px; }")
                          .arg(cssColor(theme.color(ColorRole::surfaceContainerLow)),
                               cssColor(withOpacity(theme.color(ColorRole::outlineVariant), 0.6))));
    });
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(16, 12, 12, 12);
    auto *column = new QVBoxLayout();
    column->setSpacing(4);
    auto *first = new QHBoxLayout();
    first->setSpacing(8);
    _dot = new QLabel(this);
    _dot->setFixedSize(10, 10);
    first->addWidget(_dot);
    _name = plainLabel(QString(), this);
    applyTextStyle(_name, TextStyle::titleSmall, QFont::DemiBold);
    first->addWidget(_name);
    first->addSpacing(8);
    _statusIcon = new QLabel(this);
    first->addWidget(_statusIcon);
    _status = plainLabel(QString(), this);
    _status->setObjectName(QStringLiteral("syncCardStatus"));
    applyTextStyle(_status, TextStyle::labelMedium);
    first->addWidget(_status);
    first->addStretch(1);
    column->addLayout(first);
    auto *figures = new QHBoxLayout();
    figures->setSpacing(16);
    _cached = mutedLabel(QString(), this);
    _missing = mutedLabel(QString(), this);
    figures->addWidget(_cached);
    figures->addWidget(_missing);
    figures->addStretch(1);
    column->addLayout(figures);
    _lastSuccess = mutedLabel(QString(), this);
    column->addWidget(_lastSuccess);
    _failures = plainLabel(QString(), this);
    KitTheme::bindColor(_failures, ColorRole::error);
    applyTextStyle(_failures, TextStyle::bodySmall);
    column->addWidget(_failures);
    _error = plainLabel(QString(), this);
    _error->setWordWrap(true);
    _error->setMaximumHeight(36);
    KitTheme::bindColor(_error, ColorRole::error);
    applyTextStyle(_error, TextStyle::bodySmall);
    column->addWidget(_error);
    outer->addLayout(column, 1);
    _action = makeButton(ButtonVariant::tonal, QString(), {}, this);
    _action->setObjectName(QStringLiteral("syncCardAction"));
    outer->addWidget(_action, 0, Qt::AlignVCenter);
    connect(_action, &QPushButton::clicked, this, &SyncInstanceCard::act);
    // Comes last because it writes to every label and to the button created above.
    rebuild();
}

// Takes both values together so that the name, dot and figures belong to the same state. The
// ticker is started, kept or dropped according to the new overview.
void SyncInstanceCard::setOverview(SyncOverview overview, std::optional<Profile> profile)
{
    _overview = std::move(overview);
    _profile = std::move(profile);
    rebuild();
}

bool SyncInstanceCard::isTicking() const
{
    return _ticker.isActive();
}

QString SyncInstanceCard::statusText() const
{
    return plainTextOf(_status);
}

void SyncInstanceCard::rebuild()
{
    const bool zh = localizationsOf(parentWidget() ? parentWidget() : this).isChinese();
    const ThemeData &theme = KitTheme::theme();
    // Without a profile there is no instance colour, so the dot is hidden and the name comes from
    // the overview instead.
    _dot->setVisible(_profile.has_value());
    if (_profile) {
        QPixmap dot(10, 10);
        // A new pixmap has undefined content, so it is cleared before the circle is drawn; the
        // corners must stay transparent.
        dot.fill(Qt::transparent);
        QPainter painter(&dot);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(InstanceColors::at(_profile->colorIndex));
        painter.drawEllipse(0, 0, 10, 10);
        painter.end();
        _dot->setPixmap(dot);
    }
    setPlainText(_name, _profile ? _profile->displayName() : _overview.displayName);
    const int cached = _overview.cachedCount;
    setPlainText(_cached, zh ? QStringLiteral("已同步 %1 封").arg(cached) : QStringLiteral("Synced %1").arg(cached));
    // This tests whether a count is known, not whether it is above zero: a known 0 shows "0 to
    // sync", while no value shows "Remaining unknown".
    if (_overview.missingCount) {
        setPlainText(_missing, zh ? QStringLiteral("未同步 %1 封").arg(*_overview.missingCount)
                                  : QStringLiteral("%1 to sync").arg(*_overview.missingCount));
        // Clears the explanation that an earlier rebuild may have left when the count was unknown.
        _missing->setToolTip(QString());
    } else {
        setPlainText(_missing, zh ? QStringLiteral("剩余数量未知") : QStringLiteral("Remaining unknown"));
        _missing->setToolTip(zh ? QStringLiteral("服务端总数只有完整拉过一次列表才知道，所以刚装上时这里是空的。")
                                : QStringLiteral("The server total is only known after a full page of /email/list, so this is "
                                                 "blank on a fresh install."));
    }
    setPlainText(_lastSuccess, _overview.lastSuccessAt
                                   ? (zh ? QStringLiteral("上次成功：") : QStringLiteral("Last success: ")) +
                                         TimeUtils::formatListTime(_overview.lastSuccessAt, _clock)
                                   : (zh ? QStringLiteral("还没有成功同步过") : QStringLiteral("No successful sync yet")));
    _failures->setVisible(_overview.failures > 0);
    setPlainText(_failures, zh ? QStringLiteral("已连续失败 %1 次").arg(_overview.failures)
                               : QStringLiteral("Failed %1 times in a row").arg(_overview.failures));
    // No error is passed on as an empty string, and the label is hidden whenever the resulting
    // text is empty.
    const QString error = SyncTexts::lastErrorText(_overview.lastError.value_or(QString()), zh);
    _error->setVisible(!error.isEmpty());
    setPlainText(_error, error);
    // The button's label and icon follow the same flag that act() tests on a click, so the two
    // must stay in step.
    if (_overview.needsSignIn) {
        _action->setText(zh ? QStringLiteral("登录") : QStringLiteral("Sign in"));
        Icons::bindButtonIcon(_action, QStringLiteral("login"), ColorRole::onSecondaryContainer);
    } else {
        _action->setText(zh ? QStringLiteral("立即同步") : QStringLiteral("Sync now"));
        Icons::bindButtonIcon(_action, QStringLiteral("refresh"), ColorRole::onSecondaryContainer);
    }
    _action->setAccessibleName(_action->text());
    Q_UNUSED(theme);
    // The countdown ticks only while there is a next run.
    if (_overview.nextRunAt && !_ticker.isActive()) {
        // A ticker that is already running is kept, so repeated overviews do not restart its
        // second. The callback holds the card weakly and skips the work while the card is hidden.
        QPointer<SyncInstanceCard> self(this);
        _ticker = _clock.every(1000, [self] {
            if (self && self->isVisible())
                self->updateStatus();
        });
    } else if (!_overview.nextRunAt) {
        // With no next run there is nothing to count down, so the subscription is replaced by an
        // empty one. The next overview that has a run time starts a new one.
        _ticker = Subscription();
    }
    updateStatus();
}

// Redoes just the part of the card that depends on the time or the state, so a tick leaves the
// counts and errors alone. The text is worked out from the current time on each call and not by
// counting ticks, so ticks skipped while hidden do no harm.
void SyncInstanceCard::updateStatus()
{
    const bool zh = localizationsOf(parentWidget() ? parentWidget() : this).isChinese();
    const ThemeData &theme = KitTheme::theme();
    const QColor color = theme.color(statusColor(_overview));
    setPlainText(_status, SyncTexts::statusLabel(_overview, _clock.nowUtc(), zh));
    // The colour changes with the state, so it is written into the palette here and not bound to
    // one role as for the other labels.
    QPalette palette = _status->palette();
    palette.setColor(QPalette::WindowText, color);
    _status->setPalette(palette);
    _statusIcon->setPixmap(Icons::pixmap(statusIcon(_overview), 16, color, devicePixelRatioF()));
}

void SyncInstanceCard::act()
{
    // A signed-out instance is sent to its own login page, and no sync is tried.
    if (_overview.needsSignIn) {
        if (AppRouter *router = RouterView::routerOf(this))
            router->go(Routes::loginOf(_overview.profileId));
        return;
    }
    ProviderScope *scope = ProviderScope::of(this);
    if (!scope)
        return;
    // The values travel as parameters, which the coroutine keeps for itself. Captures would belong
    // to the lambda object, which is gone once act() returns.
    auto run = [](QPointer<SyncInstanceCard> self, std::shared_ptr<SyncScheduler> scheduler, QString profileId) -> QCoro::Task<void> {
        auto refreshing = scheduler->refreshNow(profileId);
        const bool started = co_await refreshing;
        // A sync that started gives no message here; the user is told only when it could not
        // start.
        if (!self || started)
            co_return;
        if (auto *area = MessageArea::of(self))
            area->show({SyncTexts::cannotSync(localizationsOf(self).isChinese())});
    };
    startDetached(run(QPointer<SyncInstanceCard>(this), scope->read(syncSchedulerProvider), _overview.profileId));
}

// ---- the page --------------------------------------------------------------------------

SyncStatusScreen::SyncStatusScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("syncStatusScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *bar = new QWidget(this);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(4, 0, 0, 0);
    auto *back = new IconButton(QStringLiteral("arrow_back"), QString(), ColorRole::onSurfaceVariant, 22, bar);
    back->setObjectName(QStringLiteral("syncStatusBack"));
    connect(back, &QToolButton::clicked, this, [this] {
        if (AppRouter *router = RouterView::routerOf(this)) {
            // The page may have been opened with nothing beneath it. Popping is then impossible,
            // so the user lands on the list of all mail.
            if (router->canPop())
                router->pop();
            else
                router->go(Routes::mailAll);
        }
    });
    barLayout->addWidget(back);
    auto *title = new QLabel(bar);
    title->setObjectName(QStringLiteral("syncStatusTitle"));
    applyTextStyle(title, TextStyle::titleLarge);
    barLayout->addWidget(title, 1);
    _syncAll = makeButton(ButtonVariant::text, QString(), QStringLiteral("sync"), bar);
    _syncAll->setObjectName(QStringLiteral("syncAllButton"));
    connect(_syncAll, &QPushButton::clicked, this, &SyncStatusScreen::syncAll);
    barLayout->addWidget(_syncAll);
    auto *band = new PaneHeaderBand(bar, this);
    layout->addWidget(band);

    _tabs = new QTabBar(this);
    _tabs->setObjectName(QStringLiteral("syncStatusTabs"));
    // The tabs start without text, and refresh() names them by index: 0 is pending, 1 is synced.
    _tabs->addTab(QString());
    _tabs->addTab(QString());
    _tabs->setExpanding(false);
    layout->addWidget(_tabs);

    _empty = new QLabel(this);
    _empty->setObjectName(QStringLiteral("syncStatusEmpty"));
    _empty->setAlignment(Qt::AlignCenter);
    KitTheme::bindColor(_empty, ColorRole::onSurfaceVariant);
    layout->addWidget(_empty, 1);

    _body = new QWidget(this);
    auto *body = new QVBoxLayout(_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    auto *cardsScroll = new QScrollArea(_body);
    cardsScroll->setFrameShape(QFrame::NoFrame);
    cardsScroll->setWidgetResizable(true);
    cardsScroll->setMaximumHeight(260);
    _cardsBox = new QWidget(cardsScroll);
    _cards = new QVBoxLayout(_cardsBox);
    _cards->setContentsMargins(16, 12, 16, 12);
    _cards->setSpacing(8);
    cardsScroll->setWidget(_cardsBox);
    body->addWidget(cardsScroll);
    body->addWidget(new Divider(0, ColorRole::outlineVariant, 1.0, _body));
    _pages = new QStackedWidget(_body);
    // Makes one scrolling page per list and stores its layout through the pointer. The order
    // matters: _pending becomes page 0 and _synced page 1, matching the tabs.
    for (QVBoxLayout **list : {&_pending, &_synced}) {
        auto *scroll = new QScrollArea(_pages);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        auto *content = new QWidget(scroll);
        *list = new QVBoxLayout(content);
        (*list)->setContentsMargins(0, 8, 0, 8);
        (*list)->setSpacing(0);
        scroll->setWidget(content);
        _pages->addWidget(scroll);
    }
    body->addWidget(_pages, 1);
    layout->addWidget(_body, 1);
    // The tab index is used as the page index without any mapping, so tabs and pages must be added
    // in the same order.
    connect(_tabs, &QTabBar::currentChanged, _pages, &QStackedWidget::setCurrentIndex);

    _title = title;
    _back = back;
    _cardsScroll = cardsScroll;
}

void SyncStatusScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The watcher needs a scope, which may be missing until the page sits in its window. The first
    // fill happens here, once; showing the page again does not rebuild it, as the watcher's
    // callback takes care of changes.
    if (!_watcher && ProviderScope::of(this)) {
        _watcher = new ProviderWatcher(this, [this] { refresh(); });
        refresh();
    }
}

QList<SyncInstanceCard *> SyncStatusScreen::cards() const
{
    return _cardsBox->findChildren<SyncInstanceCard *>(QString(), Qt::FindDirectChildrenOnly);
}

QString SyncStatusScreen::emptyText() const
{
    // Asks whether the label is hidden relative to the page, so the answer is right even while the
    // page itself is not on screen.
    return _empty->isVisibleTo(this) ? _empty->text() : QString();
}

QStringList SyncStatusScreen::rowTexts(int tab) const
{
    QStringList texts;
    // The tab must be 0 or 1, since any other index gives a null page. The rows sit several levels
    // deep and are found by the name that buildSection() gives them.
    QWidget *page = _pages->widget(tab);
    for (QWidget *row : page->findChildren<QWidget *>(QStringLiteral("syncRow")))
        texts << row->property("rowText").toString();
    return texts;
}

// Deletes the widgets at once, so cards() called right afterwards finds just the new ones. A
// stretch has no widget, and deleting null is harmless. Nested layouts are not emptied, which is
// enough here because these layouts hold plain widgets and a stretch.
static void clearLayout(QVBoxLayout *layout)
{
    QLayoutItem *item;
    while ((item = layout->takeAt(0))) {
        delete item->widget();
        delete item;
    }
}

void SyncStatusScreen::refresh()
{
    const bool zh = localizationsOf(this).isChinese();
    _title->setText(zh ? QStringLiteral("同步状态") : QStringLiteral("Sync status"));
    _back->setToolTip(zh ? QStringLiteral("返回") : QStringLiteral("Back"));
    _back->setAccessibleName(_back->toolTip());
    _tabs->setTabText(0, zh ? QStringLiteral("待同步") : QStringLiteral("Pending"));
    _tabs->setTabText(1, zh ? QStringLiteral("已同步") : QStringLiteral("Synced"));
    _syncAll->setText(zh ? QStringLiteral("立即全部同步") : QStringLiteral("Sync everything now"));
    _syncAll->setAccessibleName(_syncAll->text());
    // Taken from the flag so that a refresh in the middle of a batch does not enable the button
    // again.
    _syncAll->setEnabled(!_syncingAll);
    // Everything below reads providers, so without a watcher just the fixed texts are set.
    if (!_watcher)
        return;
    const QList<Profile> candidates = _watcher->watch(syncCandidatesProvider);
    _empty->setText(zh ? QStringLiteral("没有可用邮箱") : QStringLiteral("No mailbox available"));
    // Exactly one of the notice and the body is shown, depending on whether any profile can sync.
    _empty->setVisible(candidates.isEmpty());
    _body->setVisible(!candidates.isEmpty());

    clearLayout(_cards);
    const AsyncValue<QList<SyncOverview>> overview = _watcher->watch(syncOverviewProvider);
    Clock &clock = clockOf(this);
    // The cards follow the order of the candidates, and a candidate without an overview row gets
    // no card.
    for (const Profile &profile : candidates)
        if (const auto row = pickSyncOverview(overview, profile.id))
            _cards->addWidget(new SyncInstanceCard(*row, _watcher->watch(profileByIdProvider(profile.id)), clock, _cardsBox));
    _cards->addStretch(1);
    // The cards take the room they need, at most 260 px.
    int cardsHeight = 24;
    // The starting 24 is the layout's top and bottom margin of 12 each, and 8 is the spacing. Two
    // cards of 100 px give 24 + 108 + 108 = 240, which fits; a third gives 348, so the area stays
    // at 260 and scrolls.
    for (SyncInstanceCard *card : cards())
        cardsHeight += card->sizeHint().height() + 8;
    _cardsScroll->setFixedHeight(std::min(260, cardsHeight));

    clearLayout(_pending);
    clearLayout(_synced);
    for (const Profile &profile : candidates) {
        _pending->addWidget(buildSection(profile, true, zh));
        _synced->addWidget(buildSection(profile, false, zh));
    }
    // The stretch goes in after the sections to hold them at the top, and it has to be added again
    // because clearLayout() removed the old one.
    _pending->addStretch(1);
    _synced->addStretch(1);
}

// Builds one profile's part of a tab. It has no parent until the caller adds it to a layout, which
// takes it over. While loading it stays blank, on an error it holds just the message, with no
// mails just a hint, and otherwise a heading and one row per mail.
QWidget *SyncStatusScreen::buildSection(const Profile &profile, bool pending, bool zh)
{
    auto *section = new QWidget();
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->setSpacing(0);
    QList<SyncItem> items;
    std::optional<QString> error;
    bool loading = false;
    std::optional<MailRef> active;
    if (pending) {
        const AsyncValue<QList<SyncItem>> list = _watcher->watch(syncPendingProvider(profile.id));
        // Loading means neither a value nor an error has arrived. A list that has an old value as
        // well as an error keeps showing its rows, because the error is used only when there is no
        // value.
        loading = !list.hasValue() && !list.hasError();
        if (list.hasError() && !list.hasValue())
            error = list.errorMessage();
        items = list.valueOr({});
        // The ids of all the profile's pending mails go into a single statistics query, in place
        // of one query per row.
        QList<qint64> ids;
        for (const SyncItem &item : items)
            ids << item.row.emailId;
        const auto stats = _watcher->watch(syncAttachmentStatsProvider(AttachmentStatsQuery{profile.id, ids})).valueOr({});
        // Until the statistics arrive, or for a mail they do not mention, the item is passed with
        // no statistics at all, which is different from statistics of zero.
        for (SyncItem &item : items)
            item = withAttachmentStats(item, stats.contains(item.row.emailId) ? std::optional(stats.value(item.row.emailId))
                                                                              : std::nullopt);
        active = _watcher->watch(manualSyncProvider);
    } else {
        const AsyncValue<QList<MailRow>> list = _watcher->watch(syncedMailsProvider(profile.id));
        loading = !list.hasValue() && !list.hasError();
        if (list.hasError() && !list.hasValue())
            error = list.errorMessage();
        // A mail whose full body is not yet stored is left out of the synced tab. The others are
        // given the synced stage outright, so their rows get no button below.
        for (const MailRow &row : list.valueOr({}))
            if (row.hasFullBody)
                items << SyncItem{row, SyncStage::synced, 0, 0};
    }
    if (loading)
        return section;
    if (error) {
        layout->addWidget(plainLabel(*error, section));
        return section;
    }
    // The hint comes without the profile's name, so two profiles with no mails show it twice.
    if (items.isEmpty()) {
        auto *hint = mutedLabel(pending ? (zh ? QStringLiteral("没有待同步的邮件") : QStringLiteral("Nothing left to sync"))
                                        : (zh ? QStringLiteral("还没有已同步的邮件") : QStringLiteral("Nothing synced yet")),
                                section);
        hint->setContentsMargins(16, 8, 16, 8);
        layout->addWidget(hint);
        return section;
    }
    auto *heading = plainLabel(profile.displayName(), section);
    applyTextStyle(heading, TextStyle::titleSmall, QFont::DemiBold);
    heading->setContentsMargins(16, 8, 16, 4);
    layout->addWidget(heading);
    for (const SyncItem &item : items) {
        auto *row = new QWidget(section);
        // rowTexts() finds the rows by this name and reads the "rowText" property set below.
        row->setObjectName(QStringLiteral("syncRow"));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(16, 4, 12, 4);
        auto *texts = new QVBoxLayout();
        texts->setSpacing(0);
        const QString title = item.row.subject.isEmpty() ? (zh ? QStringLiteral("（无主题）") : QStringLiteral("(no subject)"))
                                                         : item.row.subject;
        auto *titleLabel = plainLabel(title, row);
        // The label's own text width is ignored, so a long subject cannot push the page wider than
        // its window or the button out of view.
        titleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        texts->addWidget(titleLabel);
        const QString subtitle = SyncTexts::rowSubtitle(item, zh);
        auto *subtitleLabel = mutedLabel(subtitle, row);
        subtitleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        texts->addWidget(subtitleLabel);
        line->addLayout(texts, 1);
        row->setProperty("rowText", title + QStringLiteral(" | ") + subtitle);
        const bool isActive = active && *active == item.ref();
        // The stage is tested first, so a synced mail shows neither a button nor a spinner. Of the
        // rest, the mail being fetched by hand gets the spinner and the others a button.
        if (item.stage == SyncStage::synced) {
            // Nothing to do.
        } else if (isActive) {
            line->addWidget(new CircularProgress(18, 2, row));
        } else {
            auto *sync = new IconButton(QStringLiteral("sync"), zh ? QStringLiteral("立即同步") : QStringLiteral("Sync now"),
                                        ColorRole::primary, 20, row);
            sync->setObjectName(QStringLiteral("syncRowAction"));
            // Copied for the click handler, because the item belongs to a list that ends with this
            // method.
            const MailRef ref = item.ref();
            QPointer<SyncStatusScreen> self(this);
            connect(sync, &QToolButton::clicked, this, [self, ref] {
                if (self && self->_watcher)
                    startDetached(self->_watcher->scope().read(manualSyncProvider.notifier)->sync(ref));
            });
            line->addWidget(sync);
        }
        layout->addWidget(row);
    }
    return section;
}

void SyncStatusScreen::syncAll()
{
    // The flag blocks a second batch while one is running. It is set before the coroutine starts,
    // so even a batch that ends at once finds it set and can clear it.
    if (_syncingAll || !_watcher)
        return;
    _syncingAll = true;
    _syncAll->setEnabled(false);
    auto run = [](QPointer<SyncStatusScreen> self, std::shared_ptr<ManualSyncController> manual) -> QCoro::Task<void> {
        // The exception is kept and not allowed out at once, because the flag and the button must
        // be restored after a failure too. Otherwise the page could not start another batch.
        std::exception_ptr failure;
        SyncBatchResult result;
        try {
            auto batch = manual->syncAll();
            result = co_await batch;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return; // the page is gone: no message
        self->_syncingAll = false;
        self->_syncAll->setEnabled(true);
        // Thrown on only after the page is usable again. This also ends the coroutine before the
        // summary, so a failed batch does not report an empty result.
        if (failure)
            std::rethrow_exception(failure);
        if (auto *area = MessageArea::of(self))
            area->show({SyncTexts::batchSummary(result, localizationsOf(self).isChinese())});
    };
    startDetached(run(QPointer<SyncStatusScreen>(this), _watcher->scope().read(manualSyncProvider.notifier)));
}
