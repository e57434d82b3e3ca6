/*
 * Lists the downloaded attachments with the space they take, and deletes one copy or all of them.
 * The first show inside a provider scope creates the watcher and starts reload(), which reads the
 * repository into _attachments and _usage and then calls rebuild(). rebuild() makes the frame when
 * there is none or when the window crosses between narrow and wide, then refills the list and,
 * when wide, the preview pane. Deletions pass through run(), which holds _busy while it works and
 * reloads afterwards, so the view follows the repository instead of editing its own list.
 */
#include "features/settings/ui/attachment_cache_screen.h"

#include "core/theme/instance_colors.h"
#include "core/ui/list_page_helpers.h"
#include "core/util/time_utils.h"
#include "data/repositories/attachment_repository.h"
#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/circular_progress.h"
#include "extension/ui/kit/divider.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/question_dialog.h"
#include "extension/ui/kit/text_styles.h"
#include "features/attachment/attachment_format.h"
#include "features/attachment/attachment_preview.h"
#include "features/attachment/ui/attachment_preview_dispatch.h"
#include "features/attachment/ui/attachment_sheet.h"
#include "features/attachment/viewers/ui/viewer_page.h"
#include "features/mail_list/ui/list_page_layout.h"
#include "features/mail_list/ui/mail_panes.h"
#include "features/sync/ui/sync_status_panel.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"
#include "platform/ui/provider_watcher.h"
#include "providers/core_providers.h"
#include "providers/profile_providers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {
QLabel *mutedLabel(const QString &text, TextStyle style = TextStyle::bodySmall)
{
    auto *label = plainLabel(text);
    applyTextStyle(label, style);
    KitTheme::bindColor(label, ColorRole::onSurfaceVariant);
    return label;
}

QString iconFor(const MailAttachment &attachment)
{
    return iconOf(attachment);
}

// The kind icon in the instance colour on a circle of that colour at 18 %.
class KindBadge : public QWidget {
public:
    KindBadge(const QString &icon, const QColor &color, QWidget *parent) : QWidget(parent), _icon(icon), _color(color)
    {
        setObjectName(QStringLiteral("attachment-cache-badge"));
        setFixedSize(32, 32);
    }
    QColor color() const { return _color; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The alpha goes on a copy, so the icon painted afterwards still gets the full colour.
        QColor fill = _color;
        fill.setAlphaF(0.18);
        painter.setBrush(fill);
        painter.drawEllipse(rect());
        // The badge is 32 px wide and the icon 16 px, so an offset of (32 - 16) / 2 = 8 on both
        // axes centres it. The device pixel ratio is passed along so the pixmap can match the
        // screen's density.
        painter.drawPixmap(QPoint(8, 8), Icons::pixmap(_icon, 16, _color, devicePixelRatioF()));
    }

private:
    QString _icon;
    QColor _color;
};

