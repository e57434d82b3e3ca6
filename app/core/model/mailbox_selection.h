#pragma once

#include "core/model/mailbox_account.h"
#include "core/model/mailbox_filter.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// Every profile's mailboxes, in profile order (an ordered map: profile id → its mailboxes).
using MailboxesByProfile = QList<std::pair<QString, QList<MailboxAccount>>>;

// How many of a profile's mailboxes are selected.
enum class MailboxTriState { all, partial, none };

// One MailboxFilter per mailbox of the profile, in list order; a single one with account id 0
// when the profile has no mailboxes.
QList<MailboxFilter> boxesOfProfile(const QString &profileId, const QList<MailboxAccount> &accounts);
// boxesOfProfile of every entry, in map order.
QList<MailboxFilter> allBoxesOf(const MailboxesByProfile &mailboxes);
// The distinct profile ids, in order of first appearance.
QStringList profileOrderOf(const QList<MailboxFilter> &mailboxes);

// The mailbox filter of the aggregate lists: the mailboxes available (every mailbox of every
// signed-in profile) and the selected ones, always in available order. With any mailbox
// available at least one stays selected: a change that would leave none is refused, and the
// refused value is marked rejected with a counter one above the previous value's. Immutable:
// every operation returns a new value.
class MailboxSelection {
public:
    MailboxSelection() = default; // the empty selection

    // The available mailboxes that are in `saved`, or all of them when `saved` is none or
    // empty or names none of them. The empty value when nothing is available.
    static MailboxSelection resolve(const QList<MailboxFilter> &available,
                                    const std::optional<QList<MailboxFilter>> &saved);

    const QList<MailboxFilter> &available() const { return _available; }
    const QList<MailboxFilter> &selected() const { return _selected; }
    bool rejected() const { return _rejected; }
    int rejectionCount() const { return _rejectionCount; }

    // Something is available and everything is selected (no filter).
    bool isAll() const;
    // The stored form: none when isAll, else the selected mailboxes.
    std::optional<QList<MailboxFilter>> toPrefsValue() const;

    // Adds an unselected mailbox; removes a selected one unless it is the only one (refused).
    MailboxSelection toggle(const MailboxFilter &mailbox) const;
    // All of the profile's mailboxes selected: removes them unless nothing would remain
    // (refused); otherwise adds the missing ones. A profile without mailboxes changes nothing.
    MailboxSelection toggleProfile(const QString &profileId) const;
    MailboxTriState profileState(const QString &profileId) const;

    bool operator==(const MailboxSelection &) const = default;

private:
    MailboxSelection withSelected(const QList<MailboxFilter> &selected, bool rejected = false) const;
    QList<MailboxFilter> ordered(const QList<MailboxFilter> &mailboxes) const;
    QList<MailboxFilter> availableOf(const QString &profileId) const;

    QList<MailboxFilter> _available;
    QList<MailboxFilter> _selected;
    bool _rejected = false;
    int _rejectionCount = 0;
};
