#include "features/mail_detail/mail_body_layout.h"

#include "core/text/gated_text_document.h"
#include "features/mail_detail/mail_body_renderer.h"

#include <QAbstractTextDocumentLayout>
#include <QColor>
#include <QFontMetricsF>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextTable>

namespace {

// The constraints a fitted row had before, kept on its format to give them back.
constexpr int kDeclaredWidths = QTextFormat::UserProperty + 0x60;

bool isLayoutRow(const QTextTable *table)
{
    const QTextTableFormat format = table->format();
    return format.hasProperty(QTextFormat::FrameBorderBrush)
           && format.borderBrush().color() == QColor(QString::fromLatin1(kLayoutRowMarker)) && format.border() == 0;
}

void collectRows(QTextFrame *frame, QList<QTextTable *> &rows, QList<bool> &nested, bool inTable)
{
    for (QTextFrame *child : frame->childFrames()) {
        auto *table = qobject_cast<QTextTable *>(child);
        if (table && isLayoutRow(table)) {
            rows.append(table);
            nested.append(inTable);
        }
        collectRows(child, rows, nested, inTable || table);
    }
}

} // namespace

void setUpMailBodyDocument(QTextDocument &document, const EmailBodyStyle &bodyStyle, QFont font)
{
    document.setDocumentMargin(0);
    font.setPixelSize(int(bodyStyle.fontSize.value_or(14)));
    document.setDefaultFont(font);
    const double lineHeight = bodyStyle.lineHeight.value_or(1.5);
    document.setDefaultStyleSheet(
        QStringLiteral("p, div, li, td, th, pre, blockquote { line-height: %1%; }").arg(int(lineHeight * 100)));
}

void keepImageLinesTight(QTextDocument &document)
{
    const QFont base = document.defaultFont();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat format = block.blockFormat();
        if (format.lineHeightType() != QTextBlockFormat::ProportionalHeight || format.lineHeight() <= 100)
            continue;
        if (!block.text().contains(QChar::ObjectReplacementCharacter))
            continue;
        const qreal lineHeight = QFontMetricsF(block.charFormat().font().resolve(base)).height();
        format.setLineHeight(lineHeight * (format.lineHeight() - 100) / 100, QTextBlockFormat::LineDistanceHeight);
        // A reading view has nothing to undo.
        document.setUndoRedoEnabled(false);
        QTextCursor(block).setBlockFormat(format);
    }
}

void fitMailLayoutRows(QTextDocument &document)
{
    QList<QTextTable *> rows;
    QList<bool> nested;
    collectRows(document.rootFrame(), rows, nested, false);
    if (rows.isEmpty())
        return;
    for (QTextTable *row : std::as_const(rows)) {
        QTextTableFormat format = row->format();
        if (!format.hasProperty(kDeclaredWidths))
            continue;
        format.setColumnWidthConstraints(qvariant_cast<QList<QTextLength>>(format.property(kDeclaredWidths)));
        format.clearProperty(kDeclaredWidths);
        row->setFormat(format);
    }
    const qreal width = document.textWidth();
    if (width <= 0)
        return;
    QAbstractTextDocumentLayout *layout = document.documentLayout();
    // A row at the top level gives up what sticks out; a row inside a table also widens the
    // tables around it, so it gives up what the document sticks out. A few rounds settle nested
    // rows; content that cannot be narrower (an image) ends them early.
    for (int round = 0; round < 6; ++round) {
        const qreal over = document.size().width() - width;
        if (over <= 0.5)
            return;
        bool changed = false;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            QTextTable *row = rows.at(i);
            const qreal right = layout->frameBoundingRect(row).right();
            if (right <= width + 0.5)
                continue;
            QTextTableFormat format = row->format();
            const QList<QTextLength> widths = format.columnWidthConstraints();
            qreal fixed = 0;
            for (const QTextLength &length : widths)
                fixed += length.type() == QTextLength::FixedLength ? length.rawValue() : 0;
            if (fixed < 1)
                continue;
            const qreal cut = std::min(fixed, nested.at(i) ? std::max(over, right - width) : right - width);
            const qreal scale = (fixed - cut) / fixed;
            QList<QTextLength> fitted;
            for (const QTextLength &length : widths) {
                fitted.append(length.type() == QTextLength::FixedLength
                                  ? QTextLength(QTextLength::FixedLength, length.rawValue() * scale)
                                  : length);
            }
            if (!format.hasProperty(kDeclaredWidths))
                format.setProperty(kDeclaredWidths, QVariant::fromValue(widths));
            format.setColumnWidthConstraints(fitted);
            row->setFormat(format);
            changed = true;
        }
        if (!changed)
            return;
    }
}

QList<MailTextBox> mailBodyTextBoxes(QTextDocument &document)
{
    QList<MailTextBox> boxes;
    QAbstractTextDocumentLayout *layout = document.documentLayout();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QString text = block.text();
        text.remove(QChar::ObjectReplacementCharacter);
        text = text.simplified();
        const QTextLayout *lines = block.layout();
        if (text.isEmpty() || !lines || lines->lineCount() == 0)
            continue;
        const QRectF blockRect = layout->blockBoundingRect(block);
        const QPointF offset = blockRect.topLeft() - lines->boundingRect().topLeft();
        boxes.append({lines->lineAt(0).naturalTextRect().translated(offset), text});
    }
    return boxes;
}

QList<MailTextBox> layOutMailBody(const QString &html, const EmailBodyStyle &bodyStyle, qreal width,
                                  qreal *documentWidth)
{
    GatedTextDocument document;
    setUpMailBodyDocument(document, bodyStyle, QFont());
    document.setHtml(html);
    document.setTextWidth(width);
    fitMailLayoutRows(document);
    QList<MailTextBox> boxes = mailBodyTextBoxes(document);
    if (documentWidth)
        *documentWidth = document.size().width();
    return boxes;
}
