/*
 * Gives ComposeArgs its identity as a key. Equality and hashing both reduce the source mail to one
 * small pair through sourceKey, so the two stay consistent, and profile resolution falls back step
 * by step.
 */
#include "features/compose/compose_args.h"

#include <QHash>

namespace {

// Two copies of one mail with different bodies yield the same key, and two absent mails compare
// equal as empty optionals.
std::optional<std::pair<QString, qint64>> sourceKey(const std::optional<MailRow> &mail)
{
    if (!mail)
        return std::nullopt;
    return std::make_pair(mail->profileId, mail->emailId);
}

} // namespace

QString ComposeArgs::resolveProfileId(const std::optional<QString> &currentProfileId) const
{
    if (profileId)
        return *profileId;
    // An empty profile id on the mail counts as unknown and falls through to the current profile.
    if (sourceMail && !sourceMail->profileId.isEmpty())
        return sourceMail->profileId;
    return currentProfileId.value_or(QString());
}

QString ComposeArgs::toString() const
{
    QString text = QStringLiteral("ComposeArgs(") + profileId.value_or(QStringLiteral("current"))
        + QStringLiteral(", box#") + QString::number(accountId) + QStringLiteral(", draft#")
        + QString::number(draftId) + QStringLiteral(", ") + enumName(mode) + QStringLiteral(", #")
        + QString::number(sourceMail ? sourceMail->emailId : 0);
    if (fresh)
        text += QStringLiteral(", fresh");
    return text + QLatin1Char(')');
}

bool ComposeArgs::operator==(const ComposeArgs &other) const
{
    return profileId == other.profileId && accountId == other.accountId && draftId == other.draftId
        && mode == other.mode && fresh == other.fresh && sourceKey(sourceMail) == sourceKey(other.sourceMail);
}

// Hashes has_value() beside each value, so an absent profile and a present but empty one, which
// compare unequal, feed different input.
size_t qHash(const ComposeArgs &args, size_t seed) noexcept
{
    const auto source = sourceKey(args.sourceMail);
    return qHashMulti(seed, args.profileId.value_or(QString()), args.profileId.has_value(), args.accountId,
                      args.draftId, int(args.mode), args.fresh, source.has_value(),
                      source ? source->first : QString(), source ? source->second : 0);
}
