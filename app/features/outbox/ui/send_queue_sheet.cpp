/*
 * Builds the sheet that lists queued mail and carries out the actions on it. showSendQueueSheet
 * opens it in a bottom sheet; its first show creates a watcher, and each change of the outbox then
 * rebuilds all tiles from scratch in refresh. A tile knows nothing of the repository: its buttons
 * call back into the sheet, which sends or discards the entry in a detached task. Those tasks can
 * outlive the sheet, so they hold the repository themselves and reach widgets through guarded
 * pointers.
 */
#include "features/outbox/ui/send_queue_sheet.h"

#include "core/ui/list_page_helpers.h"
#include "core/util/time_utils.h"
#include "data/repositories/send_repository.h"
#include "extension/ui/kit/bottom_sheet.h"
#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/divider.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/message_bar.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "features/outbox/outbox_status.h"
#include "features/outbox/ui/outbox_actions.h"
#include "features/outbox/ui/outbox_preview.h"
#include "features/outbox/ui/send_queue_bar.h"
#include "features/shell/routes.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"
#include "platform/async/task.h"
#include "platform/ui/provider_watcher.h"
#include "providers/core_providers.h"
#include "providers/sync_providers.h"
#include "router.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The sheet's list: as tall as its tiles want, so the sheet shows every queued send up to its
// own limit and the list scrolls beyond it. (A plain scroll area keeps the height its content
// had when first asked, one tile or none, and caps it at a couple of dozen lines.)
class QueueListScroll : public QScrollArea {
public:
    explicit QueueListScroll(QWidget *parent) : QScrollArea(parent) {}
    // Asks the content for its hint on each call instead of remembering one, and adds the frame on
    // both sides. The sheet turns the frame off, so there the hint is just the content's own.
    QSize sizeHint() const override
    {
        const QSize inner = widget() ? widget()->sizeHint() : QSize();
        return inner + QSize(frameWidth() * 2, frameWidth() * 2);
    }
    // QScrollArea installs itself as an event filter on the widget given to setWidget, which is
    // why the list's layout requests arrive here. The base class still gets each event, as it
    // resizes the content from them.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Tiles show after they are added: the list's height changes then, and the sheet follows.
        if (watched == widget() && event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }
    QSize minimumSizeHint() const override
    {
        // Room for one tile; the rest scrolls when the sheet is capped.
        const QList<QueueTile *> tiles = widget() ? widget()->findChildren<QueueTile *>() : QList<QueueTile *>();
        // The first tile stands for all of them, though tiles with a reason can be taller. A tile
        // hint of 44 without a frame gives a minimum height of 44; without tiles it is 0.
        const int tile = tiles.isEmpty() ? 0 : tiles.first()->sizeHint().height();
        return {QScrollArea::minimumSizeHint().width(), tile + frameWidth() * 2};
    }
};

} // namespace

// The tile is a snapshot: status and age are worked out once from the values passed in, and it has
// no update method. The sheet makes new tiles when the outbox changes.
QueueTile::QueueTile(const DbOutboxEntry &entry, const QDateTime &now, bool zh, std::function<void()> onSendNow,
                     std::function<void()> onCancel, QWidget *parent)
    : QWidget(parent), _entryId(entry.id)
{
    setObjectName(QStringLiteral("queueTile"));
    // A payload that cannot be decoded gives no value. The tile is still built, with its title in
    // the error colour, so the entry can be seen and deleted.
    const std::optional<SendPayload> payload = SendRepository::decodePayload(entry.payloadJson);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 6, 8, 6);
    row->setSpacing(8);
    auto *column = new QVBoxLayout();
    column->setSpacing(0);
    _title = plainLabel(OutboxTexts::title(payload, zh), this);
    applyTextStyle(_title, TextStyle::bodyMedium);
    KitTheme::bindColor(_title, payload ? ColorRole::onSurface : ColorRole::error);
    column->addWidget(_title);
    // The status and the age are present in each subtitle; the address joins them only when the
    // payload was decoded and names one. An undecodable entry therefore shows two parts instead of
    // three.
    QStringList parts{OutboxStatusX::label(OutboxStatusX::of(entry, now), zh, entry, now)};
    if (payload && !payload->receiveEmail.isEmpty())
        parts << OutboxTexts::addressedTo(payload->receiveEmail, zh);
    parts << TimeUtils::fromNow(entry.createdAt);
    _subtitle = plainLabel(parts.join(QStringLiteral(" · ")), this);
    applyTextStyle(_subtitle, TextStyle::bodySmall);
    KitTheme::bindColor(_subtitle, ColorRole::onSurfaceVariant);
    column->addWidget(_subtitle);
    // A missing error and an empty one are treated alike: no label is made, _reason stays null and
    // reasonText returns an empty string.
    if (const QString error = entry.lastError.value_or(QString()); !error.isEmpty()) {
        _reason = plainLabel(OutboxTexts::reason(error, zh), this);
        _reason->setWordWrap(true);
        applyTextStyle(_reason, TextStyle::bodySmall);
        KitTheme::bindColor(_reason, ColorRole::error);
        column->addWidget(_reason);
    }
    row->addLayout(column, 1);
    _sendNow = makeButton(ButtonVariant::text, zh ? QStringLiteral("立即发送") : QStringLiteral("Send now"), {}, this);
    // The callback is called without a check, so the caller must pass a non-empty function; the
    // same goes for onCancel.
    connect(_sendNow, &QPushButton::clicked, this, [onSendNow] { onSendNow(); });
    row->addWidget(_sendNow);
    _sendNow->setObjectName(QStringLiteral("queue-tile-send-now"));
    _cancel = new IconButton(QStringLiteral("close"), zh ? QStringLiteral("删除") : QStringLiteral("Delete"), ColorRole::error, 20, this);
    _cancel->setObjectName(QStringLiteral("queue-tile-delete"));
    connect(_cancel, &IconButton::clicked, this, [onCancel] { onCancel(); });
    row->addWidget(_cancel);
}