// One downloaded attachment: kind badge in the instance colour, name, owner · size · time,
// and its delete button.
class AttachmentRow : public QWidget {
public:
    // An attachment whose profile is not among the stored ones comes without an owner: it gets
    // colour index 0 and the word "Unknown". The selected state is fixed here, so a new selection
    // shows only once showList() has built the rows again.
    AttachmentRow(const MailAttachment &attachment, const std::optional<Profile> &owner, bool selected, bool zh,
                  std::function<void()> onTap, std::function<void()> onDelete)
        : _onTap(std::move(onTap))
    {
        setObjectName(QStringLiteral("attachment-cache-row-") + AttachmentCacheScreen::keyOf(attachment));
        setCursor(Qt::PointingHandCursor);
        // A plain QWidget subclass does not paint a style sheet background by itself; without this
        // attribute the highlight of a selected row would not be drawn.
        setAttribute(Qt::WA_StyledBackground);
        if (selected)
            KitTheme::watch(this, [this](const ThemeData &c) {
                setStyleSheet(QStringLiteral("background: %1;").arg(cssColor(c.color(ColorRole::secondaryContainer))));
            });
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(16, 8, 8, 8);
        row->setSpacing(12);
        row->addWidget(new KindBadge(iconFor(attachment), InstanceColors::at(owner ? owner->colorIndex : 0), this));
        auto *texts = new QVBoxLayout();
        texts->setSpacing(2);
        auto *name = plainLabel(shownAttachmentName(attachment), this);
        name->setObjectName(QStringLiteral("attachment-cache-name"));
        applyTextStyle(name, TextStyle::bodyLarge);
        texts->addWidget(name);
        // The owner part is present in all cases; size and time join only when they are known. A
        // row with size 0 and a download time therefore reads as owner and time, with a single
        // separator between them.
        QStringList parts{owner ? owner->displayName() : (zh ? QStringLiteral("未知") : QStringLiteral("Unknown"))};
        if (attachment.size > 0)
            parts << formatAttachmentSize(attachment.size);
        if (attachment.downloadedAt)
            parts << TimeUtils::fromNow(attachment.downloadedAt);
        auto *subtitle = mutedLabel(parts.join(QStringLiteral(" · ")));
        subtitle->setObjectName(QStringLiteral("attachment-cache-subtitle"));
        texts->addWidget(subtitle);
        row->addLayout(texts, 1);
        auto *remove = new IconButton(QStringLiteral("delete_outline"), zh ? QStringLiteral("删除") : QStringLiteral("Delete"),
                                      ColorRole::onSurfaceVariant, 20, this);
        remove->setObjectName(QStringLiteral("attachment-cache-delete"));
        // The button handles its own mouse events, so a click on it deletes without also counting
        // as a tap on the row.
        connect(remove, &IconButton::clicked, this, [onDelete = std::move(onDelete)] { onDelete(); });
        row->addWidget(remove);
    }

protected:
    // Taps are taken on release and only inside the row, so pressing a row and dragging off it
    // before letting go does nothing.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap)
            _onTap();
        QWidget::mouseReleaseEvent(event);
    }

private:
    std::function<void()> _onTap;
};

// Stands in for the viewer when the preview hook returns null, is not set, or the attachment has
// no local path. The path is selectable so the user can copy it; an empty one is shown as
// "Unknown".
QWidget *fileCard(const MailAttachment &attachment, bool zh)
{
    auto *card = new QWidget();
    card->setObjectName(QStringLiteral("attachment-cache-file-card"));
    auto *column = new QVBoxLayout(card);
    column->addStretch(1);
    column->addWidget(new IconView(iconFor(attachment), 64, ColorRole::onSurfaceVariant, card), 0, Qt::AlignHCenter);
    auto *name = plainLabel(shownAttachmentName(attachment), card);
    name->setAlignment(Qt::AlignCenter);
    applyTextStyle(name, TextStyle::titleMedium);
    column->addWidget(name);
    const QString path = attachment.localPath.value_or(QString());
    auto *where = mutedLabel(path.isEmpty() ? (zh ? QStringLiteral("未知") : QStringLiteral("Unknown")) : path);
    where->setAlignment(Qt::AlignCenter);
    where->setWordWrap(true);
    where->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(where);
    column->addStretch(1);
    return card;
}
} // namespace

// Supplies the hooks used when the caller passes none. The preview hook returns null for a kind
// that cannot be previewed, which showPreview() answers with a file card. The actions hook starts
// its task detached, so a failure ends in the log instead of reaching the caller.
AttachmentCacheScreen::Hooks AttachmentCacheScreen::defaultHooks()
{
    Hooks hooks;
    hooks.preview = [](const MailAttachment &attachment) -> QWidget * {
        if (!canPreview(attachment))
            return nullptr;
        return buildAttachmentPreview(attachment, attachment.localPath.value_or(QString()),
                                      shownAttachmentName(attachment), true);
    };
    hooks.actions = [](const MailAttachment &attachment, QWidget *context) {
        startDetached(showAttachmentActions(attachment, context, attachment.profileId), [](std::exception_ptr failure) {
            DebugLog::write(QStringLiteral("附件缓存：附件操作失败：") + describeError(failure));
        });
    };
    return hooks;
}

