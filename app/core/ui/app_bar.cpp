/*
 * Lays out one row: back button, a stretching title column, then the actions. The constructor
 * creates all the parts, and the setters only change their text or visibility, so they may be
 * called in any order.
 */
#include "core/ui/app_bar.h"

#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

AppBar::AppBar(const QString &title, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("appBar"));
    setFixedHeight(56);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 12, 4);
    row->setSpacing(4);
    _back = new IconButton(QStringLiteral("arrow_back"), QStringLiteral("返回 / Back"), ColorRole::onSurface, 24, this);
    _back->setObjectName(QStringLiteral("appBarBack"));
    _back->setVisible(false);
    // Forwards signal to signal: the bar does no navigation itself, and its owner has to react to
    // backPressed.
    connect(_back, &IconButton::clicked, this, &AppBar::backPressed);
    row->addWidget(_back);
    row->addSpacing(8);

    auto *titles = new QVBoxLayout();
    titles->setSpacing(0);
    _title = plainLabel(title, this);
    _title->setObjectName(QStringLiteral("appBarTitle"));
    applyTextStyle(_title, TextStyle::titleLarge);
    KitTheme::bindColor(_title, ColorRole::onSurface);
    _subtitle = plainLabel(QString(), this);
    _subtitle->setObjectName(QStringLiteral("appBarSubtitle"));
    applyTextStyle(_subtitle, TextStyle::bodySmall);
    KitTheme::bindColor(_subtitle, ColorRole::onSurfaceVariant);
    _subtitle->setVisible(false);
    // Equal stretches above and below centre the titles vertically; while the subtitle is hidden,
    // the title alone sits in the middle.
    titles->addStretch(1);
    titles->addWidget(_title);
    titles->addWidget(_subtitle);
    titles->addStretch(1);
    // The stretch factor gives spare width to the titles, which pushes the actions to the right
    // edge.
    row->addLayout(titles, 1);
    _actions = new QHBoxLayout();
    _actions->setSpacing(4);
    row->addLayout(_actions);
}

void AppBar::setTitle(const QString &title)
{
    setPlainText(_title, title);
}

void AppBar::setSubtitle(const QString &subtitle)
{
    setPlainText(_subtitle, subtitle);
    _subtitle->setVisible(!subtitle.isEmpty());
}

void AppBar::setBackVisible(bool visible)
{
    _back->setVisible(visible);
}

void AppBar::addAction(QWidget *action)
{
    // Actions line up from left to right in call order, and the layout makes the bar their parent,
    // so it deletes them.
    _actions->addWidget(action);
}
