/*
 * Shows the actions for one mail attachment: preview, open elsewhere, share, save as and clear the
 * local copy. A click goes to start, which admits one step at a time; run then fetches a local
 * path if the step needs one, awaits the step and rebuilds the body from the state fields. The
 * steps get the sheet as a QPointer, because it can be closed or destroyed while they wait.
 * showAttachmentActions links the sheet to its BottomSheet in both directions and finishes when
 * that closes.
 */
#include "features/attachment/ui/attachment_sheet.h"

#include "core/error/app_exception.h"
#include "core/storage/attachment_launcher.h"
#include "core/storage/desktop_shell.h"
#include "core/storage/ui/dialog_folder_picker.h"
#include "core/ui/page_column.h"
#include "data/repositories/attachment_repository.h"
#include "extension/ui/kit/bottom_sheet.h"
#include "extension/ui/kit/divider.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/message_bar.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "features/attachment/attachment_format.h"
#include "features/attachment/attachment_mime.h"
#include "features/attachment/attachment_preview.h"
#include "features/attachment/ui/attachment_preview_dispatch.h"
#include "features/attachment/ui/attachment_saved_toast.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"
#include "platform/async/task.h"
#include "platform/state/provider_scope.h"
#include "providers/core_providers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

// Wraps the two repository calls as plain functions, so the sheet does not depend on the
// repository class. Each lambda shares ownership of the repository and keeps it alive during a
// transfer. The launcher is left unset here, and AttachmentSheet::launcher() creates it on first
// use.
const Provider<AttachmentSheetServices> attachmentSheetServicesProvider{
    "attachmentSheetServicesProvider", [](Ref &ref) {
        const std::shared_ptr<AttachmentRepository> repository = ref.watch(attachmentRepositoryProvider);
        AttachmentSheetServices services;
        services.ensureLocal = [repository](MailAttachment attachment, std::optional<QString> profileId,
                                            TransferProgress onProgress) {
            return repository->ensureLocal(std::move(attachment), std::move(profileId), std::move(onProgress));
        };
        services.removeLocal = [repository](MailAttachment attachment) {
            return repository->removeLocal(std::move(attachment));
        };
        return services;
    }};

namespace {
constexpr int sheetRowHeight = 52;
}

AttachmentActionRow::AttachmentActionRow(const QString &icon, const QString &title, const QString &subtitle,
                                         bool danger, QWidget *parent)
    : QAbstractButton(parent), _icon(icon), _subtitle(subtitle), _danger(danger)
{
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFont(textStyleFont(TextStyle::bodyLarge));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Colours are read from the theme at each paint, so a repaint is enough to follow a theme
    // change.
    KitTheme::watch(this, [this](const ThemeData &) { update(); });
}

QSize AttachmentActionRow::sizeHint() const
{
    // A row is 52 high, or 52 + 12 = 64 with a subtitle. The vertical size policy is Fixed, so
    // layouts keep exactly this height.
    return QSize(280, _subtitle.isEmpty() ? sheetRowHeight : sheetRowHeight + 12);
}