// Builds just the empty outer layout. The content needs a provider scope, which is looked up
// through the widget tree, so it waits for showEvent().
AttachmentCacheScreen::AttachmentCacheScreen(Hooks hooks, QWidget *parent) : QWidget(parent), _hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("attachmentCacheScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

// The profile id is part of the key because the list mixes instances: attachment 7 of profile "a"
// and attachment 7 of profile "b" become "a:7" and "b:7" and stay distinct as selection and row
// names.
QString AttachmentCacheScreen::keyOf(const MailAttachment &attachment)
{
    return attachment.profileId + QLatin1Char(':') + QString::number(attachment.attId);
}

// Three files give "3 files · " followed by the formatted byte total.
QString AttachmentCacheScreen::usageText() const
{
    if (!_usage)
        return {};
    const bool zh = localizationsOf(this).isChinese();
    return QString::number(_usage->files) + (zh ? QStringLiteral(" 个文件 · ") : QStringLiteral(" files · ")) +
           formatAttachmentSize(_usage->bytes);
}

// Returns a copy, so callers may keep it while a reload replaces the list. Before the first load
// the list counts as empty and no key is found.
std::optional<MailAttachment> AttachmentCacheScreen::attachmentOf(const QString &key) const
{
    for (const MailAttachment &attachment : attachments())
        if (keyOf(attachment) == key)
            return attachment;
    return std::nullopt;
}

// Sets the page up once. Later shows return early because _watcher exists, and a show outside a
// provider scope leaves everything unset so that a later show can try again. rebuild() runs before
// reload() so the progress ring is visible while the repository is read.
void AttachmentCacheScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (_watcher || !ProviderScope::of(this))
        return;
    _watcher = new ProviderWatcher(this, [this] { rebuild(); });
    rebuild();
    startDetached(reload(), [](std::exception_ptr failure) {
        DebugLog::write(QStringLiteral("附件缓存读不到：") + describeError(failure));
    });
}

// Rebuilds only when the width crosses the boundary between one and two panes. Other resizes are
// left to the layouts, which keeps the list and the preview in place.
void AttachmentCacheScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (_built && pageHasPanes(this) != _wide)
        rebuild();
}

// Reads the list and the usage into locals and assigns both after the last wait, so no rebuild in
// between shows a new list beside an old total. The page may be destroyed during either wait,
// hence the check of self before any member is touched.
QCoro::Task<void> AttachmentCacheScreen::reload()
{
    QPointer<AttachmentCacheScreen> self(this);
    if (!_watcher)
        co_return;
    auto repository = _watcher->scope().read(attachmentRepositoryProvider);
    auto reading = repository->downloaded();
    QList<MailAttachment> list = co_await reading;
    auto measuring = repository->usage();
    const CacheUsage usage = co_await measuring;
    if (!self)
        co_return;
    self->_attachments = list;
    self->_usage = usage;
    // A selection whose copy has been deleted is dropped before rebuild(), so the pane falls back
    // to the prompt to pick an attachment.
    if (self->_selected && !self->attachmentOf(*self->_selected))
        self->_selected.reset();
    self->rebuild();
    emit self->reloaded();
}

