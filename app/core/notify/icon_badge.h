#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

class BinaryMessenger;

// The application side of the badge channel: puts the unread count on the host's window and
// notification-area icons.
class IconBadge {
public:
    static QString channelName(); // "com.ardelon.tavrinmailpro/badge"

    explicit IconBadge(BinaryMessenger *messenger = nullptr);

    // The messenger the calls go through; calls without one do nothing.
    void attach(BinaryMessenger *messenger);

    // Sends "setBadge" with {"count": n} (negative counts as 0). Never fails: encoding,
    // sending and the reply's failure are swallowed.
    QCoro::Task<void> set(qint64 count);

private:
    QPointer<BinaryMessenger> _messenger;
};
