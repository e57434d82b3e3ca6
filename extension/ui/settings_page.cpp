#include "extension/ui/settings_page.h"

#include <QResizeEvent>
#include <QScrollArea>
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
    _outer->addWidget(_column);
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
        _outer->setAlignment(_column, Qt::AlignHCenter);
    } else {
        _column->setMinimumWidth(0);
        _column->setMaximumWidth(QWIDGETSIZE_MAX);
        _outer->setAlignment(_column, Qt::Alignment());
    }
}