// Runs one deletion at a time: a call made while _busy is set is ignored, not queued. The flag
// stays set through the reload that follows, so the next deletion works from the new list.
void AttachmentCacheScreen::run(std::function<QCoro::Task<void>()> action)
{
    if (_busy || !_watcher)
        return;
    _busy = true;
    // The lambda captures nothing and takes its state as parameters. Parameters are stored in the
    // coroutine frame, while captures would vanish with this local lambda at the first suspension.
    // It also keeps alive whatever the action itself has captured.
    auto running = [](QPointer<AttachmentCacheScreen> self, std::function<QCoro::Task<void>()> action) -> QCoro::Task<void> {
        try {
            auto acting = action();
            co_await acting;
            if (self) {
                auto reloading = self->reload();
                co_await reloading;
            }
        } catch (...) {
            // The flag is released before the exception goes on to the log handler; otherwise one
            // failed deletion would block all later ones.
            if (self)
                self->_busy = false;
            throw;
        }
        if (self)
            self->_busy = false;
    };
    startDetached(running(QPointer<AttachmentCacheScreen>(this), std::move(action)), [](std::exception_ptr failure) {
        DebugLog::write(QStringLiteral("附件缓存删除失败：") + describeError(failure));
    });
}

// Looks the key up again at the time of the click, so a row whose attachment has already left the
// list does nothing. The action owns a copy of the attachment and of the repository handle, and
// does not depend on the page while it runs.
void AttachmentCacheScreen::deleteCopy(const QString &key)
{
    const std::optional<MailAttachment> attachment = attachmentOf(key);
    if (!attachment || !_watcher)
        return;
    auto repository = _watcher->scope().read(attachmentRepositoryProvider);
    run([repository, attachment = *attachment] { return repository->removeLocal(attachment); });
}

// Does nothing before the first load or with an empty list. The confirmation is awaited in a
// detached coroutine, so this call returns while the dialog is still open.
void AttachmentCacheScreen::clearAll()
{
    if (!_watcher || attachments().isEmpty())
        return;
    const bool zh = localizationsOf(this).isChinese();
    QuestionRequest question;
    question.text = zh ? QStringLiteral("删掉所有已下载的附件？邮件本身不受影响，但下次打开要重新下载。")
                       : QStringLiteral("Delete every downloaded attachment? Your mail is untouched, but attachments will "
                                        "need downloading again.");
    question.cancelLabel = zh ? QStringLiteral("取消") : QStringLiteral("Cancel");
    question.confirmLabel = zh ? QStringLiteral("删除") : QStringLiteral("Delete");
    question.destructive = true;
    auto asking = [](QPointer<AttachmentCacheScreen> self, QuestionRequest question) -> QCoro::Task<void> {
        auto ask = QuestionDialog::ask(self, question);
        const bool yes = co_await ask;
        // The page can be closed while the question is open, so its pointer is tested again after
        // the answer. If another deletion started in the meantime, run() ignores this one.
        if (!yes || !self || !self->_watcher)
            co_return;
        auto repository = self->_watcher->scope().read(attachmentRepositoryProvider);
        self->run([repository] { return repository->clearAll(); });
    };
    startDetached(asking(QPointer<AttachmentCacheScreen>(this), question));
}

void AttachmentCacheScreen::tap(const QString &key)
{
    const std::optional<MailAttachment> attachment = attachmentOf(key);
    if (!attachment)
        return;
    // Uses the layout that was last built, not the current width, so the reaction matches what the
    // user sees.
    if (_wide) {
        _selected = key;
        rebuild();
    } else if (_hooks.actions) {
        _hooks.actions(*attachment, this);
    }
}

