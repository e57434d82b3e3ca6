#include "features/compose/compose_html.h"

#include "core/model/mail_row.h"
#include "core/util/time_utils.h"
#include "core/util/url_utils.h"
#include "features/compose/compose_quote.h"
#include "features/compose/html/delta_to_email_html.h"
#include "features/compose/html/document_codec.h"
#include "features/compose/html/mail_html_to_delta.h"
#include "features/mail_detail/display_sanitizer.h"
#include "features/mail_detail/mail_parse_budget.h"
#include "platform/text/text_bounds.h"

namespace {

QString storedQuote(const QString &html)
{
    const Delta marked = ComposeQuote::markQuoted(MailHtmlToDelta::convert(html));
    // The converter's output always loads; the fallback keeps the text if that ever changes.
    return DocumentCodec::encode(Delta::load(marked.ops()).value_or(DocumentCodec::fromPlainText(marked.plainText())));
}

} // namespace

QString ComposeHtml::originalBody(const MailRow &mail, const QString &storageBase)
{
    const QString html = mail.content.value_or(QString());
    if (!html.trimmed().isEmpty()) {
        // The quote is built where the window waits: the parse gets an ordinary budget, and a
        // mail that asks for more is quoted as its text.
        // Its graphemes are bounded as the reading view bounds them: the editor shapes them too.
        const QString source = UrlUtils::substituteDomainToken(html, storageBase);
        return TextBounds::boundGraphemes(sanitizeEmailHtml(source, interactiveParseBudget(source)).html);
    }
    const QString text = TextBounds::boundGraphemes(mail.text.value_or(QString()).trimmed());
    if (text.isEmpty())
        return {};
    return QStringLiteral("<pre style=\"font-family: inherit; word-break: break-word; white-space: pre-wrap; margin: 0\">")
        + DeltaToEmailHtml::escape(text) + QStringLiteral("</pre>");
}

QString ComposeHtml::replyQuote(const MailRow &mail, const QString &storageBase, const QString &wroteText)
{
    QString header = TimeUtils::formatDetailTime(mail.createTime) + QLatin1Char(' ');
    if (!mail.name.isEmpty())
        header += DeltaToEmailHtml::escape(TextBounds::boundLine(mail.name)) + QLatin1Char(' ');
    header += QStringLiteral("&lt;") + DeltaToEmailHtml::escape(TextBounds::boundLine(mail.sendEmail))
        + QStringLiteral("&gt; ") + wroteText;
    const QString html = QStringLiteral("<div><br></div><hr><div>") + header + QStringLiteral("</div>")
        + QStringLiteral("<blockquote style=\"margin: 0 0 0 0.8ex; border-left: 1px solid rgb(204,204,204); "
                         "padding-left: 1ex;\">")
        + originalBody(mail, storageBase) + QStringLiteral("</blockquote>");
    return storedQuote(html);
}

QString ComposeHtml::forwardBody(const MailRow &mail, const QString &storageBase)
{
    return storedQuote(QStringLiteral("<div><br></div><hr>") + originalBody(mail, storageBase));
}
