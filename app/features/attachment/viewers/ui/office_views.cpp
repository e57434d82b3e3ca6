/*
 * Supplies what the office pages share: the error view, the notes footer and the page that frames
 * them. readDocument() leads to showError() on failure, or to the caller's callback, which can
 * place the document with showAboveFooter(); both end in setContent(). The worker that reads the
 * file shares _control with the page.
 */
#include "features/attachment/viewers/ui/office_views.h"

#include "features/attachment/viewers/office_view_rules.h"
#include "features/attachment/viewers/ui/viewer_message.h"

#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

OfficeErrorView::OfficeErrorView(const QString &kind, bool chinese, QWidget *parent) : QWidget(parent), _kind(kind)
{
    setObjectName(QStringLiteral("office-error"));
    const auto own = OfficeView::ownErrorMessage(kind, chinese);
    _message = own ? new ViewerMessage(own->icon, own->text, this) : standardFailureView(kind, chinese, this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8); // with the message's own margins, 32 on every side
    layout->addWidget(_message);
}

QString OfficeErrorView::text() const
{
    return _message->text();
}

QString OfficeErrorView::iconName() const
{
    return _message->iconName();
}

OfficeFooter::OfficeFooter(const QStringList &notes, QWidget *parent) : QWidget(parent), _notes(notes)
{
    setObjectName(QStringLiteral("office-footer"));
    // Returns before a layout or background is made, so an empty footer is a child of zero height
    // that showAboveFooter() can add without a special case.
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

OfficePage::OfficePage(ViewerArgs args, QWidget *parent) : ViewerPage(std::move(args), Canvas::themed, parent) {}

OfficePage::~OfficePage()
{
    // Tells a read still running to stop; the worker holds its own reference to _control, so the
    // flag outlives the page.
    _control->cancelled = true;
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
    // The stretch gives the content the height the footer does not need.
    column->addWidget(content, 1);
    column->addWidget(new OfficeFooter(notes, box));
    setContent(box);
}
