#pragma once

#include "core/model/mailbox_selection.h"
#include "platform/state/notifier.h"

#include <QString>

#include <optional>

// The sender a new compose starts with: the profile and mailbox of the list on screen.
struct ComposePreselect {
    QString profileId;
    qint64 accountId = 0; // 0: none

    bool operator==(const ComposePreselect &) const = default;
    // "ComposePreselect(<profile id>/<account id>)"
    QString toString() const;
};

// Holds the preselection the mail list published. Each publisher names itself (an owner
// token), and only the last publisher may clear it, so two lists never clear each other's.
class ComposePreselectController : public Notifier<std::optional<ComposePreselect>> {
public:
    std::optional<ComposePreselect> build(Ref &ref) override;

    void publish(const void *owner, std::optional<ComposePreselect> preselect);
    void clear(const void *owner);

private:
    const void *_owner = nullptr;
};
extern const NotifierProvider<ComposePreselectController> composePreselectProvider;

// The preselection of a received-mail list: both ids → that mailbox; no profile → the single
// selected mailbox of the filter, else none; a profile only → that profile, with the account of
// its one selected mailbox when exactly one of the selection's mailboxes belongs to it, else 0.
std::optional<ComposePreselect> composePreselectOf(std::optional<qint64> accountId, std::optional<QString> profileId,
                                                   const MailboxSelection &selection);
