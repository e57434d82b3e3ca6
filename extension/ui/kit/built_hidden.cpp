/*
 * Hides a visible container until the object dies; one deleted meanwhile is skipped.
 */
#include "extension/ui/kit/built_hidden.h"

BuiltHidden::BuiltHidden(QWidget *container)
{
    if (container && container->isVisible()) {
        _container = container;
        container->hide();
    }
}

BuiltHidden::~BuiltHidden()
{
    if (_container)
        _container->show();
}
