/*
 * Paints two small marks, a tinted rounded chip and a filled circle with a white glyph at its
 * centre. The chip leaves its icon and label to child widgets in a layout and paints just the tint
 * behind them, while the circle paints both fill and glyph itself. Both look their colours up in
 * the current theme on each paint, and a theme watch set in each constructor asks for a new paint
 * when the theme changes.
 */
#include "features/outbox/ui/outbox_status_chip.h"

#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/text_styles.h"
#include "extension/ui/kit/theme_colors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

OutboxStatusChip::OutboxStatusChip(OutboxStatus status, const QString &label, QWidget *parent)
    : QWidget(parent), _status(status)
{
    setObjectName(QStringLiteral("outboxStatusChip"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 3, 8, 3);
    layout->setSpacing(4);
    const ColorRole role = OutboxStatusX::color(status);
    layout->addWidget(new IconView(OutboxStatusX::iconName(status), 14, role, this));
    _label = new QLabel(label, this);
    _label->setTextFormat(Qt::PlainText);
    applyTextStyle(_label, TextStyle::labelSmall, QFont::DemiBold);
    KitTheme::bindColor(_label, role);
    layout->addWidget(_label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The tint is computed inside paintEvent, so a repaint is all a theme change needs here.
    KitTheme::watch(this, [this](const ThemeData &) { update(); });
}

QString OutboxStatusChip::text() const
{
    return _label->text();
}

void OutboxStatusChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(KitTheme::theme().color(OutboxStatusX::color(_status)), 0.12));
    painter.drawRoundedRect(rect(), 6, 6);
}

IconCircle::IconCircle(const QString &icon, ThemeColor fill, int diameter, int iconSize, QWidget *parent)
    : QWidget(parent), _icon(icon), _fill(fill), _iconSize(iconSize)
{
    setFixedSize(diameter, diameter);
    KitTheme::watch(this, [this](const ThemeData &) { update(); });
}

QColor IconCircle::fillColor() const
{
    return _fill.resolve(KitTheme::theme());
}

void IconCircle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fillColor());
    painter.drawEllipse(rect());
    const qreal ratio = devicePixelRatioF();
    const QPixmap glyph = Icons::pixmap(_icon, _iconSize, Qt::white, ratio);
    // Centres the glyph with integer division: a 40 wide circle and an 18 wide icon give (40 - 18)
    // / 2 = 11 on both axes.
    const QPoint at((width() - _iconSize) / 2, (height() - _iconSize) / 2);
    painter.drawPixmap(at, glyph);
}
