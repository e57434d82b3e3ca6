#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QVariant>

class BinaryMessenger;

// The application side of the window channel: show, hide and title of the host's main
// window. Every call completes normally; a missing host handler or a host error is swallowed.
class WindowChannel {
public:
    static QString channelName(); // "com.ardelon.tavrinmailpro/window"

    explicit WindowChannel(BinaryMessenger *messenger = nullptr);

    // The messenger the calls go through; calls without one do nothing.
    void attach(BinaryMessenger *messenger);

    QCoro::Task<void> show();                // "showMainWindow"
    QCoro::Task<void> hide();                // "hideMainWindow"
    QCoro::Task<void> setTitle(QString text); // "setWindowTitle" {"title": text}

private:
    QCoro::Task<void> call(QString method, QVariant arguments);

    QPointer<BinaryMessenger> _messenger;
};
