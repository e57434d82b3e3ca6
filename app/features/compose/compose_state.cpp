/*
 * Derives what a compose page needs to know from its plain state: the final recipient list, the
 * reasons that hold sending back, and whether the page is still empty. These functions change
 * nothing and compute their answer afresh on each call, so no cached result can go stale. Messages
 * pass through tr, which picks the language from l10n.
 */
#include "features/compose/compose_state.h"

#include "features/compose/compose_text.h"
#include "features/compose/html/document_codec.h"
#include "l10n/app_localizations.h"

#include <QSet>

QStringList ComposeState::effectiveRecipients() const
{
    QStringList result;
    QSet<QString> seen;
    const auto take = [&](const QString &address) {
        const QString key = address.toLower();
        if (seen.contains(key))
            return;
        seen.insert(key);
        result << address;
    };
    for (const QString &address : recipients)
        take(address);
    for (const QString &address : splitAddresses(recipientInput))
        take(address);
    return result;
}

std::optional<QString> ComposeState::sendDisabledReason() const
{
    if (!sender && senderGroups.isEmpty())
        return tr("No usable sender mailbox", "没有可用的发件邮箱");
    if (!sender)
        return tr("Sender address unavailable", "发件邮箱不可用");
    // An unknown quota blocks nothing; its limits count only once known is set.
    if (quota.known && !quota.allowed)
        return tr("Your role isn't allowed to send", "当前角色被禁止发信");
    if (quota.known && quota.exhausted())
        return tr("Sending quota used up", "发信配额已用完");
    return std::nullopt;
}

std::optional<QString> ComposeState::forwardedAttachmentsProblem() const
{
    for (const ForwardedAttachment &item : forwarded) {
        // An entry without an error counts as still downloading, so waiting is reported before
        // failure. After the loop each remaining entry has failed, so first() names a failed one.
        if (!item.error)
            return tr("Attachments of the forwarded mail are still downloading — send once they are attached",
                      "转发邮件的附件还在下载，下载完成后再发送");
    }
    if (forwarded.isEmpty())
        return std::nullopt;
    return tr("Couldn't download an attachment of the forwarded mail: ", "转发邮件的附件下载失败：")
        + forwarded.first().filename + tr(" — try again or remove it", " —— 请重试或移除");
}

bool ComposeState::isEmptyPage() const
{
    return DocumentCodec::isEmptyDelta(body) && subject.trimmed().isEmpty() && effectiveRecipients().isEmpty()
        && attachments.isEmpty() && forwarded.isEmpty();
}

QString ComposeState::sendingProfileId() const { return sender ? sender->profile.id : profileId; }

// Without localizations the page speaks English.
bool ComposeState::isChinese() const { return l10n && l10n->isChinese(); }

QString ComposeState::tr(const char *english, const char *chinese) const
{
    return QString::fromUtf8(isChinese() ? chinese : english);
}

ComposeState ComposeState::next() const
{
    ComposeState copy = *this;
    copy.progress.reset();
    return copy;
}
