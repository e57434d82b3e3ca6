/*
 * Builds compose drafts by putting the model's text in front of a quoted or forwarded mail. The
 * mail's HTML document comes from ComposeHtml, the text is normalised to a plain block, and both
 * are joined as Delta operations before being encoded again for storage.
 */
#include "features/ai/suggest_draft.h"

#include "core/model/mail_row.h"
#include "features/compose/compose_html.h"
#include "features/compose/compose_text.h"
#include "features/compose/editor/delta.h"
#include "features/compose/html/document_codec.h"

#include <QRegularExpression>

QString SuggestDraft::plainBlock(const QString &text)
{
    static const QRegularExpression blankRuns(QStringLiteral("\n{2,}"));
    QString block = text;
    // CRLF has to go first: replacing the lone "\r" first would turn each "\r\n" into two line
    // breaks and so add blank lines.
    block.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    block.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    block = block.trimmed();
    if (block.isEmpty())
        return {};
    // "a\n\n\n\nb" becomes "a\n\nb", while a single line break stays as it is.
    block.replace(blankRuns, QStringLiteral("\n\n"));
    return block + QLatin1Char('\n');
}

QString SuggestDraft::withAiText(const QString &document, const QString &text)
{
    const QString block = plainBlock(text);
    // With nothing to add, the stored document is returned as is, without a decode and encode
    // round trip.
    if (block.isEmpty())
        return document;
    const Delta quoted = DocumentCodec::decode(document);
    Delta merged;
    // The block is inserted first and without attributes; the quoted operations follow with their
    // own. Its final line break keeps the quote from running into the last line of the text.
    merged.insert(block);
    for (const DeltaOp &op : quoted.ops())
        merged.append(op);
    return DocumentCodec::encode(merged);
}

QString SuggestDraft::replyBody(const QString &aiText, const QString &storageBase, const MailRow &row, const QString &wrote)
{
    return withAiText(ComposeHtml::replyQuote(row, storageBase, wrote), aiText);
}

QString SuggestDraft::forwardBody(const QString &note, const QString &storageBase, const MailRow &row)
{
    return withAiText(ComposeHtml::forwardBody(row, storageBase), note);
}

SuggestDraft SuggestDraft::reply(const QString &aiText, const QString &storageBase, const ReplySubjectFn &replySubjectFn,
                                 const MailRow &row, const QString &wrote)
{
    const QString sender = row.sendEmail.trimmed();
    // A blank sender gives an empty list, not a list holding one blank address.
    return SuggestDraft{encodeRecipientAddresses(sender.isEmpty() ? QStringList() : QStringList{sender}),
                        replySubject(row.subject, replySubjectFn), replyBody(aiText, storageBase, row, wrote),
                        row.mailboxEmail.value_or(QString())};
}

SuggestDraft SuggestDraft::forward(const QString &note, const QString &storageBase, const MailRow &row)
{
    return SuggestDraft{QString(), row.subject, forwardBody(note, storageBase, row), row.mailboxEmail.value_or(QString())};
}