QString QueueTile::titleText() const
{
    return plainTextOf(_title);
}

QString QueueTile::subtitleText() const
{
    return plainTextOf(_subtitle);
}

QString QueueTile::reasonText() const
{
    return _reason ? plainTextOf(_reason) : QString();
}

// Only the fixed frame of the sheet is built here. The count and the tiles come with the first
// refresh, which needs the provider scope looked up in showEvent.
SendQueueSheet::SendQueueSheet(QWidget *context, QWidget *parent) : QWidget(parent), _context(context)
{
    setObjectName(QStringLiteral("sendQueueSheet"));
    // Without a context there is no locale to ask, and the texts fall back to English.
    const bool zh = context && localizationsOf(context).isChinese();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *head = new QVBoxLayout();
    head->setContentsMargins(16, 0, 16, 8);
    head->setSpacing(8);
    auto *title = new QLabel(zh ? QStringLiteral("发送队列") : QStringLiteral("Send queue"), this);
    applyTextStyle(title, TextStyle::titleMedium, QFont::DemiBold);
    head->addWidget(title);
    _count = new QLabel(this);
    applyTextStyle(_count, TextStyle::bodySmall);
    KitTheme::bindColor(_count, ColorRole::outline);
    head->addWidget(_count);
    layout->addLayout(head);
    _empty = new QLabel(OutboxTexts::empty(zh), this);
    _empty->setContentsMargins(16, 16, 16, 16);
    _empty->hide();
    layout->addWidget(_empty);
    _listHost = new QWidget(this);
    _listLayout = new QVBoxLayout(_listHost);
    _listLayout->setContentsMargins(0, 0, 0, 0);
    _listLayout->setSpacing(0);
    _scroll = new QueueListScroll(this);
    _scroll->setObjectName(QStringLiteral("sendQueueList"));
    _scroll->setFrameShape(QFrame::NoFrame);
    // Lets the scroll area stretch the list to its own width, so the tiles fill the sheet and
    // their reasons wrap instead of running off to the side.
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setWidget(_listHost);
    // The sheet's own colour shows through the list.
    _scroll->viewport()->setAutoFillBackground(false);
    _listHost->setAutoFillBackground(false);
    layout->addWidget(_scroll, 1);
    layout->addWidget(new Divider(0, ColorRole::outlineVariant, 0.5, this));
    _viewAll = makeButton(ButtonVariant::text, zh ? QStringLiteral("在发件箱中查看全部") : QStringLiteral("View all in Outbox"),
                          QStringLiteral("outbox"), this);
    connect(_viewAll, &QPushButton::clicked, this, [this] {
        // The pointer is copied to a local first because close() may take the sheet, and _context
        // with it, away before the router is looked up. The page itself can also be gone, hence
        // the null check below.
        QPointer<QWidget> context = _context;
        close();
        if (AppRouter *router = context ? RouterView::routerOf(context) : nullptr)
            router->push(Routes::outbox);
    });
    layout->addWidget(_viewAll, 0, Qt::AlignLeft);
}

void SendQueueSheet::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The scope is looked up from the opening page when there is one, and from the sheet itself
    // otherwise. A later show keeps the watcher already made.
    if (_watcher || !ProviderScope::of(_context ? static_cast<QObject *>(_context.data()) : this))
        return;
    _watcher = new ProviderWatcher(this, ProviderScope::of(_context ? static_cast<QObject *>(_context.data()) : this),
                                   [this] { refresh(); });
    refresh();
}

QList<QueueTile *> SendQueueSheet::tiles() const
{
    return _listHost->findChildren<QueueTile *>();
}

QString SendQueueSheet::countText() const
{
    return _count->text();
}

bool SendQueueSheet::showsEmpty() const
{
    // isHidden reports the label's own flag, whereas isVisible would also be false while the sheet
    // around it is not shown.
    return !_empty->isHidden();
}

