#include "core/notify/freedesktop_notification_client.h"

#include <QCoro/QCoroSignal>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLocale>
#include <QPointer>
#include <QVariantMap>

#include <memory>
#include <stdexcept>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
constexpr int kCallTimeoutMs = 5000;

QDBusMessage methodCall(const QString &name)
{
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, name);
}

// Sends `message` and waits for the reply without blocking the event loop; throws on error.
QCoro::Task<QDBusMessage> callAsync(QDBusConnection bus, QDBusMessage message)
{
    if (!bus.isConnected())
        throw std::runtime_error("没有会话总线");
    auto watcher = std::make_unique<QDBusPendingCallWatcher>(bus.asyncCall(message, kCallTimeoutMs));
    if (!watcher->isFinished()) {
        auto finished = qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
        co_await finished;
    }
    const QDBusMessage reply = watcher->reply();
    if (reply.type() == QDBusMessage::ErrorMessage)
        throw std::runtime_error((reply.errorName() + QStringLiteral(": ") + reply.errorMessage()).toStdString());
    co_return reply;
}
} // namespace

FreedesktopNotificationClient::FreedesktopNotificationClient(QObject *parent)
    : QObject(parent), _bus(QStringLiteral("lettra-no-bus"))
{
}

FreedesktopNotificationClient::FreedesktopNotificationClient(QDBusConnection bus, QObject *parent)
    : QObject(parent), _bus(std::move(bus)), _busGiven(true)
{
}

FreedesktopNotificationClient::~FreedesktopNotificationClient()
{
    if (_connected) {
        _bus.disconnect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                        SLOT(onActionInvoked(uint, QString)));
        _bus.disconnect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                        SLOT(onNotificationClosed(uint, uint)));
    }
}

QCoro::Task<void> FreedesktopNotificationClient::init(NotificationIdentity identity, TapCallback onTap)
{
    _appName = identity.appName;
    _onTap = std::move(onTap);
    if (!_busGiven) {
        _bus = QDBusConnection::sessionBus();
        _busGiven = true;
    }
    if (!_bus.isConnected())
        throw std::runtime_error("没有会话总线");
    if (!_connected) {
        _connected = _bus.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                                  SLOT(onActionInvoked(uint, QString)));
        _bus.connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                     SLOT(onNotificationClosed(uint, uint)));
    }
    // The server must be there: ask for its capabilities.
    QPointer<FreedesktopNotificationClient> guard(this);
    auto asking = callAsync(_bus, methodCall(QStringLiteral("GetCapabilities")));
    co_await asking;
    if (!guard)
        co_return;
}

QString FreedesktopNotificationClient::openActionLabel()
{
    return QLocale().language() == QLocale::Chinese ? QStringLiteral("打开") : QStringLiteral("Open");
}

QCoro::Task<std::optional<QString>> FreedesktopNotificationClient::launchPayload()
{
    co_return std::nullopt;
}

QCoro::Task<bool> FreedesktopNotificationClient::permission(bool)
{
    co_return true;
}

QCoro::Task<void> FreedesktopNotificationClient::show(int id, NotificationKind kind, QString title, QString body,
                                                      QString payload)
{
    QDBusMessage message = methodCall(QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(kind == NotificationKind::silent ? 0 : 1));
    hints.insert(QStringLiteral("category"), kind == NotificationKind::reminder ? QStringLiteral("im")
                                                                                 : QStringLiteral("email.arrived"));
    if (kind == NotificationKind::silent)
        hints.insert(QStringLiteral("suppress-sound"), true);
    const QStringList actions =
        payload.isEmpty() ? QStringList() : QStringList{QStringLiteral("default"), openActionLabel()};
    const uint replaces = _serverIds.value(id, 0);
    message << _appName << replaces << QString() << title << body << actions << hints << qint32(-1);
    QPointer<FreedesktopNotificationClient> guard(this);
    auto calling = callAsync(_bus, message);
    const QDBusMessage reply = co_await calling;
    if (!guard)
        co_return;
    const uint serverId = reply.arguments().value(0).toUInt();
    if (replaces != 0 && replaces != serverId)
        _payloads.remove(replaces);
    _serverIds.insert(id, serverId);
    _payloads.insert(serverId, payload);
}

QCoro::Task<void> FreedesktopNotificationClient::cancel(int id)
{
    const auto found = _serverIds.constFind(id);
    if (found == _serverIds.cend())
        co_return;
    const uint serverId = *found;
    _serverIds.remove(id);
    _payloads.remove(serverId);
    QDBusMessage message = methodCall(QStringLiteral("CloseNotification"));
    message << serverId;
    auto calling = callAsync(_bus, message);
    co_await calling;
}

void FreedesktopNotificationClient::onActionInvoked(uint serverId, const QString &actionKey)
{
    if (actionKey != QStringLiteral("default"))
        return;
    const auto found = _payloads.constFind(serverId);
    if (found == _payloads.cend() || !_onTap)
        return;
    _onTap(*found);
}

void FreedesktopNotificationClient::onNotificationClosed(uint serverId, uint)
{
    // Forget the mapping once the server dropped it (the payload stays for a late click).
    for (auto it = _serverIds.begin(); it != _serverIds.end(); ++it) {
        if (it.value() == serverId) {
            _serverIds.erase(it);
            break;
        }
    }
}