// Entry point for each change: first show, provider update, resize across the boundary, selection
// and reload. The frame is kept when the layout is unchanged, and just the list and preview are
// refreshed.
void AttachmentCacheScreen::rebuild()
{
    if (!_watcher)
        return;
    const bool zh = localizationsOf(this).isChinese();
    const bool wide = pageHasPanes(this);
    if (!_built || wide != _wide) {
        retirePageContent(_content);
        _wide = wide;
        _built = true;
        // The old panes go away with the old content, so the pointer and the remembered preview
        // key are reset to make showPreview() fill the new pane. _selected is kept: going from
        // wide to narrow and back shows the same attachment again.
        _panes = nullptr;
        _previewed.reset();
        auto *title = new QLabel(zh ? QStringLiteral("附件缓存") : QStringLiteral("Attachment cache"));
        title->setObjectName(QStringLiteral("attachment-cache-title"));
        applyTextStyle(title, TextStyle::titleMedium, QFont::DemiBold);
        auto *clear = new IconButton(QStringLiteral("delete_sweep"), zh ? QStringLiteral("清空全部附件") : QStringLiteral("Clear all attachments"),
                                     ColorRole::onSurfaceVariant, 22);
        clear->setObjectName(QStringLiteral("attachment-cache-clear-all"));
        connect(clear, &IconButton::clicked, this, &AttachmentCacheScreen::clearAll);
        _clearAll = clear;
        auto *list = new QWidget();
        auto *column = new QVBoxLayout(list);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        addListPageHeader(column, wide, title, {clear, new SyncStatusButton()});
        _listLayout = addScrollingRows(column, &_listHost);
        if (wide) {
            _panes = makeListPanes(list, _watcher);
            _content = _panes;
        } else {
            _content = list;
        }
        layout()->addWidget(_content);
    }
    _clearAll->setEnabled(_attachments && !_attachments->isEmpty());
    showList();
    if (_wide)
        showPreview();
}

// Empties the list and fills it from the current state: a ring before the first load, a usage
// header once known, then either a notice for an empty cache or one row per attachment.
void AttachmentCacheScreen::showList()
{
    const bool zh = localizationsOf(this).isChinese();
    clearLayoutItems(_listLayout);
    if (!_attachments) {
        auto *ring = new CircularProgress(28, 3);
        _listLayout->addStretch(1);
        _listLayout->addWidget(ring, 0, Qt::AlignHCenter);
        _listLayout->addStretch(1);
        return;
    }
    if (_usage) {
        auto *header = new QWidget();
        header->setObjectName(QStringLiteral("attachment-cache-usage"));
        auto *column = new QVBoxLayout(header);
        column->setContentsMargins(16, 12, 16, 12);
        column->setSpacing(2);
        auto *count = plainLabel(usageText(), header);
        count->setObjectName(QStringLiteral("attachment-cache-usage-text"));
        applyTextStyle(count, TextStyle::titleSmall);
        column->addWidget(count);
        column->addWidget(mutedLabel(zh ? QStringLiteral("已下载的附件会留在这里，方便离线打开")
                                        : QStringLiteral("Downloaded attachments are kept here for offline use")));
        _listLayout->addWidget(header);
    }
    if (_attachments->isEmpty()) {
        auto *empty = mutedLabel(zh ? QStringLiteral("还没有下载过附件") : QStringLiteral("No attachments downloaded yet"),
                                 TextStyle::bodyMedium);
        empty->setObjectName(QStringLiteral("attachment-cache-empty"));
        empty->setAlignment(Qt::AlignCenter);
        _listLayout->addStretch(1);
        _listLayout->addWidget(empty);
        _listLayout->addStretch(1);
        return;
    }
    _listLayout->addWidget(new Divider());
    // Watching the provider here makes a changed profile trigger rebuild(), which updates owner
    // names and colours. While the profiles have no value the map is empty and the rows show an
    // unknown owner.
    QHash<QString, Profile> profiles;
    for (const Profile &profile : _watcher->watch(profilesProvider).valueOr({}))
        profiles.insert(profile.id, profile);
    QPointer<AttachmentCacheScreen> self(this);
    for (const MailAttachment &attachment : *_attachments) {
        const QString key = keyOf(attachment);
        const std::optional<Profile> owner =
            profiles.contains(attachment.profileId) ? std::optional<Profile>(profiles.value(attachment.profileId)) : std::nullopt;
        // The highlight is limited to the wide layout, since a selection kept from there has no
        // preview to refer to on a narrow page. The callbacks hold a guarded pointer and the key,
        // not the list element, which a reload replaces.
        _listLayout->addWidget(new AttachmentRow(
            attachment, owner, _wide && _selected == key, zh,
            [self, key] {
                if (self)
                    self->tap(key);
            },
            [self, key] {
                if (self)
                    self->deleteCopy(key);
            }));
    }
    _listLayout->addStretch(1);
}

