#include "features/mail_detail/ui/mail_detail_context_menu.h"

#include <QMenu>

void mailDetailContextMenu(QMenu *menu, const MailContextActions &actions, bool chinese)
{
    if (!menu->actions().isEmpty())
        menu->addSeparator();
    auto add = [&](const QString &en, const QString &zh, const QString &name, const std::function<void()> &run) {
        QAction *action = menu->addAction(chinese ? zh : en);
        action->setObjectName(name);
        QObject::connect(action, &QAction::triggered, menu, [run] {
            if (run)
                run();
        });
    };
    add(QStringLiteral("Reply"), QStringLiteral("回复"), QStringLiteral("context-reply"), actions.reply);
    add(QStringLiteral("Reply all"), QStringLiteral("全部回复"), QStringLiteral("context-reply-all"), actions.replyAll);
    add(QStringLiteral("Forward"), QStringLiteral("转发"), QStringLiteral("context-forward"), actions.forward);
    add(QStringLiteral("Delete"), QStringLiteral("删除"), QStringLiteral("context-delete"), actions.remove);
}
