/*
 * Builds the strip of attachment chips with its summary line, and the panel that shows how far a
 * send has got. `setAttachments` takes the whole new state each time and compares it with the
 * stored one: if nothing but download progress differs, it updates the existing bars, otherwise it
 * discards the chips and builds new ones. Clicks on a chip go out through the callbacks and change
 * nothing here, so a chip disappears once the owner passes in lists without it. Both widgets turn
 * a share of 0 to 1 into a bar position in thousandths, and a missing share into a moving bar.
 */
#include "features/compose/ui/attachment_chips.h"

#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "extension/ui/kit/theme_colors.h"
#include "features/compose/compose_attachments.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

QFrame *chipFrame(const QString &filename, QWidget *parent)
{
    auto *chip = new QFrame(parent);
    chip->setObjectName(QStringLiteral("attachment-chip-") + filename);
    KitTheme::watch(chip, [chip](const ThemeData &t) {
        chip->setStyleSheet(QStringLiteral("QFrame#%1 { border: 1px solid %2; border-radius: 8px; }")
                                .arg(chip->objectName(), cssColor(t.color(ColorRole::outlineVariant))));
    });
    return chip;
}

// The start of a chip: file icon and "name · size".
QHBoxLayout *chipRow(QFrame *chip, const QString &filename, qint64 size)
{
    auto *row = new QHBoxLayout(chip);
    row->setContentsMargins(8, 2, 2, 2);
    row->setSpacing(6);
    row->addWidget(new IconView(QStringLiteral("insert_drive_file"), 16, ColorRole::onSurfaceVariant, chip));
    auto *label = plainLabel(filename + QStringLiteral(" · ") + formatBytes(size), chip);
    applyTextStyle(label, TextStyle::labelMedium);
    row->addWidget(label);
    return row;
}

// The chip is the context object of the connection, so the callback is dropped together with the
// chip.
void addRemoveButton(QFrame *chip, QHBoxLayout *row, bool zh, std::function<void()> onRemove)
{
    auto *remove = new IconButton(QStringLiteral("close"), zh ? QStringLiteral("删除") : QStringLiteral("Delete"),
                                  ColorRole::onSurfaceVariant, 16, chip);
    remove->setObjectName(QStringLiteral("attachment-remove"));
    QObject::connect(remove, &IconButton::clicked, chip, std::move(onRemove));
    row->addWidget(remove);
}

// `chipRow` runs first, as an argument, and installs the layout that the delete button is then
// appended to.
QFrame *chipOf(const SendAttachment &attachment, bool zh, std::function<void()> onRemove, QWidget *parent)
{
    QFrame *chip = chipFrame(attachment.filename, parent);
    addRemoveButton(chip, chipRow(chip, attachment.filename, attachment.size), zh, std::move(onRemove));
    return chip;
}

// A forwarded attachment on its way: a bar with its progress (moving before the first bytes),
// or "Download failed" with the reason as tooltip and a button to try again.
QFrame *forwardedChipOf(const ForwardedAttachment &item, bool zh, QProgressBar **bar, std::function<void()> onRetry,
                        std::function<void()> onRemove, QWidget *parent)
{
    QFrame *chip = chipFrame(item.filename, parent);
    // Marks the chip as a forwarded one, since `chips()` returns both kinds in one list.
    chip->setProperty("forwarded", true);
    QHBoxLayout *row = chipRow(chip, item.filename, item.size);
    *bar = nullptr;
    if (item.error) {
        auto *failed = plainLabel(zh ? QStringLiteral("下载失败") : QStringLiteral("Download failed"), chip);
        failed->setObjectName(QStringLiteral("attachment-failed"));
        failed->setToolTip(*item.error);
        applyTextStyle(failed, TextStyle::labelSmall);
        KitTheme::bindColor(failed, ColorRole::error);
        row->addWidget(failed);
        auto *retry = new IconButton(QStringLiteral("refresh"), zh ? QStringLiteral("重试") : QStringLiteral("Try again"),
                                     ColorRole::onSurfaceVariant, 16, chip);
        retry->setObjectName(QStringLiteral("attachment-retry"));
        QObject::connect(retry, &IconButton::clicked, chip, std::move(onRetry));
        row->addWidget(retry);
    } else {
        // The bar gets no value here. `setAttachments` files it under the attachment's id and
        // `showProgress` then fills it.
        auto *progress = new QProgressBar(chip);
        progress->setObjectName(QStringLiteral("attachment-progress"));
        progress->setTextVisible(false);
        progress->setFixedSize(56, 4);
        progress->setToolTip(zh ? QStringLiteral("正在下载") : QStringLiteral("Downloading"));
        row->addWidget(progress);
        *bar = progress;
    }
    addRemoveButton(chip, row, zh, std::move(onRemove));
    return chip;
}

