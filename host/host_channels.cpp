#include "host_channels.h"

#include "platform/channel/method_channel.h"

#include <limits>

namespace HostChannels {

MethodResult handleWindowCall(HostWindow &window, const MethodCall &call)
{
    if (call.method == QLatin1String("showMainWindow")) {
        window.showMainWindow();
        return MethodResult::success();
    }
    if (call.method == QLatin1String("hideMainWindow")) {
        window.hideToTray();
        return MethodResult::success();
    }
    if (call.method == QLatin1String("setWindowTitle")) {
        if (call.hasMapArgument()) {
            const QVariant title = call.argumentMap().value(QStringLiteral("title"));
            if (title.typeId() == QMetaType::QString && !title.toString().isEmpty())
                window.setCaption(title.toString());
        }
        return MethodResult::success();
    }
    return MethodResult::notImplemented();
}

int badgeCount(const MethodCall &call)
{
    if (!call.hasMapArgument())
        return 0;
    const QVariant value = call.argumentMap().value(QStringLiteral("count"));
    qint64 count = 0;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
        count = value.toLongLong();
        break;
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const quint64 unsignedCount = value.toULongLong();
        count = unsignedCount > quint64(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                             : qint64(unsignedCount);
        break;
    }
    default:
        return 0;
    }
    if (count < 1)
        return 0;
    if (count > std::numeric_limits<qint32>::max())
        return std::numeric_limits<qint32>::max();
    return int(count);
}

MethodResult handleBadgeCall(HostWindow &window, const MethodCall &call)
{
    if (call.method != QLatin1String("setBadge"))
        return MethodResult::notImplemented();
    window.setUnreadCount(badgeCount(call));
    return MethodResult::success();
}

void serve(BinaryMessenger *messenger, HostWindow *window)
{
    MethodChannel(QString::fromLatin1(windowChannel), messenger)
        .setMethodCallHandler([window](const MethodCall &call) { return handleWindowCall(*window, call); });
    MethodChannel(QString::fromLatin1(badgeChannel), messenger)
        .setMethodCallHandler([window](const MethodCall &call) { return handleBadgeCall(*window, call); });
}

void stopServing(BinaryMessenger *messenger)
{
    if (!messenger)
        return;
    messenger->setHandler(QString::fromLatin1(windowChannel), nullptr);
    messenger->setHandler(QString::fromLatin1(badgeChannel), nullptr);
}

} // namespace HostChannels
