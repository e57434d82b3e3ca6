#include "extension/ui/settings_tile.h"

#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QVBoxLayout>

SettingsTile::SettingsTile(const QString &title, const QString &icon, const QString &subtitle, QWidget *trailing,
                           std::function<void()> onTap, QWidget *parent)
    : QAbstractButton(parent), _onTap(std::move(onTap)), _trailing(trailing)
{
    setText(title);
    setAccessibleName(title);
    if (!subtitle.isEmpty())
        setAccessibleDescription(subtitle);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setFocusPolicy(isTappable() ? Qt::StrongFocus : Qt::NoFocus);
    if (isTappable()) {
        setCursor(Qt::PointingHandCursor);
        connect(this, &QAbstractButton::clicked, this, [this] {
            if (_onTap)
                _onTap();
        });
    }
    setAttribute(Qt::WA_Hover);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(16);
    if (!icon.isEmpty())
        row->addWidget(new IconView(icon, 20, ColorRole::onSurfaceVariant, this), 0, Qt::AlignVCenter);

    auto *texts = new QVBoxLayout();
    texts->setSpacing(2);
    _title = plainLabel(title, this);
    _title->setWordWrap(true);
    applyTextStyle(_title, TextStyle::bodyLarge);
    KitTheme::bindColor(_title, ColorRole::onSurface);
    texts->addWidget(_title);
    if (!subtitle.isEmpty()) {
        _subtitle = plainLabel(subtitle, this, 1.4);
        _subtitle->setWordWrap(true);
        applyTextStyle(_subtitle, TextStyle::bodySmall);
        KitTheme::bindColor(_subtitle, ColorRole::onSurfaceVariant);
        texts->addWidget(_subtitle);
    }
    row->addLayout(texts, 1);
    if (_trailing) {
        _trailing->setParent(this);
        row->addWidget(_trailing, 0, Qt::AlignVCenter);
    }
    setMinimumHeight(48);
}

QSize SettingsTile::sizeHint() const
{
    return layout()->sizeHint().expandedTo(QSize(0, 48));
}

QSize SettingsTile::minimumSizeHint() const
{
    return layout()->minimumSize();
}

bool SettingsTile::hitButton(const QPoint &pos) const
{
    return isTappable() && rect().contains(pos);
}

void SettingsTile::mousePressEvent(QMouseEvent *event)
{
    if (!isTappable()) {
        event->ignore();
        return;
    }
    QAbstractButton::mousePressEvent(event);
}

void SettingsTile::keyPressEvent(QKeyEvent *event)
{
    if (isTappable() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void SettingsTile::paintEvent(QPaintEvent *)
{
    if (!isTappable())
        return;
    qreal opacity = 0;
    if (isDown())
        opacity = 0.12;
    else if (hasFocus())
        opacity = 0.10;
    else if (underMouse())
        opacity = 0.08;
    if (opacity > 0) {
        QPainter painter(this);
        painter.fillRect(rect(), withOpacity(KitTheme::theme().color(ColorRole::onSurface), opacity));
    }
}
