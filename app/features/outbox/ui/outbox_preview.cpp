/*
 * Builds the read-only view of one queued mail and the page that hosts it. OutboxEntryScreen looks
 * its entry up by id in the provider lists on each refresh, then swaps in either a fresh
 * OutboxPreview with an entry menu or a plain text when the entry is missing. OutboxPreview
 * decodes the payload once, in its constructor, and has no way to update, so a changed entry means
 * a new preview. The body of the page stays blank until a show event finds a provider scope,
 * because the watcher that feeds refresh() is made there. The OutboxPage helpers are shared with
 * the list page.
 */
#include "features/outbox/ui/outbox_preview.h"

#include "core/error/error_texts.h"
#include "core/theme/instance_colors.h"
#include "core/ui/app_bar.h"
#include "core/util/time_utils.h"
#include "data/repositories/send_repository.h"
#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/divider.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "features/mail_detail/ui/html_body_view.h"
#include "features/outbox/outbox_status.h"
#include "features/outbox/ui/outbox_actions.h"
#include "features/outbox/ui/outbox_status_chip.h"
#include "features/sync/ui/sync_status_panel.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"
#include "platform/async/clock.h"
#include "platform/ui/provider_watcher.h"
#include "providers/core_providers.h"
#include "providers/profile_providers.h"
#include "providers/settings_providers.h"
#include "providers/sync_providers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace OutboxPage {

QDateTime nowOf(ProviderWatcher *watcher)
{
    // A null clock and a throwing read both end at the system's UTC time below, so callers get a
    // usable time even when the scope cannot supply a clock.
    try {
        if (Clock *clock = watcher->scope().read(syncClockProvider))
            return clock->nowUtc();
    } catch (...) {
    }
    return QDateTime::currentDateTimeUtc();
}

std::optional<Profile> profileOf(const QList<Profile> &profiles, const QString &profileId)
{
    // The first match wins and is returned by value, so it outlives the list. An unknown id gives
    // nullopt, which the preview and the tile take as "leave the profile name out".
    for (const Profile &profile : profiles)
        if (profile.id == profileId)
            return profile;
    return std::nullopt;
}

QWidget *emptyView(bool zh, bool withHint)
{
    auto *view = new QWidget();
    view->setObjectName(QStringLiteral("outboxEmpty"));
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->setSpacing(8);
    // This stretch and its twin at the end share the spare height equally, which keeps the block
    // centred vertically. Remove one and the text moves to an edge.
    layout->addStretch(1);
    if (withHint)
        layout->addWidget(new IconView(QStringLiteral("outbox"), 48, ColorRole::outline, view), 0, Qt::AlignHCenter);
    auto *text = new QLabel(OutboxTexts::empty(zh), view);
    text->setObjectName(QStringLiteral("outboxEmptyText"));
    text->setAlignment(Qt::AlignCenter);
    applyTextStyle(text, TextStyle::titleSmall);
    layout->addWidget(text);
    if (withHint) {
        auto *hint = new QLabel(OutboxTexts::hint(zh), view);
        hint->setWordWrap(true);
        hint->setAlignment(Qt::AlignCenter);
        applyTextStyle(hint, TextStyle::bodySmall);
        KitTheme::bindColor(hint, ColorRole::onSurfaceVariant);
        layout->addWidget(hint);
    }
    layout->addStretch(1);
    return view;
}

} // namespace OutboxPage

// ---- PendingAttachmentRow ---------------------------------------------------------------------

QString PendingAttachmentRow::sizeTextOf(qint64 bytes)
{
    // The limits are powers of 1024: 1023 gives "1023 B", 1536 gives 1536 / 1024 = "1.5 KB" and
    // 3145728 gives "3.0 MB". A negative size shows as "0 B". MB is the largest unit, so 2 GiB
    // reads "2048.0 MB".
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(std::max<qint64>(bytes, 0));
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KB").arg(double(bytes) / 1024.0, 0, 'f', 1);
    return QStringLiteral("%1 MB").arg(double(bytes) / (1024.0 * 1024.0), 0, 'f', 1);
}

