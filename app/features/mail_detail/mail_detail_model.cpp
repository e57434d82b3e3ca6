/*
 * Turns a stored mail row and a few window flags into what the detail screen lists: actions,
 * recipients, notices, subject and body. The functions share no state and only read their
 * arguments. The collapsed recipient line builds on the same "to" lookup the rest of the screen
 * can call, and header lines built from mail data pass through TextBounds::boundLine.
 */
#include "features/mail_detail/mail_detail_model.h"

#include "platform/text/text_bounds.h"

// Append order is display order. Collapsing moves ReplyAll, Forward and Suggest from the bar to
// the menu: a collapsed, received mail with suggestions, not syncing and with stars, gives the bar
// Reply, Star, Menu and the menu ReplyAll, Forward, Suggest, Divider, ToggleRead, Delete.
MailDetailActions mailDetailActions(const MailDetailActionInputs &in)
{
    MailDetailActions actions;
    if (in.syncing)
        actions.bar << MailDetailAction::Syncing;
    if (!in.sent)
        actions.bar << MailDetailAction::Reply;
    if (!in.collapsed && !in.sent)
        actions.bar << MailDetailAction::ReplyAll << MailDetailAction::Forward;
    if (!in.collapsed && in.suggestVisible)
        actions.bar << MailDetailAction::Suggest;
    if (!in.starAbsent)
        actions.bar << MailDetailAction::Star;
    actions.bar << MailDetailAction::Menu;
    if (in.collapsed && !in.sent)
        actions.menu << MailDetailMenuEntry::ReplyAll << MailDetailMenuEntry::Forward;
    if (in.collapsed && in.suggestVisible)
        actions.menu << MailDetailMenuEntry::Suggest;
    // The divider needs entries above it, so a wide window's menu starts directly with ToggleRead.
    if (!actions.menu.isEmpty())
        actions.menu << MailDetailMenuEntry::Divider;
    actions.menu << MailDetailMenuEntry::ToggleRead << MailDetailMenuEntry::Delete;
    return actions;
}

QList<Recipient> mailToRecipients(const MailRow &row)
{
    if (!row.recipient.isEmpty())
        return row.recipient;
    if (!row.toEmail.trimmed().isEmpty())
        return {Recipient{row.toEmail.trimmed(), row.toName}};
    return {};
}

// Cc and bcc count here, so this can be true while mailToRecipients gives an empty list.
bool mailHasRecipients(const MailRow &row)
{
    return !row.recipient.isEmpty() || !row.toEmail.trimmed().isEmpty() || !row.cc.isEmpty() || !row.bcc.isEmpty();
}

QString recipientDisplay(const Recipient &recipient)
{
    const QString name = recipient.name.trimmed();
    return TextBounds::boundLine(name.isEmpty() ? recipient.address
                                                : name + QStringLiteral(" <") + recipient.address + u'>');
}

QString collapsedRecipientLine(const MailRow &row, bool chinese)
{
    QStringList addresses;
    for (const Recipient &recipient : mailToRecipients(row)) {
        // A recipient with a name but no address is skipped; if none has an address, the line
        // falls back to the details label.
        if (!recipient.address.isEmpty())
            addresses << recipient.address;
    }
    if (addresses.isEmpty())
        return chinese ? QStringLiteral("显示详情") : QStringLiteral("Show details");
    return TextBounds::boundLine((chinese ? QStringLiteral("收件人") : QStringLiteral("To")) + QStringLiteral("  ")
                                 + addresses.join(QStringLiteral(", ")));
}

QList<MailNotice> mailNotices(const MailRow &row)
{
    QList<MailNotice> notices;
    if (const std::optional<QString> bounce = row.bounceMessage())
        notices << MailNotice{MailNotice::Kind::Bounce, *bounce};
    // Status holds one value, so at most one of the next two notices joins a bounce.
    if (row.status == 5)
        notices << MailNotice{MailNotice::Kind::Delayed, QStringLiteral("这封邮件曾被延迟投递")};
    if (row.status == 4)
        notices << MailNotice{MailNotice::Kind::Spam, QStringLiteral("收件人把这封邮件标记为垃圾邮件")};
    return notices;
}

QString mailSubjectOrPlaceholder(const MailRow &row)
{
    return row.subject.isEmpty() ? QStringLiteral("(无主题)") : TextBounds::boundLine(row.subject);
}

MailBodySource mailBodySource(const MailRow &row)
{
    // Blankness is tested on a trimmed copy, but the HTML is returned untouched. With neither HTML
    // nor text, the result is an empty plain-text body.
    const QString html = row.content.value_or(QString());
    if (!html.trimmed().isEmpty())
        return {html, false};
    return {row.text.value_or(QString()), true};
}
