#include "features/compose/table/table_html_codec.h"

#include "features/compose/html/delta_to_email_html.h"

QString TableHtmlCodec::encode(const MailTableModel &model)
{
    QString out = QStringLiteral("<table style=\"border-collapse:collapse;width:100%\">");
    const int columns = model.columnCount();
    for (int row = 0; row < model.rowCount(); ++row) {
        out += QLatin1String("<tr>");
        const bool header = model.hasHeaderRow() && row == 0;
        const QLatin1String tag = header ? QLatin1String("th") : QLatin1String("td");
        for (int column = 0; column < columns; ++column) {
            out += QLatin1Char('<') + tag
                + QLatin1String(" style=\"border:1px solid #CCCCCC;padding:6px 8px;text-align:left;width:")
                + QString::number(model.widths().at(column)) + QLatin1String("px");
            if (header)
                out += QLatin1String(";font-weight:700");
            out += QLatin1String("\">");
            out += DeltaToEmailHtml::escape(model.cellAt(row, column)).replace(QLatin1Char('\n'), QLatin1String("<br>"));
            out += QLatin1String("</") + tag + QLatin1Char('>');
        }
        out += QLatin1String("</tr>");
    }
    out += QLatin1String("</table>");
    return out;
}

// TODO(dom): decode and the outgoing check read HTML through the shared DOM layer.
std::optional<MailTableModel> TableHtmlCodec::decode(const QString &)
{
    return std::nullopt;
}

QString TableHtmlCodec::outgoing(const QString &tableHtml)
{
    return tableHtml;
}

QString TableHtmlCodec::cellText(const HtmlNode *)
{
    return {};
}

std::optional<int> TableHtmlCodec::widthOf(const HtmlNode *)
{
    return std::nullopt;
}
