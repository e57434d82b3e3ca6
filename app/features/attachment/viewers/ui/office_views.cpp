#include "features/attachment/viewers/ui/office_views.h"

#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/circular_progress.h"
#include "extension/ui/kit/elided_label.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

OfficeErrorView::OfficeErrorView(const QString &kind, bool chinese, QWidget *parent) : QWidget(parent), _kind(kind)
{
    setObjectName(QStringLiteral("office-error"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(16);
    column->addStretch(1);
    column->addWidget(new IconView(OfficeView::errorIcon(kind), 48, ColorRole::onSurfaceVariant), 0, Qt::AlignHCenter);
    _text = plainLabel(OfficeView::errorText(kind, chinese), this);
    _text->setObjectName(QStringLiteral("office-error-text"));
    _text->setWordWrap(true);
    _text->setAlignment(Qt::AlignCenter);
    applyTextStyle(_text, TextStyle::bodyMedium);
    KitTheme::bindColor(_text, ColorRole::onSurfaceVariant);
    column->addWidget(_text);
    column->addStretch(1);
}

QString OfficeErrorView::text() const
{
    return plainTextOf(_text);
}

OfficeFooter::OfficeFooter(const QStringList &notes, QWidget *parent) : QWidget(parent), _notes(notes)
{
    setObjectName(QStringLiteral("office-footer"));
    if (notes.isEmpty()) {
        setFixedHeight(0);
        return;
    }
    setAutoFillBackground(true);
    KitTheme::bindColor(this, ColorRole::surfaceContainerHighest, QPalette::Window);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 6, 16, 6);
    QLabel *text = plainLabel(notes.join(QStringLiteral(" · ")), this);
    text->setWordWrap(true);
    applyTextStyle(text, TextStyle::labelSmall);
    KitTheme::bindColor(text, ColorRole::onSurfaceVariant);
    row->addWidget(text, 1);
}

OfficeAppBar::OfficeAppBar(const QString &title, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("office-app-bar"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 16, 8);
    row->setSpacing(8);
    _back = new IconButton(QStringLiteral("arrow_back"), QStringLiteral("Back"), ColorRole::onSurface, 24, this);
    _back->setObjectName(QStringLiteral("office-back"));
    connect(_back, &IconButton::clicked, this, &OfficeAppBar::backPressed);
    row->addWidget(_back);
    _title = new ElidedLabel(title, Qt::ElideRight, this);
    QFont font = _title->font();
    font.setPixelSize(16);
    _title->setFont(font);
    KitTheme::bindColor(_title, ColorRole::onSurface);
    row->addWidget(_title, 1);
}

QString OfficeAppBar::title() const
{
    return _title->fullText();
}

OfficePage::OfficePage(OfficeViewerArgs args, QWidget *parent) : QWidget(parent), _args(std::move(args))
{
    setAutoFillBackground(true);
    KitTheme::bindColor(this, ColorRole::surface, QPalette::Window);
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    if (!_args.embedded) {
        _bar = new OfficeAppBar(_args.title, this);
        connect(_bar, &OfficeAppBar::backPressed, this, &OfficePage::closeRequested);
        _column->addWidget(_bar);
    }
    auto *loading = new QWidget;
    auto *centre = new QVBoxLayout(loading);
    centre->addWidget(new CircularProgress(28, 3, loading), 0, Qt::AlignCenter);
    setContent(loading);
}

bool OfficePage::chinese() const
{
    return localizationsOf(this).isChinese();
}

void OfficePage::setContent(QWidget *content)
{
    if (_content) {
        _content->hide();
        _content->deleteLater();
    }
    _content = content;
    _column->addWidget(content, 1);
}

void OfficePage::showError(const QString &kind)
{
    _error = kind;
    setContent(new OfficeErrorView(kind, chinese()));
}

void OfficePage::showAboveFooter(QWidget *content, const QStringList &notes)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(content, 1);
    column->addWidget(new OfficeFooter(notes, box));
    setContent(box);
}

void OfficePage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (_scheduled)
        return;
    _scheduled = true;
    // After the first frame; a page closed before then never reads its file.
    QPointer<OfficePage> alive(this);
    QTimer::singleShot(0, this, [alive] {
        if (!alive)
            return;
        alive->_started = true;
        alive->start();
    });
}
