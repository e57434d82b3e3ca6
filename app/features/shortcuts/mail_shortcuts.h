#pragma once

#include "core/model/mail_ref.h"

#include <QKeySequence>
#include <QList>
#include <QString>

#include <optional>

// What an application-wide shortcut asks for.
enum class MailIntent { newMail, reply, forward, deleteMail, send, openSettings, hideWindow };

struct MailShortcut {
    QKeySequence keys;
    MailIntent intent;
};

// The key table: Ctrl+N new mail, Ctrl+R reply, Ctrl+Shift+F forward, Ctrl+D delete,
// Ctrl+Enter send (the compose page in front sends), Ctrl+, settings, Ctrl+W hide the window.
// Qt reads Ctrl as Command on macOS; each entry needs exactly its modifiers.
QList<MailShortcut> mailShortcutsFor();

// The keys of an intent as this platform writes them ("Ctrl+R"); empty for none.
QString shortcutText(MailIntent intent);
// A control's tooltip that names its shortcut: "Reply (Ctrl+R)".
QString withShortcutHint(const QString &label, MailIntent intent);
// A menu entry's text with its shortcut in the menu's key column ("Reply\tCtrl+R").
QString withMenuShortcut(const QString &label, MailIntent intent);

// The mail a location shows or preselects: the detail locations /mail/<profile>/<id> (with
// "profile" for "all") and /starred/<id>?profile=<p>, or a list's reading pane ("sel"); none
// for anything else. A multi-selection is never the current mail.
std::optional<MailRef> currentMailRef(const QString &location);