// Rebuilds the whole list from the current outbox. Both watch calls below also subscribe, so a
// change in either the entries or the unrecorded reasons runs this again.
void SendQueueSheet::refresh()
{
    const bool zh = _context && localizationsOf(_context).isChinese();
    QList<DbOutboxEntry> queued;
    // A reason the database could not take (a full disk) is shown as the entry's own.
    for (const DbOutboxEntry &entry : OutboxStatusX::withUnrecorded(_watcher->watch(outboxProvider).valueOr({}),
                                                                    _watcher->watch(outboxUnrecordedProvider)))
        if (entry.status == QStringLiteral("pending"))
            queued << entry;
    _count->setText(OutboxTexts::queueCount(int(queued.size()), zh));
    // The old tiles and dividers must leave the layout before new ones are added, or entries would
    // appear twice.
    clearLayoutItems(_listLayout);
    _empty->setVisible(queued.isEmpty());
    _scroll->setVisible(!queued.isEmpty());
    // One time is taken for the whole pass, so the status of each tile is judged against the same
    // moment.
    const QDateTime now = OutboxPage::nowOf(_watcher);
    QPointer<SendQueueSheet> self(this);
    for (int i = 0; i < queued.size(); ++i) {
        // Dividers go between tiles only: three tiles get two.
        if (i > 0)
            _listLayout->addWidget(new Divider(16));
        // A copy, since the callbacks live as long as the tile and the queued list ends with this
        // method.
        const DbOutboxEntry entry = queued.at(i);
        _listLayout->addWidget(new QueueTile(
            entry, now, zh,
            [self, entry] {
                if (self)
                    self->sendNow(entry);
            },
            [self, entry] {
                if (self)
                    self->cancel(entry);
            }));
    }
    // The list takes its new size first; the scroll area's hint is read from it, and the sheet's
    // hint in turn from the scroll area.
    _listHost->adjustSize();
    _scroll->updateGeometry();  // the sheet takes the list's new height
    updateGeometry();
}

void SendQueueSheet::close()
{
    // Does nothing when this widget is not inside an open bottom sheet.
    if (BottomSheet *sheet = BottomSheet::openOver(this))
        sheet->dismiss();
}

// Closes the sheet at once and sends in the background; the outcome appears in the message area of
// the page that opened it.
void SendQueueSheet::sendNow(const DbOutboxEntry &entry)
{
    const bool zh = _context && localizationsOf(_context).isChinese();
    // The message area and the repository are fetched before close(), while the sheet and its
    // watcher are still there to ask.
    QPointer<MessageArea> area = _context ? MessageArea::of(_context) : nullptr;
    auto repository = _watcher->scope().read(sendRepositoryProvider);
    close();
    // The lambda captures nothing and gets its values as parameters. Parameters are copied into
    // the coroutine's frame and last until it ends, while captures would die with the temporary
    // lambda at the first suspension.
    startDetached([](std::shared_ptr<SendRepository> repository, QPointer<MessageArea> area, qint64 id,
                     bool zh) -> QCoro::Task<void> {
        bool sent = false;
        try {
            auto send = repository->sendDueNow(id);
            sent = co_await send;
        } catch (...) {
            // An exception and a false result end in the same failure message; nothing is thrown
            // out of the detached task.
            sent = false;
        }
        // The page may have closed during the send, in which case the result is not announced.
        if (area)
            area->show(MessageBarRequest{sent ? OutboxTexts::sent(zh) : OutboxTexts::failed(zh)});
    }(repository, area, entry.id, zh));
}

// Leaves the sheet open and asks first; the entry is discarded only after a yes. The tile is not
// removed here: it goes when the watched outbox changes and refresh runs.
void SendQueueSheet::cancel(const DbOutboxEntry &entry)
{
    const bool zh = _context && localizationsOf(_context).isChinese();
    // Read up front so that the task no longer needs the sheet's watcher once the question has
    // been answered.
    auto repository = _watcher->scope().read(sendRepositoryProvider);
    startDetached([](QPointer<SendQueueSheet> self, std::shared_ptr<SendRepository> repository, qint64 id,
                     bool zh) -> QCoro::Task<void> {
        auto ask = OutboxActions::confirm(self,
                                          zh ? QStringLiteral("取消这封排队中的邮件？它不会被发出。")
                                             : QStringLiteral("Cancel this queued message? It will not be sent."),
                                          zh ? QStringLiteral("删除") : QStringLiteral("Delete"), true);
        const bool yes = co_await ask;
        if (!yes)
            co_return;
        auto remove = repository->discard(id);
        co_await remove;
    }(QPointer<SendQueueSheet>(this), repository, entry.id, zh));
}

QCoro::Task<void> showSendQueueSheet(QWidget *context)
{
    // The context is passed twice: to the bottom sheet as the place to open over, and to the
    // content as the source of locale, scope, router and message area.
    QPointer<BottomSheet> sheet = BottomSheet::open(context, new SendQueueSheet(context), 0.7);
    auto closed = BottomSheet::closedOf(sheet);
    co_await closed;
}
