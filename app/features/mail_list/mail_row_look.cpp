/*
 * Turns the raw fields of a mail row into the texts and flags shown for it, with no state of its
 * own. Type 1 switches the sender, avatar and status rules to those of sent mail, and each text
 * has a fallback for empty fields.
 */
#include "features/mail_list/mail_row_look.h"

#include "platform/text/text_bounds.h"

#include <QStringList>

namespace MailRowLook {

QString unknown(bool zh)
{
    return zh ? QStringLiteral("未知") : QStringLiteral("Unknown");
}

QString noSubject()
{
    return QStringLiteral("(无主题)");
}

QString senderText(const MailRow &row, bool zh)
{
    QString text;
    if (row.type == 1) {
        QStringList parts;
        for (const Recipient &recipient : row.recipient)
            parts << recipient.display();
        text = parts.isEmpty() ? row.toEmail : parts.join(QStringLiteral("、"));
    } else {
        text = row.name.isEmpty() ? row.sendEmail : row.name;
    }
    // Trimming serves the test only: a sender of nothing but spaces becomes the unknown text,
    // while other text goes on untrimmed to be bounded.
    return text.trimmed().isEmpty() ? unknown(zh) : TextBounds::boundLine(text);
}

QString avatarAddress(const MailRow &row)
{
    if (row.type == 1)
        return row.sendEmail.isEmpty() ? row.toEmail : row.sendEmail;
    return row.sendEmail;
}

QString subjectText(const MailRow &row)
{
    return row.subject.isEmpty() ? noSubject() : TextBounds::boundLine(row.subject);
}

std::optional<QString> statusWarning(const MailRow &row, bool zh)
{
    if (row.type != 1)
        return std::nullopt;
    switch (row.status) {
    case 3: return QStringLiteral("退信");
    case 4: return QStringLiteral("被投诉");
    case 5: return QStringLiteral("延迟");
    case 6: return zh ? QStringLiteral("正在同步") : QStringLiteral("Syncing");
    case 7: return QStringLiteral("无收件人");
    case 8: return QStringLiteral("发送失败");
    default: return std::nullopt;
    }
}

bool bodyMissing(const MailRow &row)
{
    // Tests for type 0 itself, so a mail of another type is not reported even without its full
    // body.
    return row.type == 0 && !row.hasFullBody;
}

int attachmentBadge(const MailRow &row)
{
    // A row with 3 attachments gives 0 until its full body is there, then 3; a negative count
    // gives 0 as well.
    return row.hasFullBody && row.attachmentCount > 0 ? row.attachmentCount : 0;
}

} // namespace MailRowLook