void AttachmentCacheScreen::showPreview()
{
    if (!_panes)
        return;
    const bool zh = localizationsOf(this).isChinese();
    const std::optional<MailAttachment> attachment = _selected ? attachmentOf(*_selected) : std::nullopt;
    const std::optional<QString> key = attachment ? std::optional<QString>(keyOf(*attachment)) : std::nullopt;
    // Rebuilds also come from profile changes and reloads, so the pane is left alone while it
    // shows the same attachment; otherwise the viewer would be recreated each time. Two empty keys
    // count as equal too, which keeps the prompt in place.
    if (_previewed == key && _panes->rightPane())
        return;
    _previewed = key;
    auto *pane = new QWidget();
    auto *column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (!attachment) {
        pane->setObjectName(QStringLiteral("attachment-cache-no-selection"));
        column->addStretch(1);
        column->addWidget(new IconView(QStringLiteral("attach_file"), 48, ColorRole::outline, pane), 0, Qt::AlignHCenter);
        auto *text = mutedLabel(zh ? QStringLiteral("选择一个附件") : QStringLiteral("Pick an attachment"), TextStyle::bodyMedium);
        text->setAlignment(Qt::AlignCenter);
        column->addWidget(text);
        column->addStretch(1);
        _panes->setOverridePane(pane);
        return;
    }
    pane->setObjectName(QStringLiteral("attachment-cache-preview"));
    QWidget *viewer = nullptr;
    // The viewer hook is asked only when there is a local path to open. Null from it is a normal
    // answer and leads to the file card.
    if (attachment->localPath && !attachment->localPath->isEmpty() && _hooks.preview)
        viewer = _hooks.preview(*attachment);
    if (!viewer)
        viewer = fileCard(*attachment, zh);
    viewer->setProperty("attachmentKey", *key);
    column->addWidget(viewer, 1);
    column->addWidget(new Divider());
    auto *bar = new QHBoxLayout();
    bar->setContentsMargins(16, 6, 8, 6);
    bar->addWidget(plainLabel(attachment->displayName(), pane), 1);
    auto *size = mutedLabel(formatAttachmentSize(attachment->size));
    size->setFixedWidth(140);
    size->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    bar->addWidget(size);
    auto *open = new IconButton(QStringLiteral("open_in_new"), zh ? QStringLiteral("用其他应用打开") : QStringLiteral("Open with another app"),
                                ColorRole::onSurfaceVariant, 20, pane);
    open->setObjectName(QStringLiteral("attachment-cache-open"));
    QPointer<AttachmentCacheScreen> self(this);
    // The pane is the connection's context, so the connection ends when the pane is replaced. The
    // attachment is captured by value because the local one is gone by the time of a click.
    connect(open, &IconButton::clicked, pane, [self, a = *attachment] {
        if (self && self->_hooks.actions)
            self->_hooks.actions(a, self);
    });
    bar->addWidget(open);
    auto *remove = new IconButton(QStringLiteral("delete_outline"), zh ? QStringLiteral("删除") : QStringLiteral("Delete"),
                                  ColorRole::error, 20, pane);
    remove->setObjectName(QStringLiteral("attachment-cache-preview-delete"));
    // After the deletion, reload() finds the key missing, clears the selection and so replaces
    // this pane with the prompt.
    connect(remove, &IconButton::clicked, pane, [self, k = *key] {
        if (self)
            self->deleteCopy(k);
    });
    bar->addWidget(remove);
    column->addLayout(bar);
    _panes->setOverridePane(pane);
}