QString PendingAttachmentRow::iconOf(const QString &fileName, const QString &contentType)
{
    const QString type = contentType.toLower();
    // Takes what follows the last dot, so "report.tar.gz" gives "gz" and ends at the archive icon.
    // Without a dot, section() returns the whole name.
    const QString suffix = fileName.section(QLatin1Char('.'), -1).toLower();
    // The first match decides. Media kinds go by the declared type alone, PDF by type or suffix,
    // archives by suffix alone; a "scan.PDF" sent as a generic type still gets the PDF icon
    // because both strings are lowered first.
    if (type.startsWith(QStringLiteral("image/")))
        return QStringLiteral("image");
    if (type == QStringLiteral("application/pdf") || suffix == QStringLiteral("pdf"))
        return QStringLiteral("picture_as_pdf");
    if (type.startsWith(QStringLiteral("audio/")))
        return QStringLiteral("audiotrack");
    if (type.startsWith(QStringLiteral("video/")))
        return QStringLiteral("movie");
    if (QStringList{QStringLiteral("zip"), QStringLiteral("rar"), QStringLiteral("7z"), QStringLiteral("gz")}.contains(suffix))
        return QStringLiteral("folder_zip");
    return QStringLiteral("insert_drive_file");
}

PendingAttachmentRow::PendingAttachmentRow(const SendAttachment &attachment, bool zh, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("pendingAttachmentRow"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(12);
    layout->addWidget(new IconView(QStringLiteral("attach_file"), 18, ColorRole::onSurfaceVariant, this));
    auto *texts = new QVBoxLayout();
    texts->setSpacing(0);
    // The placeholder goes into the label itself, so nameText() returns it too for an attachment
    // without a name.
    _name = plainLabel(attachment.filename.isEmpty() ? (zh ? QStringLiteral("未知") : QStringLiteral("Unknown"))
                                                     : attachment.filename,
                       this);
    applyTextStyle(_name, TextStyle::bodyMedium);
    _size = plainLabel(sizeTextOf(attachment.size), this);
    applyTextStyle(_size, TextStyle::bodySmall);
    KitTheme::bindColor(_size, ColorRole::onSurfaceVariant);
    texts->addWidget(_name);
    texts->addWidget(_size);
    // The stretch of 1 gives the texts the spare width and pushes the file type icon to the right
    // edge.
    layout->addLayout(texts, 1);
    layout->addWidget(new IconView(iconOf(attachment.filename, attachment.contentType), 16, ColorRole::outline, this));
}

QString PendingAttachmentRow::nameText() const
{
    return plainTextOf(_name);
}

QString PendingAttachmentRow::sizeText() const
{
    return plainTextOf(_size);
}

// ---- OutboxPreview ----------------------------------------------------------------------------

namespace {
// Adds one wrapped text line and gives it the object name that texts() searches for. A label built
// in another way must set the same name to be listed there.
QLabel *addLine(QVBoxLayout *layout, QWidget *owner, const QString &text, TextStyle style, ThemeColor color,
                int weight = -1)
{
    auto *label = plainLabel(text, owner);
    label->setWordWrap(true);
    label->setObjectName(QStringLiteral("outboxPreviewLine"));
    applyTextStyle(label, style, weight);
    KitTheme::bindColor(label, color);
    layout->addWidget(label);
    return label;
}
} // namespace

OutboxPreview::OutboxPreview(Input input, QWidget *parent) : QScrollArea(parent), _entry(input.entry)
{
    setObjectName(QStringLiteral("outboxPreview"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    const bool zh = input.zh;
    // Made without a parent, since setWidget() hands it to the scroll area at the end of the
    // constructor. Each path out of the constructor has to reach that call, or the content is
    // neither shown nor owned.
    _content = new QWidget();
    auto *layout = new QVBoxLayout(_content);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(0);
    if (input.onClose) {
        auto *close = new IconButton(QStringLiteral("close"), zh ? QStringLiteral("关闭") : QStringLiteral("Close"),
                                     ColorRole::onSurfaceVariant, 20, _content);
        // The callback is copied into the lambda because `input` is a parameter and is gone once
        // the constructor returns, while the button can be clicked much later.
        connect(close, &IconButton::clicked, this, [onClose = input.onClose] { onClose(); });
        layout->addWidget(close, 0, Qt::AlignRight);
        _close = close;
    }
    // An empty result means the stored payload could not be read. The title then turns to the
    // error colour, and the constructor stops after the status and error lines.
    const std::optional<SendPayload> payload = SendRepository::decodePayload(_entry.payloadJson);
    _title = addLine(layout, _content, OutboxTexts::title(payload, zh), TextStyle::titleLarge,
                     payload ? ColorRole::onSurface : ColorRole::error, QFont::DemiBold);
    // Replaces the name set by addLine, which takes the title out of texts(); titleText() reads it
    // instead.
    _title->setObjectName(QStringLiteral("outboxPreviewTitle"));
    layout->addSpacing(6);
    QStringList meta;
    if (input.profile)
        meta << input.profile->displayName();
    meta << TimeUtils::fromNow(_entry.createdAt);
    addLine(layout, _content, meta.join(QStringLiteral(" · ")), TextStyle::bodySmall, ColorRole::onSurfaceVariant);
    layout->addSpacing(8);

    // The chip's status and its label are both worked out from the same `input.now`, so they
    // cannot disagree about an entry whose state depends on the time.
    const OutboxStatus status = OutboxStatusX::of(_entry, input.now);
    auto *statusRow = new QHBoxLayout();
    statusRow->setSpacing(8);
    statusRow->addWidget(new OutboxStatusChip(status, OutboxStatusX::label(status, zh, _entry, input.now), _content));
    // An entry that was not tried yet shows no count. The label is built by hand because it sits
    // in the status row, but it carries the shared name so that texts() still finds it.
    if (_entry.attempts > 0) {
        auto *tries = plainLabel(OutboxTexts::attempts(_entry.attempts, zh), _content);
        tries->setObjectName(QStringLiteral("outboxPreviewLine"));
        applyTextStyle(tries, TextStyle::bodySmall);
        KitTheme::bindColor(tries, ColorRole::onSurfaceVariant);
        statusRow->addWidget(tries);
    }
    statusRow->addStretch(1);
    layout->addLayout(statusRow);
    layout->addSpacing(8);
    const QString error = _entry.lastError.value_or(QString());
    if (!error.isEmpty())
        addLine(layout, _content, ErrorTexts::inLanguage(error, zh), TextStyle::bodySmall, ColorRole::error);
    // Tests the status stored in the entry, not the `status` derived above for the chip.
    if (_entry.status == QStringLiteral("unknown"))
        addLine(layout, _content, OutboxTexts::mayHaveGone(zh), TextStyle::bodySmall, ColorRole::tertiary);
    // Without a payload there are no recipients, attachments or body to show. `_body` stays null
    // on this path, so users of bodyView() must check it.
    if (!payload) {
        addLine(layout, _content, OutboxTexts::corrupted(zh), TextStyle::bodyMedium, ColorRole::error);
        layout->addStretch(1);
        setWidget(_content);
        return;
    }
    layout->addSpacing(8);
    addLine(layout, _content, OutboxTexts::addressedTo(payload->receiveEmail, zh), TextStyle::bodyMedium,
            ColorRole::onSurface);
    for (const SendAttachment &attachment : payload->attachments)
        layout->addWidget(new PendingAttachmentRow(attachment, zh, _content));
    layout->addSpacing(8);
    layout->addWidget(new Divider(0, ColorRole::outlineVariant, 0.5, _content));
    layout->addSpacing(8);
    _body = new HtmlBodyView(_content);
    // Sizing, allowed hosts and pixel handling are set before setContent(), so that the body is
    // first loaded with these rules in place.
    _body->setFitToContent(true);
    _body->setAllowedHosts(input.allowedHosts);
    _body->setQuietTrackingPixels(true);
    _body->setContent(payload->content, QString());
    layout->addWidget(_body);
    layout->addStretch(1);
    setWidget(_content);
}

QString OutboxPreview::titleText() const
{
    return plainTextOf(_title);
}

QStringList OutboxPreview::texts() const
{
    QStringList lines;
    // Finds the labels by name at any depth. Attachment names and sizes are left out because their
    // labels do not carry this name.
    for (const QLabel *label : _content->findChildren<QLabel *>(QStringLiteral("outboxPreviewLine")))
        lines << plainTextOf(label);
    return lines;
}

// ---- OutboxEntryScreen -----------------------------------------------------------------------

OutboxEntryScreen::OutboxEntryScreen(qint64 entryId, QWidget *parent) : QWidget(parent), _entryId(entryId)
{
    setObjectName(QStringLiteral("outboxEntryScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The English title is a placeholder; showEvent() replaces it in the current language once the
    // page has a provider scope.
    _bar = new AppBar(QStringLiteral("Outbox"), this);
    _bar->setBackVisible(true);
    connect(_bar, &AppBar::backPressed, this, [this] {
        // The router is looked up at the time of the press, and without one the press does
        // nothing.
        if (AppRouter *router = RouterView::routerOf(this))
            router->pop();
    });
    // The entry menu comes first, while the entry exists.
    _menuSlot = new QWidget(_bar);
    auto *slotLayout = new QHBoxLayout(_menuSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    _bar->addAction(_menuSlot);
    layout->addWidget(_bar);
    _body = new QWidget(this);
    _bodyLayout = new QVBoxLayout(_body);
    _bodyLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_body, 1);
}

void OutboxEntryScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Runs its setup once. A show without a provider scope leaves `_watcher` null, so a later show
    // tries again; after success, further shows return here and do not add a second sync button.
    if (_watcher || !ProviderScope::of(this))
        return;
    _watcher = new ProviderWatcher(this, [this] { refresh(); });
    _bar->setTitle(localizationsOf(this).isChinese() ? QStringLiteral("发件箱") : QStringLiteral("Outbox"));
    _bar->addAction(new SyncStatusButton());
    refresh();
}

void OutboxEntryScreen::refresh()
{
    const bool zh = localizationsOf(this).isChinese();
    // The recorded entries and the unrecorded ones are merged before the lookup, as on the list
    // page, so an id opened from there is searched in the same set.
    const QList<DbOutboxEntry> entries = OutboxStatusX::withUnrecorded(_watcher->watch(outboxProvider).valueOr({}),
                                                                      _watcher->watch(outboxUnrecordedProvider));
    const QList<Profile> profiles = _watcher->watch(profilesProvider).valueOr({});
    const QStringList hosts = _watcher->watch(externalAllowedHostsProvider);
    std::optional<DbOutboxEntry> entry;
    // The loop does not stop at a match, so with a repeated id the last entry would be used.
    for (const DbOutboxEntry &e : entries)
        if (e.id == _entryId)
            entry = e;
    // An unchanged entry keeps its preview. The second test matters on the first pass: `_shown`
    // starts empty and equals a missing entry, yet the empty label has still to be built.
    if (entry == _shown && (_preview || _empty))
        return;
    _shown = entry;
    // The old widgets go before the new ones are added, and each pointer is nulled at once because
    // preview(), entryMenu() and emptyLabel() hand them out and the check above relies on them.
    delete _preview;
    _preview = nullptr;
    delete _empty;
    _empty = nullptr;
    delete _menu;
    _menu = nullptr;
    // One time is taken for both the menu and the preview, so they judge the entry's status at the
    // same moment.
    const QDateTime now = OutboxPage::nowOf(_watcher);
    if (!entry) {
        _empty = new QLabel(OutboxTexts::empty(zh), _body);
        _empty->setAlignment(Qt::AlignCenter);
        _bodyLayout->addWidget(_empty);
        return;
    }
    _menu = new OutboxEntryMenu(*entry, now, zh, this, _menuSlot);
    _menuSlot->layout()->addWidget(_menu);
    // The last, empty field is the close action: the preview then builds no close button, and the
    // app bar's back button is the way out.
    _preview = new OutboxPreview({*entry, OutboxPage::profileOf(profiles, entry->profileId), hosts, now, zh, {}}, _body);
    _bodyLayout->addWidget(_preview);
}
