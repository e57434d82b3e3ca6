/*
 * Appends four mail actions to a menu the caller supplies, with labels in Chinese or English. Each
 * entry gets a fixed object name, which does not change with the language, and runs the callback
 * it was given; an empty callback makes the entry do nothing.
 */
#include "features/mail_detail/ui/mail_detail_context_menu.h"

#include "features/shortcuts/mail_shortcuts.h"

#include <QMenu>

void mailDetailContextMenu(QMenu *menu, const MailContextActions &actions, bool chinese)
{
    // An empty menu gets no separator, so it does not open with a stray line.
    if (!menu->actions().isEmpty())
        menu->addSeparator();
    auto add = [&](const QString &en, const QString &zh, const QString &name, const std::function<void()> &run,
                   std::optional<MailIntent> shortcut = std::nullopt) {
        const QString label = chinese ? zh : en;
        QAction *action = menu->addAction(shortcut ? withMenuShortcut(label, *shortcut) : label);
        action->setObjectName(name);
        // `run` is copied into the connection, because `actions` is a reference that may be gone
        // by the time the entry is used.
        QObject::connect(action, &QAction::triggered, menu, [run] {
            if (run)
                run();
        });
    };
    add(QStringLiteral("Reply"), QStringLiteral("回复"), QStringLiteral("context-reply"), actions.reply, MailIntent::reply);
    add(QStringLiteral("Reply all"), QStringLiteral("全部回复"), QStringLiteral("context-reply-all"), actions.replyAll);
    add(QStringLiteral("Forward"), QStringLiteral("转发"), QStringLiteral("context-forward"), actions.forward, MailIntent::forward);
    add(QStringLiteral("Delete"), QStringLiteral("删除"), QStringLiteral("context-delete"), actions.remove, MailIntent::deleteMail);
}
