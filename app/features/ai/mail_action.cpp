/*
 * Turns a mail action into its label and icon, decides which actions one mail can be given, and
 * words failures for the user. The labels sit in a table indexed by the enum's numeric value,
 * while the icons come from a switch on the names, so reordering or extending the enum means
 * changing the table in step. The two-argument failureText builds on the one-argument form and
 * only adds the language lookup.
 */
#include "features/ai/mail_action.h"

#include "core/error/app_exception.h"
#include "core/error/error_texts.h"
#include "core/error/outcome.h"

#include <array>
#include <exception>
#include <utility>

QString failureText(std::exception_ptr failure)
{
    // The message a person can read, never the exception's type dump.
    return failure ? userMessageOf(failure) : QStringLiteral("unknown error");
}

QString failureText(std::exception_ptr failure, bool zh)
{
    return ErrorTexts::inLanguage(failureText(std::move(failure)), zh);
}

QString mailActionLabel(MailAction action, bool zh)
{
    static const std::array<std::pair<const char *, const char *>, 9> labels{{
        {"回复", "Reply"},
        {"转发", "Forward"},
        {"稍后提醒", "Remind me later"},
        {"删除", "Delete"},
        {"标记已读", "Mark as read"},
        {"标记未读", "Mark as unread"},
        {"加星标", "Add star"},
        {"取消星标", "Remove star"},
        {"无需处理", "Nothing to do"},
    }};
    // The enumerator's value is the row number: `remind` is 2 and so picks the third pair, "Remind
    // me later".
    const auto &pair = labels[std::size_t(action)];
    return zh ? QString::fromUtf8(pair.first) : QString::fromUtf8(pair.second);
}

QString mailActionIcon(MailAction action)
{
    switch (action) {
    case MailAction::reply:
        return QStringLiteral("reply");
    case MailAction::forward:
        return QStringLiteral("forward_to_inbox");
    case MailAction::remind:
        return QStringLiteral("alarm");
    case MailAction::remove:
        return QStringLiteral("delete_outline");
    case MailAction::markRead:
        return QStringLiteral("mark_email_read");
    case MailAction::markUnread:
        return QStringLiteral("mark_email_unread");
    case MailAction::star:
        return QStringLiteral("star_outline");
    case MailAction::unstar:
        return QStringLiteral("star");
    case MailAction::none:
        break;
    }
    return QStringLiteral("done_all");
}

QList<MailAction> suggestActionPool(bool hasBody, bool starred, bool unread, bool starsSupported)
{
    QList<MailAction> pool;
    if (hasBody)
        pool << MailAction::reply << MailAction::forward;
    pool << MailAction::remind << MailAction::remove;
    // Of each opposite pair only the one that would change the mail is offered. A starred, unread
    // mail without body text, with stars supported, gives remind, remove, markRead, unstar, none.
    pool << (unread ? MailAction::markRead : MailAction::markUnread);
    if (starsSupported)
        pool << (starred ? MailAction::unstar : MailAction::star);
    pool << MailAction::none;
    return pool;
}

QString SuggestionChoice::toString() const
{
    // The name comes from the EnumNames table, so `remove` prints as "delete".
    QString out = QStringLiteral("SuggestionChoice(") + enumName(action);
    if (!reason.isEmpty())
        out += QStringLiteral(", reason: ") + reason;
    return out + QLatin1Char(')');
}
