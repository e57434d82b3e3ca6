/*
 * Shows the outbox as a list of tiles, with a detail pane beside it when the page is wide enough,
 * and a button that sends everything at once. Changes from the providers, the route, the language
 * and the width all lead to refresh(), which rebuilds the frame if needed, then refills the list
 * and, with panes, updates the detail. The tiles are rebuilt on each pass, while the preview is
 * kept as long as its entry is the same. refresh() needs the watcher, which the first show inside
 * a provider scope creates. A tap goes through the router, so the selection normally comes back by
 * setRouteState().
 */
#include "features/outbox/ui/outbox_screen.h"

#include "core/theme/instance_colors.h"
#include "core/ui/list_page_helpers.h"
#include "core/util/time_utils.h"
#include "data/repositories/send_repository.h"
#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/circular_progress.h"
#include "extension/ui/kit/divider.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/message_bar.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "extension/ui/kit/theme_colors.h"
#include "core/error/app_exception.h"
#include "core/error/error_texts.h"
#include "features/mail_list/ui/list_page_layout.h"
#include "features/mail_list/ui/mail_panes.h"
#include "features/outbox/outbox_status.h"
#include "features/outbox/ui/outbox_actions.h"
#include "features/outbox/ui/outbox_preview.h"
#include "features/outbox/ui/outbox_status_chip.h"
#include "features/shell/routes.h"
#include "features/sync/ui/sync_status_panel.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"
#include "platform/async/task.h"
#include "platform/ui/provider_watcher.h"
#include "providers/profile_providers.h"
#include "providers/settings_providers.h"
#include "providers/sync_controller.h"
#include "providers/sync_providers.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

// ---- OutboxTile -------------------------------------------------------------------------------

OutboxTile::OutboxTile(Input input, QWidget *parent)
    : QWidget(parent), _entryId(input.entry.id), _selected(input.selected), _onTap(std::move(input.onTap))
{
    setObjectName(QStringLiteral("outboxTile"));
    setCursor(Qt::PointingHandCursor);
    const bool zh = input.zh;
    // Refers into `input`, which ends with the constructor. What the tile needs later, the id, the
    // selection and the tap action, is kept in members.
    const DbOutboxEntry &entry = input.entry;
    const std::optional<SendPayload> payload = SendRepository::decodePayload(entry.payloadJson);
    // Icon, colour and label all come from this one status, taken at `input.now`, so the three
    // match.
    const OutboxStatus status = OutboxStatusX::of(entry, input.now);
    const ColorRole statusColor = OutboxStatusX::color(status);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 4, 10);
    row->setSpacing(16);
    row->addWidget(new IconCircle(OutboxStatusX::iconName(status), statusColor, 40, 18, this), 0, Qt::AlignTop);
    auto *column = new QVBoxLayout();
    column->setSpacing(2);
    _title = plainLabel(OutboxTexts::title(payload, zh), this);
    applyTextStyle(_title, TextStyle::titleSmall);
    // An unreadable payload has no title of its own; the text OutboxTexts supplies for it is
    // marked by the error colour.
    KitTheme::bindColor(_title, payload ? ColorRole::onSurface : ColorRole::error);
    column->addWidget(_title);
    _summary = plainLabel(OutboxTexts::summary(payload, zh), this);
    _summary->setWordWrap(true);
    _summary->setMaximumHeight(_summary->fontMetrics().lineSpacing() * 2 + 2);
    applyTextStyle(_summary, TextStyle::bodySmall);
    KitTheme::bindColor(_summary, ColorRole::onSurfaceVariant);
    // An empty summary is hidden, not left as a blank line, so the status line moves up in its
    // place.
    _summary->setVisible(!_summary->text().isEmpty());
    column->addWidget(_summary);

    auto *statusLine = new QHBoxLayout();
    statusLine->setSpacing(8);
    _status = plainLabel(OutboxStatusX::label(status, zh, entry, input.now), this);
    applyTextStyle(_status, TextStyle::labelSmall, QFont::DemiBold);
    KitTheme::bindColor(_status, statusColor);
    statusLine->addWidget(_status);
    auto *age = plainLabel(TimeUtils::fromNow(entry.createdAt), this);
    applyTextStyle(age, TextStyle::bodySmall);
    KitTheme::bindColor(age, ColorRole::onSurfaceVariant);
    statusLine->addWidget(age);
    // A profile that was not found and one with an empty name are treated alike: no label.
    // Otherwise the name takes the colour of the profile's index, which tells accounts apart.
    if (input.profile && !input.profile->displayName().isEmpty()) {
        auto *name = plainLabel(input.profile->displayName(), this);
        name->setObjectName(QStringLiteral("outboxTileProfile"));
        applyTextStyle(name, TextStyle::bodySmall);
        KitTheme::bindColor(name, InstanceColors::at(input.profile->colorIndex));
        statusLine->addWidget(name);
    }
    statusLine->addStretch(1);
    column->addLayout(statusLine);
    const QString error = entry.lastError.value_or(QString());
    if (!error.isEmpty()) {
        auto *reason = plainLabel(OutboxTexts::reason(error, zh), this);
        reason->setWordWrap(true);
        reason->setMaximumHeight(reason->fontMetrics().lineSpacing() * 2 + 2);
        applyTextStyle(reason, TextStyle::bodySmall);
        KitTheme::bindColor(reason, ColorRole::error);
        column->addWidget(reason);
        // Notes are collected in the order they are laid out, reason first and then tries, and
        // noteTexts() keeps that order. An entry without an error or a try adds nothing.
        _notes << reason;
    }
    if (entry.attempts > 0) {
        auto *tries = plainLabel(OutboxTexts::attempts(entry.attempts, zh), this);
        applyTextStyle(tries, TextStyle::bodySmall);
        KitTheme::bindColor(tries, ColorRole::onSurfaceVariant);
        column->addWidget(tries);
        _notes << tries;
    }
    row->addLayout(column, 1);
    // The menu gets the page as well as its parent tile, because the tile is replaced at the next
    // refresh while the page stays.
    _menu = new OutboxEntryMenu(entry, input.now, zh, input.page, this);
    row->addWidget(_menu, 0, Qt::AlignTop);
    setAccessibleName(_title->text());
}

