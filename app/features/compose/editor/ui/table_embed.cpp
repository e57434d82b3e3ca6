/*
 * Measures and paints table embeds as a static grid. Both size and paint read the embed through
 * modelOf, so the reserved space and the drawn rows come from the same model, and both treat a
 * missing or rowless model as a small fallback box.
 */
#include "features/compose/editor/ui/table_embed.h"

#include "features/compose/table/table_html_codec.h"
#include "features/compose/table/table_model.h"

#include <QPainter>
#include <QPalette>
#include <QApplication>

std::optional<MailTableModel> TableEmbedRenderer::modelOf(const DeltaOp &embed)
{
    if (!embed.embedValue().isString() || embed.embedText().trimmed().isEmpty())
        return MailTableModel({{QString(), QString()}});
    return TableHtmlCodec::decode(embed.embedText());
}

QSizeF TableEmbedRenderer::size(const DeltaOp &embed, qreal availableWidth) const
{
    return sizeOf(modelOf(embed), availableWidth);
}

QSizeF TableEmbedRenderer::sizeOf(const std::optional<MailTableModel> &model, qreal availableWidth)
{
    if (!model || model->rowCount() == 0)
        return {std::min<qreal>(240, availableWidth), 40};
    int width = 0;
    for (int w : model->widths())
        width += w;
    // The extra pixel leaves room for the closing grid line: three rows give 3 * 28 + 1 = 85.
    return {std::min<qreal>(width + 1, availableWidth), qreal(model->rowCount() * kRowHeight + 1)};
}

void TableEmbedRenderer::paint(QPainter *painter, const QRectF &rect, const DeltaOp &embed) const
{
    const auto model = modelOf(embed);
    painter->save();
    const QPalette palette = QApplication::palette();
    QPen grid(palette.color(QPalette::Mid));
    painter->setPen(grid);
    if (!model || model->rowCount() == 0) {
        // The half-pixel inset keeps the one-pixel outline inside the rectangle.
        painter->drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        painter->drawText(rect, Qt::AlignCenter, QStringLiteral("不支持的内容"));
        painter->restore();
        return;
    }
    int total = 0;
    for (int w : model->widths())
        total += w;
    // Columns shrink to fit but never grow: widths totalling 400 in a rectangle 301 wide scale by
    // 300 / 400 = 0.75. Rows keep their height.
    const qreal scale = total > 0 ? std::min<qreal>(1.0, (rect.width() - 1) / total) : 1.0;
    qreal y = rect.top();
    for (int r = 0; r < model->rowCount(); ++r) {
        qreal x = rect.left();
        for (int c = 0; c < model->columnCount(); ++c) {
            // A column without a stored width falls back to the default one.
            const QRectF cell(x, y, model->widths().value(c, MailTableModel::kDefaultWidth) * scale, kRowHeight);
            painter->setPen(grid);
            painter->drawRect(cell);
            QFont font = painter->font();
            // Set for each cell, since the painter keeps its font and a bold header would
            // otherwise carry into later rows.
            font.setBold(r == 0 && model->hasHeaderRow());
            painter->setFont(font);
            painter->setPen(palette.color(QPalette::Text));
            // Rows have a fixed height, so only a cell's first line is drawn; the 12 taken off
            // below is the 6-pixel inset on both sides.
            const QString text = model->cellAt(r, c).section(QLatin1Char('\n'), 0, 0);
            painter->drawText(cell.adjusted(6, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft,
                              painter->fontMetrics().elidedText(text, Qt::ElideRight, int(cell.width()) - 12));
            x += cell.width();
        }
        y += kRowHeight;
    }
    painter->restore();
}
