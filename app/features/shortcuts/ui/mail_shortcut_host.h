#pragma once

#include "features/shortcuts/mail_shortcuts.h"
#include "ui/pass_through_host.h"
#include "ui/screen_navigation.h"

#include <functional>

class QShortcut;

// Shows its child unchanged and installs the application-wide shortcuts on the window: one
// QShortcut per entry of the key table (window context, no auto-repeat), except send, which
// the compose page binds itself. Reply, forward and delete act on the mail of the router's
// current location; without one they do nothing.
class MailShortcutHost : public PassThroughHost {
    Q_OBJECT
public:
    explicit MailShortcutHost(QWidget *child, QWidget *parent = nullptr);

    void setNavigation(ScreenNavigation navigation, std::function<void()> hideWindow);
    QList<QShortcut *> shortcuts() const { return _shortcuts; }

    void trigger(MailIntent intent);

private:
    void deleteCurrentMail();

    ScreenNavigation _nav;
    std::function<void()> _hideWindow;
    QList<QShortcut *> _shortcuts;
};
