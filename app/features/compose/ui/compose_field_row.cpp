/*
 * Lays out the rows of the compose form: a fixed-width label beside its field, and a wrapping
 * layout for items of varying width. FlowLayout measures and places with one routine, arrange(),
 * so the height it promises for a width agrees with what setGeometry() later uses.
 */
#include "features/compose/ui/compose_field_row.h"

#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

ComposeFieldRow::ComposeFieldRow(const QString &label, QWidget *field, QWidget *trailing, std::function<void()> onTap,
                                 QWidget *parent)
    : QWidget(parent), _onTap(std::move(onTap))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 6, 16, 6);
    row->setSpacing(8);
    _label = plainLabel(label, this);
    applyTextStyle(_label, TextStyle::bodyMedium);
    KitTheme::bindColor(_label, ColorRole::onSurfaceVariant);
    _label->setFixedWidth(labelWidth);
    // Lined up with the field's first text line.
    const int h = _label->fontMetrics().height();
    // Centres a short label within minHeight: a font 16 high gives (30 - 16) / 2 = 7, one 20 high
    // gives 5. Taller fonts keep that 5.
    const int push = h + 10 <= minHeight ? (minHeight - h) / 2 : 5;
    _label->setContentsMargins(0, push, 0, 0);
    row->addWidget(_label, 0, Qt::AlignTop);
    field->setParent(this);
    field->setMinimumHeight(minHeight);
    row->addWidget(field, 1);
    if (trailing)
        row->addWidget(trailing, 0, Qt::AlignTop);
    if (_onTap)
        setCursor(Qt::IBeamCursor);
}

void ComposeFieldRow::mousePressEvent(QMouseEvent *event)
{
    if (_onTap && event->button() == Qt::LeftButton) {
        _onTap();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

// ---- FlowLayout ----

FlowLayout::FlowLayout(QWidget *parent, int spacing) : QLayout(parent), _gap(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem *item) { _items.append(item); }

QLayoutItem *FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= _items.size())
        return nullptr;
    return _items.takeAt(index);
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

// The widest and the tallest single item, not a whole line; the real height comes from
// heightForWidth().
QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (QLayoutItem *item : _items)
        size = size.expandedTo(item->minimumSize());
    return size;
}

int FlowLayout::arrange(const QRect &rect, bool apply) const
{
    int x = rect.x();
    int y = rect.y();
    int lineHeight = 0;
    for (QLayoutItem *item : _items) {
        if (item->isEmpty())
            continue;
        QSize hint = item->sizeHint();
        hint.setWidth(std::min(hint.width(), rect.width()));
        // The first item of a line is not wrapped, so an item as wide as the line leaves no empty
        // line above it. With width 100, gap 6 and items 40, 40 and 30, the third would run from
        // 92 to 122 and wraps. QRect::right() is one less than the true edge, hence the + 1.
        if (x > rect.x() && x + hint.width() > rect.right() + 1) {
            x = rect.x();
            y += lineHeight + _gap;
            lineHeight = 0;
        }
        if (apply)
            item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + _gap;
        lineHeight = std::max(lineHeight, hint.height());
    }
    return y + lineHeight - rect.y();
}
