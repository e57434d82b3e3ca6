/*
 * Paints a one-pixel line in a theme colour and repaints it when the theme changes.
 */
#include "extension/ui/kit/divider.h"

#include "extension/ui/kit/kit_theme.h"

#include <QPainter>

Divider::Divider(int indent, ColorRole role, qreal opacity, QWidget *parent)
    : QWidget(parent), _indent(indent), _role(role), _opacity(opacity)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(KitTheme::instance(), &KitTheme::changed, this, qOverload<>(&QWidget::update));
}

void Divider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // A width of 200 with an indent of 16 leaves 200 - 32 = 168; indents wider than the widget
    // leave nothing instead of a negative width.
    painter.fillRect(QRect(_indent, 0, qMax(0, width() - 2 * _indent), 1), withOpacity(KitTheme::theme().color(_role), _opacity));
}
