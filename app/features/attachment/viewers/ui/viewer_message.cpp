/*
 * Builds the icon-and-text view that stands in for content a viewer can't show, and maps a failure
 * text to one of two such views. The short forms of the constructor and of standardFailureView
 * only fill in the theme's muted colour for icon and text and forward to the long forms.
 */
#include "features/attachment/viewers/ui/viewer_message.h"

#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"
#include "features/attachment/viewers/viewer_file.h"

#include <QLabel>
#include <QVBoxLayout>

ViewerMessage::ViewerMessage(const QString &icon, const QString &text, QWidget *parent)
    : ViewerMessage(icon, text, ColorRole::onSurfaceVariant, ColorRole::onSurfaceVariant, parent)
{
}

ViewerMessage::ViewerMessage(const QString &icon, const QString &text, ThemeColor iconColor, ThemeColor textColor,
                             QWidget *parent)
    : QWidget(parent), _icon(icon)
{
    setObjectName(QStringLiteral("viewer-message"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    // This stretch and the equal one after the text share the spare height, which centres the pair
    // vertically.
    column->addStretch(1);
    column->addWidget(new IconView(icon, 48, iconColor), 0, Qt::AlignHCenter);
    _text = plainLabel(text);
    _text->setObjectName(QStringLiteral("viewer-message-text"));
    // Wrapping lets a long sentence break in a narrow pane instead of forcing the pane wider.
    _text->setWordWrap(true);
    _text->setAlignment(Qt::AlignCenter);
    applyTextStyle(_text, TextStyle::bodyMedium);
    KitTheme::bindColor(_text, textColor);
    column->addWidget(_text);
    column->addStretch(1);
}

QString ViewerMessage::text() const
{
    // Read back from the label, so no second copy of the text has to be kept in step.
    return plainTextOf(_text);
}

ViewerMessage *standardFailureView(const QString &failure, bool chinese, QWidget *parent)
{
    return standardFailureView(failure, chinese, ColorRole::onSurfaceVariant, ColorRole::onSurfaceVariant, parent);
}

ViewerMessage *standardFailureView(const QString &failure, bool chinese, ThemeColor iconColor, ThemeColor textColor,
                                   QWidget *parent)
{
    if (failure == ViewerFailure::tooLarge) {
        return new ViewerMessage(QStringLiteral("file_present"),
                                 chinese ? QStringLiteral("这种格式不能应用内预览，可以下载后用其他应用打开")
                                         : QStringLiteral("This format can't be previewed in-app; download it and "
                                                          "open it with another app"),
                                 iconColor, textColor, parent);
    }
    // Reached by every failure other than tooLarge, including an empty or unknown one. A new kind
    // of failure therefore reads as a missing file until it gets its own branch above.
    return new ViewerMessage(QStringLiteral("error_outline"),
                             chinese ? QStringLiteral("文件已经不在了") : QStringLiteral("The file is no longer on disk"),
                             iconColor, textColor, parent);
}
