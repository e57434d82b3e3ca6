/*
 * Builds the strip of notes and an optional button, and supplies note texts in Chinese or English.
 * The constructor does all the widget work, and nothing in the class changes the notes afterwards,
 * so different notes need a new strip.
 */
#include "features/attachment/viewers/ui/viewer_footer.h"

#include "extension/ui/kit/kit_theme.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/text_styles.h"

#include <QHBoxLayout>
#include <QLabel>

ViewerFooter::ViewerFooter(const QStringList &notes, QWidget *button, QWidget *parent)
    : QWidget(parent), _notes(notes)
{
    setObjectName(QStringLiteral("viewer-footer"));
    // Returning before a layout exists leaves a widget of height 0, which a page can place like
    // any other footer.
    if (notes.isEmpty() && !button) {
        setFixedHeight(0);
        return;
    }
    setAutoFillBackground(true);
    KitTheme::bindColor(this, ColorRole::surfaceContainerHighest, QPalette::Window);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 8, 6);
    QLabel *text = plainLabel(notes.join(QStringLiteral(" · ")), this);
    text->setObjectName(QStringLiteral("viewer-footer-notes"));
    text->setWordWrap(true);
    applyTextStyle(text, TextStyle::labelSmall);
    KitTheme::bindColor(text, ColorRole::onSurfaceVariant);
    // The stretch gives the text all the spare width, which keeps the button at the right end even
    // without notes.
    row->addWidget(text, 1);
    if (button)
        row->addWidget(button, 0, Qt::AlignVCenter);
}

QString ViewerNotes::unusualEncoding(bool chinese, const QString &label)
{
    return chinese ? QStringLiteral("字符编码 %1 不太常见，个别字可能显示为 ?").arg(label)
                   : QStringLiteral("Unusual text encoding (%1) — some characters may show as ?").arg(label);
}

QString ViewerNotes::textCut(bool chinese)
{
    return chinese ? QStringLiteral("只显示前 200000 个字符") : QStringLiteral("Only the first 200000 characters are shown");
}
