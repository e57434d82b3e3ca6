#include "core/notify/icon_badge.h"

#include "platform/channel/method_channel.h"

#include <QDebug>
#include <QVariantMap>

QString IconBadge::channelName()
{
    return QStringLiteral("com.ardelon.tavrinmailpro/badge");
}

IconBadge::IconBadge(BinaryMessenger *messenger) : _messenger(messenger) {}

void IconBadge::attach(BinaryMessenger *messenger)
{
    _messenger = messenger;
}

QCoro::Task<void> IconBadge::set(qint64 count)
{
    // The messenger is taken before the suspension; the channel keeps only a guarded pointer.
    QPointer<BinaryMessenger> messenger = _messenger;
    if (!messenger)
        co_return;
    try {
        MethodChannel channel(channelName(), messenger.data());
        QVariantMap args;
        args.insert(QStringLiteral("count"), QVariant::fromValue<qint64>(count < 0 ? 0 : count));
        co_await channel.invokeMethod(QStringLiteral("setBadge"), args);
    } catch (const std::exception &e) {
        qDebug() << "IconBadge.set failed:" << e.what();
    } catch (...) {
        qDebug() << "IconBadge.set failed";
    }
}
