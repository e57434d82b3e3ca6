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

#include <cmath>

namespace {

QWidget *chipOf(const SendAttachment &attachment, bool zh, std::function<void()> onRemove, QWidget *parent)
{
    auto *chip = new QFrame(parent);
    chip->setObjectName(QStringLiteral("attachment-chip-") + attachment.filename);
    KitTheme::watch(chip, [chip](const ThemeData &t) {
        chip->setStyleSheet(QStringLiteral("QFrame#%1 { border: 1px solid %2; border-radius: 8px; }")
                                .arg(chip->objectName(), cssColor(t.color(ColorRole::outlineVariant))));
    });
    auto *row = new QHBoxLayout(chip);
    row->setContentsMargins(8, 2, 2, 2);
    row->setSpacing(6);
    row->addWidget(new IconView(QStringLiteral("insert_drive_file"), 16, ColorRole::onSurfaceVariant, chip));
    auto *label = plainLabel(attachment.filename + QStringLiteral(" · ") + formatBytes(attachment.size), chip);
    applyTextStyle(label, TextStyle::labelMedium);
    row->addWidget(label);
    auto *remove = new IconButton(QStringLiteral("close"), zh ? QStringLiteral("删除") : QStringLiteral("Delete"),
                                  ColorRole::onSurfaceVariant, 16, chip);
    remove->setObjectName(QStringLiteral("attachment-remove"));
    QObject::connect(remove, &IconButton::clicked, chip, std::move(onRemove));
    row->addWidget(remove);
    return chip;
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
    hide();
}

void AttachmentChips::setAttachments(const QList<SendAttachment> &attachments, bool zh)
{
    if (attachments == _attachments && zh == _zh && (isHidden() == attachments.isEmpty()))
        return;
    _attachments = attachments;
    _zh = zh;
    while (QLayoutItem *item = _chips->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    setVisible(!attachments.isEmpty());
    if (attachments.isEmpty())
        return;
    for (const SendAttachment &attachment : attachments) {
        auto remove = _remove;
        _chips->addWidget(chipOf(attachment, zh, [remove, attachment] {
                              if (remove)
                                  remove(attachment);
                          }, _strip));
    }
    _chips->addStretch(1);
    const qint64 total = ComposeAttachments::totalBytes(attachments);
    _totalError = total > kMaxAttachmentBytes;
    _summary->setText(ComposeAttachments::countText(int(attachments.size()), zh) + QStringLiteral(" · ")
                      + ComposeAttachments::totalText(total, zh));
    KitTheme::bindColor(_summary, _totalError ? ColorRole::error : ColorRole::outline);
}

QString AttachmentChips::summaryText() const { return isHidden() ? QString() : _summary->text(); }

// ---- SendProgressSheet ----

SendProgressSheet::SendProgressSheet(bool zh, QWidget *parent) : QFrame(parent), _zh(zh)
{
    setObjectName(QStringLiteral("send-progress-sheet"));
    setFixedWidth(340);
    KitTheme::watch(this, [this](const ThemeData &t) {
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
    setProgress(std::nullopt);
}

QString SendProgressSheet::lineFor(std::optional<double> progress, bool zh)
{
    if (!progress)
        return zh ? QStringLiteral("发送中…") : QStringLiteral("Sending…");
    const double percent = std::clamp(*progress * 100.0, 0.0, 100.0);
    return (zh ? QStringLiteral("正在发送 ") : QStringLiteral("Sending ")) + QString::number(qint64(std::round(percent)))
           + QStringLiteral("%");
}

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
