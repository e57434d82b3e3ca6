/*
 * Parses a location once per call and sorts it by its "account" key: with a usable key it pins one
 * mailbox, without the key it names a whole instance.
 */
#include "features/mail_list/mail_list_location.h"

#include "features/shell/routes.h"

namespace {

// The profile id of "/mail/<profile id>[/<mail id>]", or none for another shape or "all".
std::optional<QString> profileSegmentOf(const Location &location)
{
    const QStringList segments = location.segments();
    // The size test comes first, which keeps first() and at(1) within the list.
    if ((segments.size() != 2 && segments.size() != 3) || segments.first() != QLatin1String("mail"))
        return std::nullopt;
    return Routes::parseProfileId(segments.at(1));
}

} // namespace

std::optional<PinnedMailbox> pinnedMailboxOf(const QString &location)
{
    const Location parsed = Location::parse(location);
    const auto profileId = profileSegmentOf(parsed);
    if (!profileId)
        return std::nullopt;
    const auto accountId = Routes::parseAccountId(parsed.value(QStringLiteral("account")));
    if (!accountId)
        return std::nullopt;
    return PinnedMailbox{*accountId, *profileId};
}

std::optional<QString> instanceNodeOf(const QString &location)
{
    const Location parsed = Location::parse(location);
    // Presence alone decides: a key whose value does not parse gives none here and in
    // pinnedMailboxOf too.
    if (parsed.has(QStringLiteral("account")))
        return std::nullopt;
    return profileSegmentOf(parsed);
}
