#pragma once

#include "core/model/mail_row.h"
#include "features/compose/compose_mode.h"

#include <QString>

#include <cstddef>
#include <optional>

// What a compose page is opened with, and the key of its compose controller. Two arguments
// are equal when profile, account, draft, mode and fresh are equal and their source mails have
// the same profile and mail id (both absent counts as equal).
struct ComposeArgs {
    std::optional<QString> profileId{}; // none: the answered mail's profile or the current one
    qint64 accountId = 0;               // mailbox to send from; 0 for none
    qint64 draftId = 0;                 // draft row of the page; 0 for none
    ComposeMode mode = ComposeMode::blank;
    std::optional<MailRow> sourceMail{}; // the answered or forwarded mail, with its full body
    bool fresh = false;                  // the draft row was created empty for this page

    // `profileId`, else the source mail's profile when not empty, else `currentProfileId`,
    // else empty.
    QString resolveProfileId(const std::optional<QString> &currentProfileId) const;
    // "ComposeArgs(current, box#0, draft#3, reply, #42, fresh)".
    QString toString() const;

    bool operator==(const ComposeArgs &other) const;
};

size_t qHash(const ComposeArgs &args, size_t seed = 0) noexcept;

template<>
struct std::hash<ComposeArgs> {
    size_t operator()(const ComposeArgs &args) const noexcept { return qHash(args); }
};
