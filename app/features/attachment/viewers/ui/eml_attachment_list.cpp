/*
 * Paints a mail's attachments as equal rows in a list that leaves scrolling to the page. The model
 * turns each attachment into a name and a size text, and the delegate draws both beside an icon.
 * One row height, computed by rowHeight(), serves the delegate's size hint and fitHeight() alike,
 * so the widget's height and its rows agree. A theme change measures and paints through the same
 * path again.
 */
#include "features/attachment/viewers/ui/eml_attachment_list.h"

#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/text_styles.h"
#include "features/attachment/attachment_format.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QWheelEvent>

#include <algorithm>

namespace {

constexpr int kIconSize = 16;
constexpr int kGap = 8;
// The row's own inset above and below its content, and the space between two rows.
constexpr int kRowPadding = 4;
constexpr int kRowSpacing = 6;

// Places the size text first and gives the name what remains, so a long name is cut before it can
// run under the size.
class EmlAttachmentDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return {option.rect.width(), EmlAttachmentList::rowHeight()};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const ThemeData &theme = KitTheme::theme();
        // Takes off half the spacing and the padding at each end, undoing what rowHeight() added:
        // a 30 px row loses 3 + 4 px above and below and leaves 16 px. Subtracting the half from
        // the whole keeps the sum right for an odd spacing.
        const QRect row = option.rect.adjusted(0, kRowSpacing / 2 + kRowPadding, 0, -(kRowSpacing - kRowSpacing / 2) - kRowPadding);
        painter->save();
        const QPixmap icon = Icons::pixmap(QStringLiteral("attach_file"), kIconSize,
                                           theme.color(ColorRole::onSurfaceVariant), painter->device()->devicePixelRatioF());
        painter->drawPixmap(row.left(), row.top() + (row.height() - kIconSize) / 2, icon);
        int right = row.right() + 1;
        const QString size = index.data(EmlAttachmentListModel::SizeTextRole).toString();
        if (!size.isEmpty()) {
            const QFont sizeFont = textStyleFont(TextStyle::labelSmall);
            const int width = QFontMetrics(sizeFont).horizontalAdvance(size);
            painter->setFont(sizeFont);
            painter->setPen(theme.color(ColorRole::onSurfaceVariant));
            painter->drawText(QRect(right - width, row.top(), width, row.height()), Qt::AlignVCenter | Qt::AlignRight, size);
            right -= width + kGap;
        }
        const QFont nameFont = textStyleFont(TextStyle::bodySmall);
        const int left = row.left() + kIconSize + kGap;
        const QString name = QFontMetrics(nameFont).elidedText(index.data().toString(), Qt::ElideRight,
                                                               std::max(0, right - left));
        painter->setFont(nameFont);
        painter->setPen(theme.color(ColorRole::onSurface));
        painter->drawText(QRect(left, row.top(), std::max(0, right - left), row.height()),
                          Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, name);
        painter->restore();
    }
};

} // namespace

EmlAttachmentListModel::EmlAttachmentListModel(QList<EmlAttachment> attachments, bool chinese, QObject *parent)
    : QAbstractListModel(parent), _attachments(std::move(attachments)), _chinese(chinese)
{
}

// A flat list: an item has no children, so a valid parent yields 0.
int EmlAttachmentListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_attachments.size());
}

QVariant EmlAttachmentListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _attachments.size())
        return {};
    const EmlAttachment &attachment = _attachments.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        if (attachment.filename.isEmpty())
            return _chinese ? QStringLiteral("未知") : QStringLiteral("Unknown");
        return attachment.filename;
    case SizeTextRole:
        return formatAttachmentSize(attachment.size);
    default:
        return {};
    }
}

EmlAttachmentList::EmlAttachmentList(QList<EmlAttachment> attachments, bool chinese, QWidget *parent)
    : QListView(parent)
{
    setObjectName(QStringLiteral("eml-attachments"));
    setAccessibleName(chinese ? QStringLiteral("附件") : QStringLiteral("Attachments"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the view take one size hint for all rows, which holds because rowHeight() does not
    // depend on the row.
    setUniformItemSizes(true);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setItemDelegate(new EmlAttachmentDelegate(this));
    setModel(new EmlAttachmentListModel(std::move(attachments), chinese, this));
    // Must follow setModel(), as the height comes from the model's row count.
    fitHeight();
    // Fonts and colours come from the theme: measure and paint again when it changes.
    KitTheme::watch(this, [this](const ThemeData &) {
        fitHeight();
        scheduleDelayedItemsLayout();
        viewport()->update();
    });
}

// The tallest of the two text styles and the icon sets the content height: with text 14 px high
// the 16 px icon wins, giving 16 + 2 * 4 + 6 = 30.
int EmlAttachmentList::rowHeight()
{
    const int text = std::max(QFontMetrics(textStyleFont(TextStyle::bodySmall)).height(),
                              QFontMetrics(textStyleFont(TextStyle::labelSmall)).height());
    return std::max(kIconSize, text) + 2 * kRowPadding + kRowSpacing;
}

void EmlAttachmentList::fitHeight()
{
    // The page scrolls, not the list: it is as tall as all its rows (Qt caps widget heights).
    const qint64 height = qint64(model()->rowCount()) * rowHeight();
    // Multiplied in 64 bits, then capped: at 30 px a row, 559,240 rows still fit under
    // QWIDGETSIZE_MAX (16,777,215), and beyond that the height stays at the cap.
    setFixedHeight(int(std::min<qint64>(height, QWIDGETSIZE_MAX)));
}

void EmlAttachmentList::wheelEvent(QWheelEvent *event)
{
    // The list never scrolls itself: the wheel turns the page around it.
    for (QWidget *up = parentWidget(); up; up = up->parentWidget()) {
        if (auto *area = qobject_cast<QAbstractScrollArea *>(up)) {
            // Goes to the viewport, where a scroll area takes its wheel events; the nearest area
            // wins and the search stops there.
            QCoreApplication::sendEvent(area->viewport(), event);
            return;
        }
    }
    event->ignore();
}