QString OutboxTile::titleText() const
{
    return plainTextOf(_title);
}

QString OutboxTile::summaryText() const
{
    return plainTextOf(_summary);
}

QString OutboxTile::statusText() const
{
    return plainTextOf(_status);
}

QStringList OutboxTile::noteTexts() const
{
    QStringList texts;
    for (const QLabel *label : _notes)
        texts << plainTextOf(label);
    return texts;
}

void OutboxTile::mouseReleaseEvent(QMouseEvent *event)
{
    // Acts on the release, and only inside the tile, so dragging off before letting go cancels the
    // tap. Other buttons are passed on without an action.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap)
        _onTap();
    QWidget::mouseReleaseEvent(event);
}

void OutboxTile::paintEvent(QPaintEvent *)
{
    if (!_selected)
        return;
    // Fills the background before the child widgets paint, so the text and icons lie on top of the
    // selection colour. An unselected tile paints nothing itself.
    QPainter painter(this);
    painter.fillRect(rect(), KitTheme::theme().color(ColorRole::secondaryContainer));
}

// ---- OutboxScreen -----------------------------------------------------------------------------

namespace {

QString sendAllIcon()
{
    // Falls back to the plain send icon when the icon font has no glyph for the first name.
    return Icons::codepoint(QStringLiteral("send_and_archive")) ? QStringLiteral("send_and_archive") : QStringLiteral("send");
}
} // namespace

// Sets up only an empty frame. The header and list are made by buildLayout() once there is a
// watcher, since the panes are created with it.
OutboxScreen::OutboxScreen(qint64 selected, QWidget *parent) : QWidget(parent), _selected(selected)
{
    setObjectName(QStringLiteral("outboxScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void OutboxScreen::setRouteState(const RouteState &state)
{
    // The route decides the selection: each new location sets it again.
    setSelected(outboxPreselectOf(state.location));
}

void OutboxScreen::setSelected(qint64 selected)
{
    // Before the first show the id is only stored, and the first refresh picks it up.
    _selected = selected;
    if (_watcher)
        refresh();
}

void OutboxScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Without a scope nothing is created and the next show tries again. Once the watcher exists,
    // later shows leave the page as it is.
    if (_watcher || !ProviderScope::of(this))
        return;
    _watcher = new ProviderWatcher(this, [this] { refresh(); });
    refresh();
}

void OutboxScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The page is built in one language: a new one builds it again.
    if (event->type() == QEvent::LanguageChange && _built) {
        // Clearing the flag makes refresh() call buildLayout() even though the number of panes is
        // the same; otherwise the title and the tooltip would keep the old language.
        _built = false;
        refresh();
    }
}

void OutboxScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Rebuilds only when the width crosses the limit between one column and two. Other size
    // changes are left to the layouts, so dragging the window edge does not recreate the tiles at
    // every step.
    if (_built && pageHasPanes(this) != _panesLayout)
        refresh();
}

QList<OutboxTile *> OutboxScreen::tiles() const
{
    // There is no list host until the first build, so an unshown page answers with an empty list.
    return _listHost ? _listHost->findChildren<OutboxTile *>() : QList<OutboxTile *>{};
}

OutboxTile *OutboxScreen::tileOf(qint64 entryId) const
{
    for (OutboxTile *tile : tiles())
        if (tile->entryId() == entryId)
            return tile;
    return nullptr;
}

