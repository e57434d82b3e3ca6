/*
 * Keeps the full text apart from the shown one and cuts it afresh when the text, the width or the
 * font changes.
 */
#include "extension/ui/kit/elided_label.h"

#include <QEvent>
#include <QFontMetrics>

ElidedLabel::ElidedLabel(const QString &text, Qt::TextElideMode mode, QWidget *parent)
    : QLabel(parent), _full(text), _mode(mode)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // Lets a layout ignore the text's width, so the label takes the room it is given.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setToolTip(text);
    elide();
}

void ElidedLabel::setFullText(const QString &text)
{
    _full = text;
    setToolTip(text);
    elide();
}

QSize ElidedLabel::minimumSizeHint() const
{
    return QSize(0, QLabel::minimumSizeHint().height());
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        elide();
}

void ElidedLabel::elide()
{
    const int available = contentsRect().width();
    // Cutting starts from _full, not text(), so a label that widens gets its letters back.
    setText(available > 0 ? fontMetrics().elidedText(_full, _mode, available) : _full);
}
