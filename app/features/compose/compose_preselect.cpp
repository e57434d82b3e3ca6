/*
 * Keeps one optional profile and mailbox pair together with the token of whoever published it
 * last, and works out such a pair from a list's ids and its mailbox filter.
 */
#include "features/compose/compose_preselect.h"

QString ComposePreselect::toString() const
{
    return QStringLiteral("ComposePreselect(%1/%2)").arg(profileId).arg(accountId);
}

std::optional<ComposePreselect> ComposePreselectController::build(Ref &)
{
    return std::nullopt;
}

void ComposePreselectController::publish(const void *owner, std::optional<ComposePreselect> preselect)
{
    // Ownership moves even when the value stays the same, so the previous owner can no longer
    // clear it.
    _owner = owner;
    if (state() != preselect)
        setState(std::move(preselect));
}

void ComposePreselectController::clear(const void *owner)
{
    if (owner != _owner)
        return;
    _owner = nullptr;
    if (state())
        setState(std::nullopt);
}

const NotifierProvider<ComposePreselectController> composePreselectProvider{"composePreselectProvider"};

std::optional<ComposePreselect> composePreselectOf(std::optional<qint64> accountId, std::optional<QString> profileId,
                                                   const MailboxSelection &selection)
{
    if (profileId && accountId)
        return ComposePreselect{*profileId, *accountId};
    const QList<MailboxFilter> &chosen = selection.selected();
    // An account id without a profile is ignored here; the filter alone decides.
    if (!profileId) {
        if (chosen.size() != 1)
            return std::nullopt;
        return ComposePreselect{chosen.first().profileId, chosen.first().accountId};
    }
    const MailboxFilter *only = nullptr;
    int count = 0;
    for (const MailboxFilter &box : chosen)
        if (box.profileId == *profileId) {
            only = &box;
            ++count;
        }
    // The pointer is read only when exactly one mailbox matched, so it is set by then. Two matches
    // give the profile with account 0.
    return ComposePreselect{*profileId, count == 1 ? only->accountId : 0};
}
