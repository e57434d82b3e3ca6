#include "core/text/ui/email_address_text.h"

#include "core/text/email_address_spans.h"

#include <QFontMetrics>

EmailAddressText::EmailAddressText(const QString &text, TextStyle style, int weight, std::optional<int> maxLines,
                                   Qt::TextElideMode elide, QWidget *parent)
    : QLabel(parent), _text(text), _weight(weight), _maxLines(maxLines), _elide(elide)
{
    setTextFormat(Qt::RichText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setOpenExternalLinks(false);
    applyTextStyle(this, style);
    const bool singleLine = _maxLines && *_maxLines <= 1;
    setWordWrap(!singleLine);
    if (_maxLines && *_maxLines > 0)
        setMaximumHeight(QFontMetrics(font()).lineSpacing() * *_maxLines + 2);
    render();
}

void EmailAddressText::setFullText(const QString &text)
{
    _text = text;
    render();
}

QString EmailAddressText::richTextFor(const QString &text, int weight)
{
    // white-space: pre keeps runs of blanks as they are in the source text.
    QString html = QStringLiteral("<span style=\"white-space: pre-wrap\">");
    for (const AddressTextSpan &span : emailAddressSpans(text, weight)) {
        const QString escaped = span.text.toHtmlEscaped();
        if (span.weight)
            html += QStringLiteral("<span style=\"font-weight: %1\">%2</span>").arg(*span.weight).arg(escaped);
        else
            html += escaped;
    }
    html += QStringLiteral("</span>");
    return html;
}

QFont EmailAddressText::emphasisedFont() const
{
    // Measured in the emphasised weight, so the cut text still fits once set in it.
    QFont wide = font();
    wide.setWeight(QFont::Weight(qMax(_weight, int(font().weight()))));
    return wide;
}

QSize EmailAddressText::sizeHint() const
{
    // The label's own hint follows the text it shows, which is the cut text once elided; a
    // layout would then never hand the full width back. Ask for the whole text instead.
    if (!elidesToOneLine())
        return QLabel::sizeHint();
    const QMargins margins = contentsMargins();
    const int width = QFontMetrics(emphasisedFont()).horizontalAdvance(_text) + margins.left() + margins.right() + 2;
    return QSize(width, QLabel::sizeHint().height());
}

QSize EmailAddressText::minimumSizeHint() const
{
    if (elidesToOneLine())
        return QSize(0, QLabel::minimumSizeHint().height());
    return QLabel::minimumSizeHint();
}

void EmailAddressText::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    if (elidesToOneLine())
        render();
}

void EmailAddressText::render()
{
    setAccessibleName(_text);
    QString shown = _text;
    if (elidesToOneLine() && width() > 0)
        shown = QFontMetrics(emphasisedFont()).elidedText(_text, _elide, contentsRect().width());
    setText(richTextFor(shown, _weight));
}