bool OutboxScreen::isFlushShowing() const
{
    // Asks isHidden() and not isVisible(), which would be false for a running flush whenever the
    // page itself is not on screen.
    return _spinner && !_spinner->isHidden();
}

OutboxPreview *OutboxScreen::preview() const
{
    return _preview;
}

bool OutboxScreen::showsNoSelectionPane() const
{
    // The flag can stay set after a switch to one column, so the current layout has to be checked
    // with it.
    return _panesLayout && _noSelection;
}

bool OutboxScreen::showsEmptyView() const
{
    return _empty;
}

void OutboxScreen::buildLayout(bool panes)
{
    retirePageContent(_content);
    _panesLayout = panes;
    // The preview belonged to the old panes. Were it kept, updateDetail() would take the unchanged
    // entry as already shown and leave the new detail pane without it.
    _preview = nullptr;
    _previewEntry.reset();
    const bool zh = localizationsOf(this).isChinese();
    _title = new QLabel(zh ? QStringLiteral("发件箱") : QStringLiteral("Outbox"));
    _title->setObjectName(QStringLiteral("outboxTitle"));
    applyTextStyle(_title, TextStyle::titleMedium, QFont::DemiBold);
    _sendAll = new IconButton(sendAllIcon(), zh ? QStringLiteral("立即全部发出") : QStringLiteral("Send all now"));
    _sendAll->setObjectName(QStringLiteral("outboxSendAll"));
    connect(_sendAll, &IconButton::clicked, this, &OutboxScreen::sendAllNow);
    _spinner = new CircularProgress(18, 2);
    _spinner->hide();
    // The button and the spinner share one slot in the header, and refresh() shows exactly one of
    // them.
    auto *flush = new QWidget();
    auto *flushLayout = new QHBoxLayout(flush);
    flushLayout->setContentsMargins(0, 0, 0, 0);
    flushLayout->addWidget(_sendAll);
    flushLayout->addWidget(_spinner);
    const QList<QWidget *> actions{flush, new SyncStatusButton()};

    auto *column = new QWidget();
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    addListPageHeader(columnLayout, panes, _title, actions, QStringLiteral("outboxAppBar"));
    _listLayout = addScrollingRows(columnLayout, &_listHost);

    if (panes) {
        // In the narrow layout `_panes` is null, and refresh() uses that to skip the detail pane.
        _panes = makeListPanes(column, _watcher);
        _content = _panes;
    } else {
        _panes = nullptr;
        _content = column;
    }
    layout()->addWidget(_content);
    _built = true;
}

void OutboxScreen::refresh()
{
    if (!_watcher)
        return;
    const bool zh = localizationsOf(this).isChinese();
    // The unrecorded entries are merged in here, so they get tiles and also count for the "Send
    // all now" button.
    const QList<DbOutboxEntry> entries = OutboxStatusX::withUnrecorded(_watcher->watch(outboxProvider).valueOr({}),
                                                                      _watcher->watch(outboxUnrecordedProvider));
    const QList<Profile> profiles = _watcher->watch(profilesProvider).valueOr({});
    const bool flushing = _watcher->watch(outboxFlushingProvider);
    // Watched for its changes only: the value is not used here, but a new list width runs
    // refresh() again.
    _watcher->watch(paneListWidthProvider);
    const bool panes = pageHasPanes(this);
    // Has to come before the lines below, which use the button, spinner and list layout that
    // buildLayout() creates.
    if (!_built || panes != _panesLayout)
        buildLayout(panes);
    _sendAll->setVisible(!flushing);
    _spinner->setVisible(flushing);
    // With an empty outbox the button stays in view but disabled; during a flush the spinner takes
    // its place.
    _sendAll->setEnabled(!flushing && !entries.isEmpty());
    fillList(entries, profiles, zh);
    if (_panes)
        updateDetail(entries, profiles, zh);
}

void OutboxScreen::fillList(const QList<DbOutboxEntry> &entries, const QList<Profile> &profiles, bool zh)
{
    // The list is refilled from nothing each time, so pointers from tiles() or tileOf() should not
    // be held across a refresh.
    clearLayoutItems(_listLayout);
    _empty = entries.isEmpty();
    if (_empty) {
        _listLayout->addWidget(OutboxPage::emptyView(zh, true), 1);
        return;
    }
    auto *hint = new QLabel(OutboxTexts::hint(zh));
    hint->setWordWrap(true);
    hint->setContentsMargins(16, 12, 16, 8);
    applyTextStyle(hint, TextStyle::bodySmall);
    KitTheme::bindColor(hint, ColorRole::onSurfaceVariant);
    _listLayout->addWidget(hint);
    // All tiles share one time, so their statuses are compared at the same moment.
    const QDateTime now = OutboxPage::nowOf(_watcher);
    // The tap action holds a guarded pointer, so a call after the page is gone does nothing.
    QPointer<OutboxScreen> self(this);
    for (int i = 0; i < entries.size(); ++i) {
        // A divider goes before each tile but the first: three entries get two dividers, and none
        // trails the list.
        if (i > 0)
            _listLayout->addWidget(new Divider(72));
        const DbOutboxEntry &entry = entries.at(i);
        OutboxTile::Input input;
        input.entry = entry;
        input.profile = OutboxPage::profileOf(profiles, entry.profileId);
        input.now = now;
        input.zh = zh;
        // The highlight marks the entry shown in the detail pane, so the one-column layout has
        // none even if an id is still selected.
        input.selected = _panesLayout && entry.id == _selected;
        input.page = this;
        input.onTap = [self, id = entry.id] {
            if (self)
                self->open(id);
        };
        _listLayout->addWidget(new OutboxTile(input));
    }
    _listLayout->addStretch(1);
}