void AttachmentActionRow::paintEvent(QPaintEvent *)
{
    const ThemeData &theme = KitTheme::theme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The tint is stronger while pressed, but is drawn only for a row that is hovered or focused.
    if (underMouse() || hasFocus())
        painter.fillRect(rect(), withOpacity(theme.color(ColorRole::onSurface), isDown() ? 0.12 : 0.06));
    const QColor main = _danger ? theme.color(ColorRole::error) : theme.color(ColorRole::onSurface);
    painter.drawPixmap(16, (height() - 24) / 2, Icons::pixmap(_icon, 24, _danger ? main : theme.color(ColorRole::onSurfaceVariant),
                                                                devicePixelRatioF()));
    // The icon covers 16 to 40 horizontally, so the text starts 16 after it and ends 16 before the
    // right edge.
    const int left = 56;
    painter.setPen(main);
    painter.setFont(textStyleFont(TextStyle::bodyLarge));
    if (_subtitle.isEmpty()) {
        painter.drawText(QRect(left, 0, width() - left - 16, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        return;
    }
    // At height 64, half is 32: the title sits on the bottom of 0 to 34 and the subtitle hangs
    // from 34, so the two lines meet there whatever their font sizes.
    const int half = height() / 2;
    painter.drawText(QRect(left, 0, width() - left - 16, half + 2), Qt::AlignBottom | Qt::AlignLeft, text());
    painter.setPen(theme.color(ColorRole::onSurfaceVariant));
    painter.setFont(textStyleFont(TextStyle::bodySmall));
    painter.drawText(QRect(left, half + 2, width() - left - 16, half - 2), Qt::AlignTop | Qt::AlignLeft, _subtitle);
}

// The name and size labels are created once and stay; rebuild replaces only the body below them.
AttachmentSheet::AttachmentSheet(MailAttachment attachment, std::optional<QString> fallbackProfileId,
                                 AttachmentSheetServices services, bool chinese, QWidget *parent)
    : QWidget(parent), _attachment(std::move(attachment)), _fallbackProfileId(std::move(fallbackProfileId)),
      _services(std::move(services)), _chinese(chinese)
{
    setObjectName(QStringLiteral("attachment-sheet"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 4, 0, 16);
    _column->setSpacing(0);
    QLabel *name = plainLabel(shownAttachmentName(_attachment));
    name->setObjectName(QStringLiteral("attachment-sheet-name"));
    name->setWordWrap(true);
    applyTextStyle(name, TextStyle::titleMedium);
    KitTheme::bindColor(name, ColorRole::onSurface);
    // At most two lines.
    name->setMaximumHeight(QFontMetrics(name->font()).lineSpacing() * 2 + 2);
    _sizeLine = plainLabel(QString());
    _sizeLine->setObjectName(QStringLiteral("attachment-sheet-size"));
    applyTextStyle(_sizeLine, TextStyle::bodySmall);
    KitTheme::bindColor(_sizeLine, ColorRole::onSurfaceVariant);
    auto *header = new QVBoxLayout();
    header->setContentsMargins(20, 4, 20, 12);
    header->setSpacing(2);
    header->addWidget(name);
    header->addWidget(_sizeLine);
    _column->addLayout(header);
    rebuild();
}

QString AttachmentSheet::sizeLine() const
{
    QStringList parts;
    if (_attachment.size > 0)
        parts << formatAttachmentSize(_attachment.size);
    // _attachment is the sheet's own copy and keeps its localPath after a removal, so _cleared has
    // to override it.
    if (!_cleared && !_attachment.localPath.value_or(QString()).isEmpty())
        parts << (_chinese ? QStringLiteral("已下载") : QStringLiteral("Downloaded"));
    return parts.join(QStringLiteral(" · "));
}

QString AttachmentSheet::progressText() const
{
    if (!_busy)
        return QString();
    QString text = _chinese ? QStringLiteral("下载中…") : QStringLiteral("Downloading…");
    // A fraction of 0.456 gives "46%". Until a transfer has reported a usable total, the text has
    // no number.
    if (_progress)
        text += QStringLiteral(" %1%").arg(qRound(*_progress * 100));
    return text;
}

// Null while a step is busy, since the body then holds the progress bar and no rows, and null for
// an action that is not offered.
AttachmentActionRow *AttachmentSheet::row(const QString &objectName) const
{
    return _body ? _body->findChild<AttachmentActionRow *>(objectName) : nullptr;
}

// Replaces the whole body to match the current state. run calls it when a step starts and when it
// ends; progress reports in between change the existing bar and label directly.
void AttachmentSheet::rebuild()
{
    setPlainText(_sizeLine, sizeLine());
    // This can run inside the clicked signal of a row in the old body, because run proceeds
    // without suspending up to its first wait. Deleting the body directly would destroy the row
    // while it is still emitting.
    if (_body)
        retireWidget(_body);
    _body = new QWidget(this);
    // Both pointed into the old body. The progress callback tests them, so null keeps it from
    // writing to retired widgets.
    _bar = nullptr;
    _progressLabel = nullptr;
    auto *column = new QVBoxLayout(_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (_busy) {
        auto *box = new QVBoxLayout();
        box->setContentsMargins(20, 8, 20, 8);
        box->setSpacing(8);
        _bar = new QProgressBar(_body);
        _bar->setObjectName(QStringLiteral("attachment-sheet-progress"));
        _bar->setTextVisible(false);
        _bar->setFixedHeight(4);
        // Thousandths make the bar move more finely than whole percents: 0.456 becomes 456.
        if (_progress) {
            _bar->setRange(0, 1000);
            _bar->setValue(qRound(*_progress * 1000));
        } else {
            // An empty range makes QProgressBar show a busy animation, used while the fraction is
            // unknown.
            _bar->setRange(0, 0);
        }
        box->addWidget(_bar);
        _progressLabel = plainLabel(progressText(), _body);
        _progressLabel->setObjectName(QStringLiteral("attachment-sheet-progress-text"));
        applyTextStyle(_progressLabel, TextStyle::bodySmall);
        KitTheme::bindColor(_progressLabel, ColorRole::onSurfaceVariant);
        box->addWidget(_progressLabel);
        column->addLayout(box);
    } else {
        bool first = true;
        // Puts a divider before each row except the first, whichever row that is, since preview
        // may be absent.
        auto add = [&](const QString &name, const QString &icon, const QString &title, const QString &subtitle,
                       bool danger, Step step, bool needsCopy = true) {
            if (!first)
                column->addWidget(new Divider(16));
            first = false;
            auto *row = new AttachmentActionRow(icon, title, subtitle, danger, _body);
            row->setObjectName(name);
            // The step is captured by value because the parameters of add are gone by the time of
            // the click.
            connect(row, &QAbstractButton::clicked, this, [this, step, needsCopy] { start(step, needsCopy); });
            column->addWidget(row);
        };
        if (canPreview(_attachment))
            add(QStringLiteral("attachment-preview"), QStringLiteral("visibility"),
                _chinese ? QStringLiteral("预览") : QStringLiteral("Preview"), {}, false, &AttachmentSheet::preview);
        add(QStringLiteral("attachment-open"), QStringLiteral("open_in_new"),
            _chinese ? QStringLiteral("用其他应用打开") : QStringLiteral("Open with another app"), {}, false,
            &AttachmentSheet::open);
        add(QStringLiteral("attachment-share"), QStringLiteral("share"),
            _chinese ? QStringLiteral("分享") : QStringLiteral("Share"), {}, false, &AttachmentSheet::share);
        add(QStringLiteral("attachment-save"), QStringLiteral("save"),
            _chinese ? QStringLiteral("另存为") : QStringLiteral("Save as"), {}, false, &AttachmentSheet::saveAs);
        // Offered only while a local copy is known. The final false skips the fetch, which could
        // otherwise download a file just to delete it.
        if (!_cleared && !_attachment.localPath.value_or(QString()).isEmpty())
            add(QStringLiteral("attachment-clear"), QStringLiteral("delete"),
                _chinese ? QStringLiteral("清理缓存") : QStringLiteral("Clear cache"),
                _chinese ? QStringLiteral("已删除本地副本") : QStringLiteral("Local copy deleted"), true,
                &AttachmentSheet::clearCache, false);
    }
    // run clears the error before its first rebuild, so this line appears under the action rows
    // and not beside the progress bar.
    if (!_error.isEmpty()) {
        auto *line = new QHBoxLayout();
        line->setContentsMargins(20, 12, 20, 0);
        line->setSpacing(8);
        line->addWidget(new IconView(QStringLiteral("error_outline"), 16, ColorRole::error), 0, Qt::AlignTop);
        QLabel *text = plainLabel(_error, _body);
        text->setObjectName(QStringLiteral("attachment-sheet-error"));
        text->setWordWrap(true);
        applyTextStyle(text, TextStyle::bodySmall);
        KitTheme::bindColor(text, ColorRole::error);
        line->addWidget(text, 1);
        column->addLayout(line);
    }
    _column->addWidget(_body);
    // The sheet grows to what its content needs.
    if (QWidget *panel = parentWidget())
        panel->updateGeometry();
}

// Only stores the text; it becomes visible at the rebuild that run does after the step.
void AttachmentSheet::setError(const QString &text)
{
    _error = text;
}

// Created on first use and kept in _services, so a launcher supplied with the services takes
// precedence. The folder picker prefers the host's window, because saveAs passes this launcher on
// to a notice that is shown after the sheet has closed.
std::shared_ptr<AttachmentLauncher> AttachmentSheet::launcher()
{
    if (!_services.launcher) {
        QWidget *owner = _host ? _host->window() : window();
        _services.launcher = std::make_shared<AttachmentLauncher>(std::make_shared<SystemDesktopShell>(),
                                                                  std::make_shared<DialogFolderPicker>(owner),
                                                                  std::make_shared<NoSharePanel>());
    }
    return _services.launcher;
}

void AttachmentSheet::close()
{
    if (_closed)
        return;
    // Set before the signal, so slots that run at once already see a closed sheet and a nested
    // call returns early.
    _closed = true;
    emit closeRequested();
}

// Ignores clicks while a step runs or after closing. run sets _busy before its first wait, so two
// quick clicks cannot start two steps.
void AttachmentSheet::start(Step step, bool needsCopy)
{
    if (_busy || _closed)
        return;
    startDetached(run(QPointer<AttachmentSheet>(this), std::move(step), needsCopy));
}

// Carries one step from click to result. The sheet must exist on entry; after each wait it is used
// only if it still exists and is open. The step and the pointer are held by value in the coroutine
// frame.
QCoro::Task<void> AttachmentSheet::run(QPointer<AttachmentSheet> self, Step step, bool needsCopy)
{
    auto shown = [&self] { return self && !self->_closed; };
    self->_busy = true;
    self->_error.clear();
    self->_progress.reset();
    self->rebuild();
    // The task is detached, so nobody awaits it to receive an exception; each failure has to end
    // here as text on the sheet.
    try {
        QString path;
        if (needsCopy) {
            TransferProgress onProgress = [self](qint64 received, qint64 total) {
                // An unknown total is reported as zero or less; it cannot be divided by, and the
                // busy animation then stays.
                if (!self || self->_closed || total <= 0)
                    return;
                // 300 of 1200 bytes gives 0.25, so the bar goes to 250 and the text to 25%. A
                // count above the total is held at 1.0.
                self->_progress = qBound(0.0, double(received) / double(total), 1.0);
                if (self->_bar) {
                    self->_bar->setRange(0, 1000);
                    self->_bar->setValue(qRound(*self->_progress * 1000));
                }
                if (self->_progressLabel)
                    setPlainText(self->_progressLabel, self->progressText());
            };
            auto fetching = self->_services.ensureLocal(self->_attachment, self->_fallbackProfileId, onProgress);
            path = co_await fetching;
            // If the sheet was closed during the download, the step is not started, so no window
            // or dialog appears afterwards.
            if (!shown())
                co_return;
        }
        // _busy stays set during the step too, so the action rows return only after it has
        // finished.
        auto stepping = step(self, path);
        co_await stepping;
    } catch (const AppException &error) {
        if (shown())
            self->setError(error.message());
    } catch (const std::exception &error) {
        if (shown())
            self->setError(QString::fromUtf8(error.what()));
    } catch (...) {
        if (shown())
            self->setError(QStringLiteral("unknown error"));
    }
    // A step that succeeded by closing the sheet skips this. Otherwise the rows come back, with an
    // error or without the cleared copy's row.
    if (shown()) {
        self->_busy = false;
        self->rebuild();
    }
}

QCoro::Task<void> AttachmentSheet::preview(QPointer<AttachmentSheet> self, QString path)
{
    // The host and the attachment are copied before close(), after which the sheet may no longer
    // be used.
    QPointer<QWidget> host = self->_host ? self->_host.data() : self->window();
    const MailAttachment attachment = self->_attachment;
    self->close();
    // Detached, so this step ends now and does not wait until the user leaves the preview page.
    if (host)
        startDetached(openAttachmentPreview(host, attachment, path, shownAttachmentName(attachment)));
    co_return;
}

QCoro::Task<void> AttachmentSheet::open(QPointer<AttachmentSheet> self, QString path)
{
    const bool chinese = self->_chinese;
    auto opening = openAttachmentFile(self->_host ? self->_host.data() : self.data(), self->launcher(), path,
                                      AttachmentMime::of(self->_attachment), self->_attachment.displayName(), chinese);
    const std::optional<bool> opened = co_await opening;
    // An empty result means the user did not agree to run the file; the sheet stays open without
    // an error.
    if (!self || self->_closed || !opened)
        co_return;
    if (*opened)
        self->close();
    else
        self->setError(AttachmentTexts::cannotOpen(chinese));
}

QCoro::Task<void> AttachmentSheet::share(QPointer<AttachmentSheet> self, QString path)
{
    // Stays an empty rectangle when the sheet is hidden; otherwise it is the sheet's area in
    // screen coordinates.
    QRect origin;
    if (self->isVisible())
        origin = QRect(self->mapToGlobal(QPoint(0, 0)), self->size());
    auto sharing = self->launcher()->share(origin, {path}, self->_attachment.displayName());
    const bool shared = co_await sharing;
    if (!self || self->_closed)
        co_return;
    if (shared)
        self->close();
    else
        self->setError(self->_chinese ? QStringLiteral("这个平台没有分享面板，试试「另存为」")
                                      : QStringLiteral("No share sheet on this platform; try \"Save as\""));
}

QCoro::Task<void> AttachmentSheet::saveAs(QPointer<AttachmentSheet> self, QString path)
{
    // Taken first: the sheet may be gone when the copy is done.
    const bool chinese = self->_chinese;
    QPointer<QWidget> host = self->_host ? self->_host.data() : self->window();
    // Looked up from the host and not from the sheet, because the notice is shown once the sheet
    // has closed.
    QPointer<MessageArea> area = host ? MessageArea::of(host) : nullptr;
    const QString mime = AttachmentMime::of(self->_attachment);
    const std::shared_ptr<AttachmentLauncher> launcher = self->launcher();
    auto saving = launcher->saveAs(chinese ? QStringLiteral("另存为") : QStringLiteral("Save as"), path,
                                   self->_attachment.displayName());
    const std::optional<QString> saved = co_await saving;
    // An empty result leaves the sheet open with no error, and a sheet closed during the copy
    // shows no notice.
    if (!saved || !self || self->_closed)
        co_return;
    // From here on only local values are used, since closing may destroy the sheet.
    self->close();
    AttachmentSavedToast::show(chinese, area, mime, *saved, launcher, host);
}

// The path parameter goes unused because this step runs without a fetch. Setting _cleared makes
// the rebuild in run drop the "Downloaded" note and the clear row; if the removal throws, the flag
// stays unset and the error is shown.
QCoro::Task<void> AttachmentSheet::clearCache(QPointer<AttachmentSheet> self, QString)
{
    auto removing = self->_services.removeLocal(self->_attachment);
    co_await removing;
    if (self)
        self->_cleared = true;
}

QCoro::Task<void> showAttachmentActions(MailAttachment attachment, QWidget *context,
                                        std::optional<QString> fallbackProfileId)
{
    ProviderScope *scope = ProviderScope::of(context);
    AttachmentSheetServices services = scope ? scope->read(attachmentSheetServicesProvider) : AttachmentSheetServices{};
    auto *sheet = new AttachmentSheet(std::move(attachment), std::move(fallbackProfileId), std::move(services),
                                      localizationsOf(context).isChinese());
    // Set before the sheet can be clicked, so that previews, questions and notices attach to the
    // widget underneath and not to a sheet that is about to close.
    sheet->setHost(context);
    QPointer<BottomSheet> bottom = BottomSheet::open(context, sheet, 0.9);
    QPointer<AttachmentSheet> guard(sheet);
    // Closing the bottom sheet marks this one closed, which makes a step still waiting give up at
    // its next check. The connection below works the other way: a finished step asks for the
    // bottom sheet to be dismissed.
    QObject::connect(bottom, &BottomSheet::closed, sheet, [guard] {
        if (guard)
            guard->markClosed();
    });
    QObject::connect(sheet, &AttachmentSheet::closeRequested, bottom, [bottom] {
        if (bottom)
            bottom->dismiss();
    });
    // This waits only for the sheet to close; a detached download may still be running when the
    // task completes.
    auto closing = BottomSheet::closedOf(bottom);
    co_await closing;
}
