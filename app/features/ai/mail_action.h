#pragma once

#include "core/util/enum_text.h"

#include <QList>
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

// The label of the action ("回复" / "Reply", ...).
QString mailActionLabel(MailAction action, bool zh);
// The Material icon name of the action ("reply", "alarm", ...).
QString mailActionIcon(MailAction action);

// The actions offered to the model for one mail, in this order: reply and forward (only when
// the input carries body text), remind, delete, markRead or markUnread, star or unstar (only
// when the instance supports stars), none.
QList<MailAction> suggestActionPool(bool hasBody, bool starred, bool unread, bool starsSupported);

// One chosen action with the texts a suggestion carries along.
struct SuggestionChoice {
    MailAction action = MailAction::none;
    QString reason;
    QString replyDraft;  // only on reply choices; empty when none
    QString forwardNote; // only on forward choices; empty when none

    // "SuggestionChoice(reply, reason: ...)"; the reason only when it is not empty.
    QString toString() const;

    bool operator==(const SuggestionChoice &) const = default;
};

// The text of any failure as the user sees it: an application error's message (never its
// type dump); another exception's message; else "unknown error".
QString failureText(std::exception_ptr failure);
// The same in the screen's language, where the message has an English form.
QString failureText(std::exception_ptr failure, bool zh);