void OutboxScreen::updateDetail(const QList<DbOutboxEntry> &entries, const QList<Profile> &profiles, bool zh)
{
    std::optional<DbOutboxEntry> entry;
    for (const DbOutboxEntry &e : entries)
        if (e.id == _selected)
            entry = e;
    // Covers both an id that was never chosen and an entry that has left the outbox while it was
    // shown.
    if (!entry) {
        // The placeholder is not made again while it is showing. The rightPane() test is needed
        // after a rebuild, when `_noSelection` may still be true although the new panes hold
        // nothing on the right.
        if (!_noSelection || !_panes->rightPane()) {
            _panes->setOverridePane(new OutboxNoSelectionPane());
            _noSelection = true;
            _preview = nullptr;
            _previewEntry.reset();
        }
        return;
    }
    // Keeps the preview, and with it the scroll position, while its entry is equal to the last
    // one. Any change in the entry itself builds a new preview.
    if (_preview && _previewEntry == entry)
        return;
    const QStringList hosts = _watcher->watch(externalAllowedHostsProvider);
    QPointer<OutboxScreen> self(this);
    // Closing goes to the plain outbox route and does not touch `_selected` here, so the address
    // and the selection stay in step.
    auto *preview = new OutboxPreview({*entry, OutboxPage::profileOf(profiles, entry->profileId), hosts,
                                       OutboxPage::nowOf(_watcher), zh, [self] {
                                           if (AppRouter *router = self ? RouterView::routerOf(self) : nullptr)
                                               router->go(Routes::outbox);
                                       }});
    _panes->setOverridePane(preview);
    _preview = preview;
    _previewEntry = entry;
    _noSelection = false;
}

void OutboxScreen::open(qint64 entryId)
{
    AppRouter *router = RouterView::routerOf(this);
    // Without a router the wide layout can still show the entry by selecting it directly; the
    // narrow one has no page to open and ignores the tap.
    if (!router) {
        if (_panesLayout)
            setSelected(entryId);
        return;
    }
    // With panes the tap changes the current location to one that carries the selection. In one
    // column it pushes the entry's own page, so going back returns to the list.
    if (_panesLayout)
        router->go(Routes::outboxWith(entryId));
    else
        router->push(Routes::outboxDetailOf(entryId));
}

void OutboxScreen::sendAllNow()
{
    if (!_watcher)
        return;
    const bool zh = localizationsOf(this).isChinese();
    // The message area is found now, through the page, and held weakly because the page or the
    // area may be gone when the flush ends.
    QPointer<MessageArea> area = MessageArea::of(this);
    auto controller = _watcher->scope().read(outboxFlushingProvider.notifier);
    // The lambda captures nothing and takes its values as parameters: a coroutine copies its
    // parameters into its frame, while captures would die with the temporary lambda at the first
    // suspension. The shared pointer keeps the controller alive until the flush is done.
    startDetached([](std::shared_ptr<OutboxFlushController> controller, QPointer<MessageArea> area,
                     bool zh) -> QCoro::Task<void> {
        MessageBarRequest request;
        try {
            auto flush = controller->flush();
            const int sent = co_await flush;
            // The success text is made from the number the flush returns. Each catch branch below
            // fills the same request and marks it as an error, so every outcome ends in one
            // message.
            request.text = OutboxTexts::flushResult(sent, zh);
        } catch (const AppException &failure) {
            // Application errors can be put into the user's language, so they are caught apart
            // from standard exceptions, whose raw text is shown as it is.
            request.text = ErrorTexts::inLanguage(failure.message(), zh);
            request.error = true;
        } catch (const std::exception &failure) {
            request.text = QString::fromUtf8(failure.what());
            request.error = true;
        } catch (...) {
            request.text = OutboxTexts::failed(zh);
            request.error = true;
        }
        // Checked after the wait, since the area may have been destroyed in the meantime; the
        // result is then dropped silently.
        if (area)
            area->show(request);
    }(controller, area, zh));
}
