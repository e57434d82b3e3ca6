/*
 * Sends window commands to the host as method calls. The public methods only choose a method name
 * and its arguments; call does the sending, waits for the reply, discards it and turns failures
 * into debug output.
 */
#include "core/window/window_channel.h"

#include "platform/channel/method_channel.h"

#include <QDebug>
#include <QVariantMap>

QString WindowChannel::channelName()
{
    return QStringLiteral("com.ardelon.tavrinmailpro/window");
}

WindowChannel::WindowChannel(BinaryMessenger *messenger) : _messenger(messenger) {}

void WindowChannel::attach(BinaryMessenger *messenger)
{
    _messenger = messenger;
}

QCoro::Task<void> WindowChannel::show()
{
    return call(QStringLiteral("showMainWindow"), QVariant());
}

QCoro::Task<void> WindowChannel::hide()
{
    return call(QStringLiteral("hideMainWindow"), QVariant());
}

QCoro::Task<void> WindowChannel::setTitle(QString text)
{
    QVariantMap args;
    args.insert(QStringLiteral("title"), text);
    return call(QStringLiteral("setWindowTitle"), args);
}

// Both parameters are taken by value because callers pass temporaries, which are gone once the
// coroutine suspends.
QCoro::Task<void> WindowChannel::call(QString method, QVariant arguments)
{
    // The messenger is taken before the suspension; the channel keeps only a guarded pointer,
    // so nothing of this object is used after it.
    QPointer<BinaryMessenger> messenger = _messenger;
    // Also true after the messenger has been destroyed, as the QPointer then reads null.
    if (!messenger)
        co_return;
    try {
        // The channel is a local of the coroutine, so it lives until the reply has arrived.
        MethodChannel channel(channelName(), messenger.data());
        auto reply = channel.invokeMethod(method, arguments);
        co_await reply;
    } catch (const std::exception &e) {
        qDebug() << "WindowChannel" << method << "failed:" << e.what();
    } catch (...) {
        qDebug() << "WindowChannel" << method << "failed";
    }
}
