/*
 * Lays the child out without margins or spacing, so it covers the host; a null child leaves the
 * layout empty.
 */
#include "ui/pass_through_host.h"

#include <QVBoxLayout>

PassThroughHost::PassThroughHost(QWidget *child, QWidget *parent) : QWidget(parent), _child(child)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (_child)
        layout->addWidget(_child);
}
