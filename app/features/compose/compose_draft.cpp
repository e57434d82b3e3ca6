/*
 * Builds the content a compose page starts with from the mail it answers or forwards. The factory
 * picks by mode: replies get recipients, a subject put through the prefix stripping and a quoted
 * body, while a forward keeps the mail's subject unchanged and gets no recipients. Without a
 * source mail, or in blank mode, the draft is empty.
 */
#include "features/compose/compose_draft.h"

#include "features/compose/compose_html.h"
#include "features/compose/compose_text.h"

#include <QSet>

QString replySubject(const QString &subject, const ReplySubjectFn &prefix)
{
    static const QStringList prefixes{QStringLiteral("Re:"),      QStringLiteral("Re："), QStringLiteral("回复："),
                                      QStringLiteral("回复:"),    QStringLiteral("答复："), QStringLiteral("答复:"),
                                      QStringLiteral("答复 ")};
    QString text = subject.trimmed();
    bool again = true;
    // Each round strips one prefix and starts over, so stacked ones go too: "RE: 回复：Hi" becomes
    // "回复：Hi", then "Hi". An empty rest ends the loop.
    while (again && !text.isEmpty()) {
        again = false;
        const QString lower = text.toLower();
        for (const QString &p : prefixes) {
            if (lower.startsWith(p.toLower())) {
                text = text.mid(p.size()).trimmed();
                again = true;
                break;
            }
            // The text is trimmed, so a bare "答复" can never start with the prefix that ends in a
            // blank; this comparison catches it and leaves an empty subject.
            if (lower == p.trimmed().toLower()) {
                text.clear();
                break;
            }
        }
    }
    return prefix(text);
}

QStringList replyAllRecipients(const MailRow &mail)
{
    const QString own = mail.mailboxEmail.value_or(mail.toEmail).trimmed().toLower();
    QStringList result;
    QSet<QString> seen;
    const auto take = [&](const QString &raw) {
        const QString address = raw.trimmed();
        const QString key = address.toLower();
        // An empty own address excludes nobody. The lower-case key only serves comparison; the
        // result keeps the spelling of the first occurrence.
        if (!looksLikeEmail(address) || (!own.isEmpty() && key == own) || seen.contains(key))
            return;
        seen.insert(key);
        result << address;
    };
    take(mail.sendEmail);
    for (const Recipient &r : mail.recipient)
        take(r.address);
    for (const Recipient &r : mail.cc)
        take(r.address);
    return result;
}

ComposeDraft ComposeDraftFactory::of(const ComposeArgs &args, const QString &storageBase,
                                     const ReplySubjectFn &replySubjectFn, const QString &wroteText)
{
    if (!args.sourceMail || args.mode == ComposeMode::blank)
        return {};
    const MailRow &mail = *args.sourceMail;
    ComposeDraft draft;
    switch (args.mode) {
    case ComposeMode::reply:
        if (!mail.sendEmail.isEmpty())
            draft.recipients << mail.sendEmail;
        [[fallthrough]];
    case ComposeMode::replyAll:
        if (args.mode == ComposeMode::replyAll)
            draft.recipients = replyAllRecipients(mail);
        draft.subject = replySubject(mail.subject, replySubjectFn);
        draft.body = ComposeHtml::replyQuote(mail, storageBase, wroteText);
        break;
    case ComposeMode::forward:
        draft.subject = mail.subject;
        draft.body = ComposeHtml::forwardBody(mail, storageBase);
        break;
    case ComposeMode::blank:
        break;
    }
    return draft;
}
