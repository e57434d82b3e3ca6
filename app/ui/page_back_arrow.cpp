/*
 * Finds the router on show rather than at construction, then lets its changed signal and later
 * shows refresh the arrow. While no router is found, each show looks again and the button stays
 * hidden.
 */
#include "ui/page_back_arrow.h"

#include "extension/ui/kit/buttons.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"
#include "router.h"

#include <QHBoxLayout>

PageBackArrow::PageBackArrow(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("page-back-arrow"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    _button = new IconButton(QStringLiteral("arrow_back"), QStringLiteral("返回 / Back"), ColorRole::onSurface, 22, this);
    _button->setObjectName(QStringLiteral("page-back"));
    _button->hide();
    row->addWidget(_button);
    connect(_button, &IconButton::clicked, this, [this] {
        // The router can go away or its stack can change after the last refresh, so the click asks
        // again before it pops.
        if (_router && _router->canPop())
            _router->pop();
    });
}

void PageBackArrow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!_router) {
        _router = RouterView::routerOf(this);
        if (_router)
            connect(_router, &AppRouter::changed, this, &PageBackArrow::refreshArrow);
        // Text is chosen only while no router is held; later shows with the same router skip this
        // step.
        const QString tip = localizationsOf(this).isChinese() ? QStringLiteral("返回") : QStringLiteral("Back");
        _button->setToolTip(tip);
        _button->setAccessibleName(tip);
    }
    refreshArrow();
}

void PageBackArrow::refreshArrow()
{
    _button->setVisible(_router && _router->canPop());
}