// A range of 0 to 0 is Qt's busy indicator, used while the progress is unknown. With a value, the
// range has to be set back to 0 to 1000 first, or the bar would stay busy.
void setBar(QProgressBar *bar, std::optional<double> progress)
{
    if (!progress) {
        bar->setRange(0, 0);
        return;
    }
    bar->setRange(0, 1000);
    // Clamped before scaling, so a share outside 0 to 1 stays within the range: 0.25 gives 250 and
    // 1.2 gives 1000.
    bar->setValue(int(std::round(std::clamp(*progress, 0.0, 1.0) * 1000)));
}

// The same chips: the same items with the same failures, whatever their progress.
bool sameChips(const QList<ForwardedAttachment> &a, const QList<ForwardedAttachment> &b)
{
    // The sizes must match before the loop, which indexes both lists with the same `i`.
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        // `error` is compared because a failed item has a retry button where a running one has a
        // bar, so a change there needs a new chip. `progress` is left out on purpose: including it
        // would rebuild the strip at every step of a download.
        if (a[i].attId != b[i].attId || a[i].filename != b[i].filename || a[i].size != b[i].size || a[i].error != b[i].error)
            return false;
    }
    return true;
}

} // namespace

AttachmentChips::AttachmentChips(std::function<void(const SendAttachment &)> remove, QWidget *parent)
    : QWidget(parent), _remove(std::move(remove))
{
    setObjectName(QStringLiteral("compose-attachments"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 0, 16, 0);
    column->setSpacing(2);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFixedHeight(44);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _strip = new QWidget(scroll);
    _chips = new QHBoxLayout(_strip);
    _chips->setContentsMargins(0, 4, 0, 4);
    _chips->setSpacing(8);
    scroll->setWidget(_strip);
    column->addWidget(scroll);
    _summary = plainLabel(QString(), this);
    _summary->setObjectName(QStringLiteral("compose-attachments-total"));
    applyTextStyle(_summary, TextStyle::labelSmall);
    column->addWidget(_summary);
    // Starts hidden to match the empty lists it starts with; `setAttachments` compares
    // `isHidden()` with emptiness.
    hide();
}

// Call this before `setAttachments`: each forwarded chip copies these callbacks when it is built,
// so chips already shown keep the earlier ones.
void AttachmentChips::setForwardedActions(std::function<void(qint64)> remove, std::function<void(qint64)> retry)
{
    _removeForwarded = std::move(remove);
    _retryForwarded = std::move(retry);
}

void AttachmentChips::setAttachments(const QList<SendAttachment> &attachments, bool zh,
                                     const QList<ForwardedAttachment> &forwarded)
{
    // `isHidden()` tells whether this widget itself was hidden. `isVisible()` would also be false
    // while a parent is not shown, and would force a rebuild on each call until then.
    const bool empty = attachments.isEmpty() && forwarded.isEmpty();
    if (attachments == _attachments && zh == _zh && isHidden() == empty && sameChips(forwarded, _forwarded)) {
        // Only the progress moved: the bars follow, the chips stay.
        _forwarded = forwarded;
        showProgress();
        return;
    }
    _attachments = attachments;
    _forwarded = forwarded;
    _zh = zh;
    // The bars belong to the chips removed below, so the table is emptied with them and refilled
    // as new chips are made.
    _bars.clear();
    while (QLayoutItem *item = _chips->takeAt(0)) {
        // `deleteLater` matters because this can run inside the click of a button on that very
        // chip, which must outlive its own signal. The layout item is ours after `takeAt` and is
        // deleted directly; the trailing stretch is an item without a widget.
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    setVisible(!empty);
    if (empty)
        return;
    for (const SendAttachment &attachment : attachments) {
        // The lambda holds its own copies of the callback and the attachment, so it does not
        // depend on the caller's list staying alive.
        auto remove = _remove;
        _chips->addWidget(chipOf(attachment, zh, [remove, attachment] {
                              if (remove)
                                  remove(attachment);
                          }, _strip));
    }
    for (const ForwardedAttachment &item : forwarded) {
        const qint64 id = item.attId;
        auto retry = _retryForwarded;
        auto remove = _removeForwarded;
        QProgressBar *bar = nullptr;
        _chips->addWidget(forwardedChipOf(
            item, zh, &bar,
            [retry, id] {
                if (retry)
                    retry(id);
            },
            [remove, id] {
                if (remove)
                    remove(id);
            },
            _strip));
        // Failed items have no bar and are not entered, so `showProgress` finds nothing for them
        // and skips them.
        if (bar)
            _bars.insert(id, bar);
    }
    showProgress();
    // Takes up the spare width, so a few chips stay together at the start of the strip.
    _chips->addStretch(1);
    qint64 total = ComposeAttachments::totalBytes(attachments);
    for (const ForwardedAttachment &item : forwarded)
        total += std::max<qint64>(0, item.size);
    // Negative sizes were counted as zero above, so sizes of 300 and -1 add up to 300. A total
    // exactly at the limit is still accepted.
    _totalError = total > kMaxAttachmentBytes;
    // Over the limit, the line says which limit as soon as the file is attached.
    _summary->setText(ComposeAttachments::countText(int(attachments.size() + forwarded.size()), zh)
                      + QStringLiteral(" · ") + ComposeAttachments::totalText(total, zh)
                      + (_totalError ? (zh ? QStringLiteral(" · 超出 20 MB 上限，发不出去") : QStringLiteral(" · over the 20 MB limit, cannot be sent"))
                                     : QString()));
    KitTheme::bindColor(_summary, _totalError ? ColorRole::error : ColorRole::outline);
}

// Reads `_forwarded`, so the new list has to be stored before this is called.
void AttachmentChips::showProgress()
{
    for (const ForwardedAttachment &item : _forwarded) {
        if (QProgressBar *bar = _bars.value(item.attId))
            setBar(bar, item.progress);
    }
}

QList<QFrame *> AttachmentChips::chips() const
{
    QList<QFrame *> shown;
    for (int i = 0; i < _chips->count(); ++i) {
        // The stretch at the end has no widget, so the cast gives null and it is left out.
        if (auto *chip = qobject_cast<QFrame *>(_chips->itemAt(i)->widget()))
            shown << chip;
    }
    return shown;
}

// The label keeps its last text when the lists become empty, because `setAttachments` returns
// before rewriting it; the hidden state is what makes this empty.
QString AttachmentChips::summaryText() const { return isHidden() ? QString() : _summary->text(); }

// ---- SendProgressSheet ----

SendProgressSheet::SendProgressSheet(bool zh, QWidget *parent) : QFrame(parent), _zh(zh)
{
    setObjectName(QStringLiteral("send-progress-sheet"));
    setFixedWidth(340);
    KitTheme::watch(this, [this](const ThemeData &t) {
        // The selector names this sheet because the labels inside are `QFrame`s too and would
        // otherwise take the background and rounded corners.
        setStyleSheet(QStringLiteral("QFrame#send-progress-sheet { background: %1; border-radius: 16px; }")
                          .arg(cssColor(t.color(ColorRole::surfaceContainerHigh))));
    });
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(12);
    auto *title = plainLabel(zh ? QStringLiteral("发送中…") : QStringLiteral("Sending…"), this);
    applyTextStyle(title, TextStyle::titleMedium);
    column->addWidget(title);
    _bar = new QProgressBar(this);
    _bar->setTextVisible(false);
    _bar->setFixedHeight(6);
    column->addWidget(_bar);
    _line = plainLabel(QString(), this);
    _line->setObjectName(QStringLiteral("send-progress-line"));
    column->addWidget(_line);
    auto *hint = plainLabel(zh ? QStringLiteral("大附件上传需要时间，完成前请保持应用在前台")
                               : QStringLiteral("Large attachments take a while to upload — keep the app open until it finishes"),
                            this);
    hint->setWordWrap(true);
    applyTextStyle(hint, TextStyle::bodySmall);
    KitTheme::bindColor(hint, ColorRole::onSurfaceVariant);
    column->addWidget(hint);
    // Has to come after `_bar` and `_line` are created, as it writes to both; the sheet opens with
    // a moving bar.
    setProgress(std::nullopt);
}

QString SendProgressSheet::lineFor(std::optional<double> progress, bool zh)
{
    if (!progress)
        return zh ? QStringLiteral("发送中…") : QStringLiteral("Sending…");
    // Limited after scaling to percent, then rounded: 0.125 becomes 12.5 and reads "Sending 13%",
    // while 1.2 reads "Sending 100%".
    const double percent = std::clamp(*progress * 100.0, 0.0, 100.0);
    return (zh ? QStringLiteral("正在发送 ") : QStringLiteral("Sending ")) + QString::number(qint64(std::round(percent)))
           + QStringLiteral("%");
}

// Sets bar and line from the same share, the bar in finer steps: 0.125 puts the bar at 125 of 1000
// and the line at 13%. Passing no value later returns both to the state without a share.
void SendProgressSheet::setProgress(std::optional<double> progress)
{
    if (progress) {
        _bar->setRange(0, 1000);
        _bar->setValue(int(std::round(std::clamp(*progress, 0.0, 1.0) * 1000)));
    } else {
        _bar->setRange(0, 0);
    }
    _line->setText(lineFor(progress, _zh));
}

QString SendProgressSheet::lineText() const { return _line->text(); }
