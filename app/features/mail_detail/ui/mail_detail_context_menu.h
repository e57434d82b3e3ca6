#pragma once

#include <functional>

class QMenu;

// Adds the mail actions to the reading area's context menu, after its own entries (copy,
// select all): reply, reply all and forward (for every mail, also one the user sent) and
// delete (through the action runner, which asks first).
struct MailContextActions {
    std::function<void()> reply;
    std::function<void()> replyAll;
    std::function<void()> forward;
    std::function<void()> remove;
};
void mailDetailContextMenu(QMenu *menu, const MailContextActions &actions, bool chinese);
