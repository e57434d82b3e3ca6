#include "extension/ui/settings_page.h"

#include <QResizeEvent>
#include <QScrollArea>
#include <QHBoxLayout>
#include <QVBoxLayout>

SettingsPage::SettingsPage(const QList<QWidget *> &children, QMargins inset, int contentWidth, QWidget *parent)
    : QWidget(parent), _contentWidth(contentWidth), _scroll(new QScrollArea(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_scroll);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setProperty("kitTransparent", true);

    auto *content = new QWidget(_scroll);
    _outer = new QVBoxLayout(content);
    _outer->setContentsMargins(inset);
    _outer->setSpacing(0);
    _column = new QWidget(content);
    _columnLayout = new QVBoxLayout(_column);
    _columnLayout->setContentsMargins(0, 0, 0, 0);
    _columnLayout->setSpacing(0);
    // Centred between two stretches rather than by alignment: a vertical box measures the
    // height of an aligned item at the box's own width, so wrapped text in a narrower column
    // got the height of fewer lines and was cut off.
    // (Laid out from the right, so an odd spare pixel goes to the right side, as before.)
    _row = new QHBoxLayout();
    _row->setDirection(QBoxLayout::RightToLeft);
    _row->setContentsMargins(0, 0, 0, 0);
    _row->setSpacing(0);
    _row->addStretch(0);
    _row->addWidget(_column, 1);
    _row->addStretch(0);
    _outer->addLayout(_row);
    _outer->addStretch(1);
    _scroll->setWidget(content);

    for (QWidget *child : children)
        addChild(child);
    updateColumn();
}

void SettingsPage::addChild(QWidget *child)
{
    _columnLayout->addWidget(child);
}

void SettingsPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateColumn();
}

void SettingsPage::updateColumn()
{
    _centred = width() > centreAbove;
    if (_centred) {
        _column->setFixedWidth(_contentWidth);
    } else {
        _column->setMinimumWidth(0);
        _column->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    _row->setStretch(0, _centred ? 1 : 0);
    _row->setStretch(2, _centred ? 1 : 0);
}
