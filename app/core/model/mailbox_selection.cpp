/*
 * Derives the available mailboxes from the profiles' accounts and keeps the selected subset of
 * them. resolve() makes the starting value from the saved choice; toggle() and toggleProfile()
 * work out a new set and pass it to withSelected(), which puts it in available order and records
 * whether the change was refused. Other code here relies on the selected list being drawn from the
 * available one.
 */
#include "core/model/mailbox_selection.h"

#include <QSet>

QList<MailboxFilter> boxesOfProfile(const QString &profileId, const QList<MailboxAccount> &accounts)
{
    // A profile without accounts still gets one entry, so it can be shown and selected like the
    // others.
    if (accounts.isEmpty())
        return {MailboxFilter{profileId, 0}};
    QList<MailboxFilter> boxes;
    boxes.reserve(accounts.size());
    for (const auto &account : accounts)
        boxes.append(MailboxFilter{profileId, account.accountId});
    return boxes;
}

QList<MailboxFilter> allBoxesOf(const MailboxesByProfile &mailboxes)
{
    QList<MailboxFilter> boxes;
    for (const auto &[profileId, accounts] : mailboxes)
        boxes.append(boxesOfProfile(profileId, accounts));
    return boxes;
}

QStringList profileOrderOf(const QList<MailboxFilter> &mailboxes)
{
    QStringList order;
    for (const auto &mailbox : mailboxes)
        if (!order.contains(mailbox.profileId))
            order.append(mailbox.profileId);
    return order;
}

MailboxSelection MailboxSelection::resolve(const QList<MailboxFilter> &available,
                                           const std::optional<QList<MailboxFilter>> &saved)
{
    MailboxSelection selection;
    if (available.isEmpty())
        return selection;
    selection._available = available;
    if (saved && !saved->isEmpty()) {
        // Looping over the available list rather than the saved one sets the order and drops stale
        // entries: available A, B, C with saved C, X, A selects A, C.
        const QSet<MailboxFilter> wanted(saved->cbegin(), saved->cend());
        for (const auto &mailbox : available)
            if (wanted.contains(mailbox))
                selection._selected.append(mailbox);
    }
    // Reached when nothing was saved or when no saved mailbox is available any more; either way
    // the selection falls back to everything.
    if (selection._selected.isEmpty())
        selection._selected = available;
    return selection;
}

bool MailboxSelection::isAll() const
{
    // Comparing sizes is enough because the selected mailboxes are taken from the available ones.
    return !_available.isEmpty() && _selected.size() == _available.size();
}

std::optional<QList<MailboxFilter>> MailboxSelection::toPrefsValue() const
{
    // The empty value is not isAll(), so it gives an empty list rather than none.
    if (isAll())
        return std::nullopt;
    return _selected;
}

QList<MailboxFilter> MailboxSelection::ordered(const QList<MailboxFilter> &mailboxes) const
{
    const QSet<MailboxFilter> wanted(mailboxes.cbegin(), mailboxes.cend());
    QList<MailboxFilter> result;
    for (const auto &mailbox : _available)
        if (wanted.contains(mailbox))
            result.append(mailbox);
    return result;
}

MailboxSelection MailboxSelection::withSelected(const QList<MailboxFilter> &selected, bool rejected) const
{
    MailboxSelection next;
    next._available = _available;
    next._selected = ordered(selected);
    next._rejected = rejected;
    // The count carries over accepted changes and grows with each refusal, so two refusals in a
    // row compare unequal although their selections are the same.
    next._rejectionCount = rejected ? _rejectionCount + 1 : _rejectionCount;
    return next;
}

QList<MailboxFilter> MailboxSelection::availableOf(const QString &profileId) const
{
    QList<MailboxFilter> boxes;
    for (const auto &mailbox : _available)
        if (mailbox.profileId == profileId)
            boxes.append(mailbox);
    return boxes;
}

MailboxSelection MailboxSelection::toggle(const MailboxFilter &mailbox) const
{
    // The mailbox is added at the end, and ordered() moves it to its place or drops it if it is
    // not available.
    if (!_selected.contains(mailbox))
        return withSelected(_selected + QList<MailboxFilter>{mailbox});
    // Removing the only selected mailbox would leave none, so the old selection is passed on
    // marked as refused.
    if (_selected.size() == 1)
        return withSelected(_selected, true);
    QList<MailboxFilter> rest = _selected;
    rest.removeAll(mailbox);
    return withSelected(rest);
}

MailboxSelection MailboxSelection::toggleProfile(const QString &profileId) const
{
    const QList<MailboxFilter> boxes = availableOf(profileId);
    if (boxes.isEmpty())
        return *this;
    // Only a fully selected profile is cleared. With one of two mailboxes selected, the first call
    // adds the other and the second removes both, provided another profile has something selected.
    if (profileState(profileId) == MailboxTriState::all) {
        QList<MailboxFilter> rest;
        for (const auto &mailbox : _selected)
            if (mailbox.profileId != profileId)
                rest.append(mailbox);
        if (rest.isEmpty())
            return withSelected(_selected, true);
        return withSelected(rest);
    }
    // Reached for a partly selected or unselected profile; mailboxes already selected are skipped
    // so that none is listed twice.
    QList<MailboxFilter> next = _selected;
    for (const auto &mailbox : boxes)
        if (!next.contains(mailbox))
            next.append(mailbox);
    return withSelected(next);
}

MailboxTriState MailboxSelection::profileState(const QString &profileId) const
{
    const QList<MailboxFilter> boxes = availableOf(profileId);
    int selected = 0;
    for (const auto &mailbox : boxes)
        selected += _selected.contains(mailbox) ? 1 : 0;
    // The empty check matters: without mailboxes, 0 selected of 0 would otherwise read as all.
    if (boxes.isEmpty() || selected == 0)
        return MailboxTriState::none;
    return selected == boxes.size() ? MailboxTriState::all : MailboxTriState::partial;
}
