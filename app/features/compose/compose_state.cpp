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
    if (quota.known && !quota.allowed)
        return tr("Your role isn't allowed to send", "当前角色被禁止发信");
    if (quota.known && quota.exhausted())
        return tr("Sending quota used up", "发信配额已用完");
    return std::nullopt;
}

bool ComposeState::isEmptyPage() const
{
    return DocumentCodec::isEmptyDelta(body) && subject.trimmed().isEmpty() && effectiveRecipients().isEmpty()
        && attachments.isEmpty();
}

QString ComposeState::sendingProfileId() const { return sender ? sender->profile.id : profileId; }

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
