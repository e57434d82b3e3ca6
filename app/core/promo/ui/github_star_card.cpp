/*
 * Shows a clickable card for the project's repository and holds the helpers that open its page in
 * the browser. The card does not open anything itself: a click on its surface or on its button
 * runs the callback given at construction. The constructor builds the parts as one row, and
 * resizeEvent swaps between row and column as the width crosses rowFrom. The label text is looked
 * up in three places, because the right language depends on where the card sits and may change
 * while it is shown.
 */
#include "core/promo/ui/github_star_card.h"

#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/elided_label.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/message_bar.h"
#include "extension/ui/kit/text_styles.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"
#include "platform/diag/debug_log.h"

#include <QEvent>
#include <QBoxLayout>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>

QUrl GithubRepo::url()
{
    return QUrl(QStringLiteral("https://github.com/ardelon/tavrin-mail"));
}

QString GithubRepo::displayAddress()
{
    QString address = url().toString();
    // An address with another scheme comes back whole; the 8 removed below is the length of this
    // prefix.
    if (address.startsWith(QLatin1String("https://")))
        address.remove(0, 8);
    return address;
}

bool openUrlWithSystem(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

void openGithubRepo(QWidget *context, const UrlOpener &opener)
{
    // Becomes null if the widget is destroyed while the opener runs, so the checks after the call
    // do not touch a dead widget.
    const QPointer<QWidget> guard(context);
    bool opened = false;
    try {
        // An empty opener counts as a failed open instead of throwing.
        opened = opener && opener(GithubRepo::url());
    } catch (...) {
        DebugLog::write(QStringLiteral("打不开仓库页 ") + GithubRepo::url().toString() + QStringLiteral("：") +
                        describeCurrentError());
    }
    if (opened || !guard || !guard->isVisible())
        return;
    if (MessageArea *area = MessageArea::of(guard))
        area->show({localizationsOf(guard).githubOpenFailed(), std::nullopt, 4000});
}

GithubStarCard::GithubStarCard(std::function<void()> onTap, QWidget *parent) : QFrame(parent), _onTap(std::move(onTap))
{
    setObjectName(QStringLiteral("githubStarCard"));
    setAttribute(Qt::WA_StyledBackground);
    setCursor(Qt::PointingHandCursor);
    // The selector names the object set above, so the border and radius stay on the card and do
    // not spread to child frames.
    KitTheme::watch(this, [this](const ThemeData &c) {
        setStyleSheet(QStringLiteral("QFrame#githubStarCard { background: %1; border: 1px solid %2; border-radius: 14px; }")
                          .arg(cssColor(c.color(ColorRole::surfaceContainerLow)),
                               cssColor(withOpacity(c.color(ColorRole::outlineVariant), 0.7))));
    });

    // The mark: a code glyph in the on-surface-variant colour, decorative only.
    auto *mark = new IconView(QStringLiteral("code"), 20, ColorRole::onSurfaceVariant, this);
    _address = new ElidedLabel(GithubRepo::displayAddress(), Qt::ElideRight, this);
    applyTextStyle(_address, TextStyle::bodySmall);
    KitTheme::bindColor(_address, ColorRole::onSurfaceVariant);

    // The label is set again once the card sits in its window, whose language it follows.
    const QString label = localizationsOf(parent).githubStarAction();
    _button = makeButton(ButtonVariant::tonal, label, QStringLiteral("star"), this);
    connect(_button, &QPushButton::clicked, this, [this] {
        if (_onTap)
            _onTap();
    });
    setAccessibleName(label);

    auto *markRow = new QHBoxLayout();
    markRow->setSpacing(8);
    markRow->addWidget(mark);
    markRow->addWidget(_address, 1);
    _layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
    _layout->setSpacing(12);
    _layout->addLayout(markRow, 1);
    _layout->addWidget(_button, 0, Qt::AlignLeft | Qt::AlignVCenter);
    arrange(true);
}

void GithubStarCard::showEvent(QShowEvent *event)
{
    QFrame::showEvent(event);
    const QString label = localizationsOf(this).githubStarAction();
    _button->setText(label);
    setAccessibleName(label);
}

void GithubStarCard::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        const QString label = localizationsOf(this).githubStarAction();
        _button->setText(label);
        setAccessibleName(label);
    }
}

void GithubStarCard::arrange(bool row)
{
    _row = row;
    if (row) {
        _layout->setDirection(QBoxLayout::LeftToRight);
        _layout->setContentsMargins(16, 10, 12, 10);
    } else {
        _layout->setDirection(QBoxLayout::TopToBottom);
        _layout->setContentsMargins(16, 12, 16, 14);
    }
}

void GithubStarCard::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    // Rearranges only when the threshold is crossed: a change from 360 to 359 moves the button
    // below, one from 500 to 400 changes nothing here.
    const bool row = width() >= rowFrom;
    if (row != _row)
        arrange(row);
}

void GithubStarCard::mousePressEvent(QMouseEvent *event)
{
    // Accepting the press makes Qt send the matching release to this card and keeps the click from
    // the parent.
    _pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void GithubStarCard::mouseReleaseEvent(QMouseEvent *event)
{
    // A tap needs a left press and a left release inside the card; dragging out before letting go
    // cancels it.
    const bool tap = _pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    _pressed = false;
    event->accept();
    if (tap && _onTap)
        _onTap();
}
