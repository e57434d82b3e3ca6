#pragma once

#include "core/util/enum_text.h"

#include <QString>

#include <array>

// What can be done with a mail (the suggestion panel, the row menu, the selection pane).
// `remove` is the deletion.
enum class MailAction { reply, forward, remind, remove, markRead, markUnread, star, unstar, none };

template<>
struct EnumNames<MailAction> {
    static constexpr const char *type = "MailAction";
    static constexpr std::array<const char *, 9> names{"reply",    "forward",    "remind", "delete", "markRead",
                                                        "markUnread", "star", "unstar", "none"};
};

// One chosen action with the texts a suggestion carries along.
struct SuggestionChoice {
    MailAction action = MailAction::none;
    QString reason;
    QString replyDraft;
    QString forwardNote;

    bool operator==(const SuggestionChoice &) const = default;
};

// The text of any failure as the user sees it: an application error's kind, code and
// message; another exception's message; else "unknown error".
QString failureText(std::exception_ptr failure);
