#pragma once

#include "core/model/mailbox_account.h"
#include "core/model/profile.h"

#include "platform/state/provider.h"

#include <QList>
#include <QString>

#include <cstddef>
#include <optional>

// One selectable sender: a profile and one of its mailboxes.
struct SenderOption {
    Profile profile;
    MailboxAccount account;

    // "Name <address>", or the address alone without a name.
    QString label() const;
    QString profileName() const;
    // "SenderOption(p1, #3, a@b.c)".
    QString toString() const;
    // Same profile id, mailbox account id and address.
    bool operator==(const SenderOption &other) const;
};

size_t qHash(const SenderOption &option, size_t seed = 0) noexcept;

// One instance that can send, with its sending mailboxes (at least one).
struct SenderGroup {
    Profile profile;
    QList<MailboxAccount> accounts;

    QList<SenderOption> options() const;
    // "SenderGroup(p1, 2)".
    QString toString() const;
    // Same profile id and, position by position, the same account id, address and name.
    bool operator==(const SenderGroup &other) const;
};

// The mailboxes that may send, one group per signed-in profile whose sending is not switched
// off or probed absent or denied; mailboxes with account id 0 never appear.
extern const Provider<QList<SenderGroup>> composeSendersProvider;

// The group of `profileId` (first match): its mailbox `accountId` when above 0 and present,
// else its first one; none without such a group.
std::optional<SenderOption> initialSenderOf(const QList<SenderGroup> &groups, const QString &profileId,
                                            qint64 accountId);
// The sender for a new group list: none for an empty list; the option matching `current`;
// else the initial-sender rule; else the first group's first option.
std::optional<SenderOption> resolveSenderIn(const QList<SenderGroup> &groups,
                                            const std::optional<SenderOption> &current,
                                            const QString &profileId, qint64 accountId);
