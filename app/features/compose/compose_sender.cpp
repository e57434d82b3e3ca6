/*
 * Builds the list of mailboxes that can send, grouped by profile, and picks one of them as the
 * sender. The provider filters profiles and mailboxes into groups; the two functions at the end
 * search such a list, one for a wanted profile and mailbox, the other trying the current choice
 * first and falling back on the former. Order matters throughout, because the first group and the
 * first mailbox are the fallbacks.
 */
#include "features/compose/compose_sender.h"

#include "providers/profile_providers.h"

#include <QHash>

QString SenderOption::label() const
{
    if (account.name.isEmpty())
        return account.email;
    return account.name + QStringLiteral(" <") + account.email + QLatin1Char('>');
}

QString SenderOption::profileName() const { return profile.displayName(); }

QString SenderOption::toString() const
{
    return QStringLiteral("SenderOption(") + profile.id + QStringLiteral(", #") + QString::number(account.accountId)
        + QStringLiteral(", ") + account.email + QLatin1Char(')');
}

bool SenderOption::operator==(const SenderOption &other) const
{
    return profile.id == other.profile.id && account.accountId == other.account.accountId
        && account.email == other.account.email;
}

// Hashes the same three fields that operator== compares. The two must change together, or equal
// options could land in different hash buckets.
size_t qHash(const SenderOption &option, size_t seed) noexcept
{
    return qHashMulti(seed, option.profile.id, option.account.accountId, option.account.email);
}

QList<SenderOption> SenderGroup::options() const
{
    QList<SenderOption> list;
    for (const MailboxAccount &account : accounts)
        list << SenderOption{profile, account};
    return list;
}

QString SenderGroup::toString() const
{
    return QStringLiteral("SenderGroup(") + profile.id + QStringLiteral(", ") + QString::number(accounts.size())
        + QLatin1Char(')');
}

bool SenderGroup::operator==(const SenderGroup &other) const
{
    if (profile.id != other.profile.id || accounts.size() != other.accounts.size())
        return false;
    for (qsizetype i = 0; i < accounts.size(); ++i) {
        const MailboxAccount &a = accounts.at(i);
        const MailboxAccount &b = other.accounts.at(i);
        // The name counts here, unlike in SenderOption, so a renamed mailbox makes two groups
        // unequal while its option still equals the old one.
        if (a.accountId != b.accountId || a.email != b.email || a.name != b.name)
            return false;
    }
    return true;
}

const Provider<QList<SenderGroup>> composeSendersProvider{"composeSendersProvider", [](Ref &ref) {
    QList<SenderGroup> groups;
    for (const Profile &profile : ref.watch(activeProfilesProvider)) {
        // When no capabilities value is available, a default one goes through the same check.
        const InstanceCapabilities caps = ref.watch(capabilitiesProvider(profile.id)).valueOr(InstanceCapabilities{});
        if (caps.sendDisabledByConfig || caps.hasSend == ProbeState::absent || caps.hasSend == ProbeState::denied)
            continue;
        QList<MailboxAccount> accounts;
        // A mailbox list without a value is treated as empty, so the profile gets no group.
        for (const MailboxAccount &account : ref.watch(mailboxesProvider(profile.id)).valueOr({})) {
            if (account.accountId > 0)
                accounts << account;
        }
        if (!accounts.isEmpty())
            groups << SenderGroup{profile, accounts};
    }
    return groups;
}};

std::optional<SenderOption> initialSenderOf(const QList<SenderGroup> &groups, const QString &profileId,
                                            qint64 accountId)
{
    for (const SenderGroup &group : groups) {
        if (group.profile.id != profileId)
            continue;
        if (group.accounts.isEmpty())
            return std::nullopt;
        // A wanted id that is missing falls through to the first mailbox: asking for 7 among 3 and
        // 5 gives 3. An id of 0 skips the search.
        if (accountId > 0) {
            for (const MailboxAccount &account : group.accounts) {
                if (account.accountId == accountId)
                    return SenderOption{group.profile, account};
            }
        }
        return SenderOption{group.profile, group.accounts.first()};
    }
    return std::nullopt;
}

std::optional<SenderOption> resolveSenderIn(const QList<SenderGroup> &groups,
                                            const std::optional<SenderOption> &current,
                                            const QString &profileId, qint64 accountId)
{
    if (groups.isEmpty())
        return std::nullopt;
    if (current) {
        for (const SenderGroup &group : groups) {
            for (const SenderOption &option : group.options()) {
                // Returns the entry from the new list, not the one passed in, so a changed mailbox
                // name or profile detail reaches the caller although the two compare equal.
                if (option == *current)
                    return option;
            }
        }
    }
    // Reached when nothing is chosen yet or the chosen mailbox has left the list. The wanted
    // profile is tried before the first group.
    if (auto initial = initialSenderOf(groups, profileId, accountId))
        return initial;
    // Calling first() on an empty QList is undefined, so a group without mailboxes has to be
    // caught here.
    if (groups.first().accounts.isEmpty())
        return std::nullopt;
    return SenderOption{groups.first().profile, groups.first().accounts.first()};
}
