#pragma once

#include "core/notify/notification_client.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>

// Desktop notifications over the freedesktop interface (org.freedesktop.Notifications on the
// session bus): "Notify" with a "default" action for the click, low urgency for the silent
// kind; our ids map to the server's so a notification can be replaced and closed;
// "ActionInvoked" is the click. There is no launch payload: a click never starts the client.
class FreedesktopNotificationClient : public QObject, public NotificationClient {
    Q_OBJECT
public:
    // Without a connection the session bus is used, reached at init.
    explicit FreedesktopNotificationClient(QObject *parent = nullptr);
    explicit FreedesktopNotificationClient(QDBusConnection bus, QObject *parent = nullptr);
    ~FreedesktopNotificationClient() override;

    // The label of the action that opens the mail, in the application's language (the
    // default locale follows it).
    static QString openActionLabel();

    QCoro::Task<void> init(NotificationIdentity identity, TapCallback onTap) override;
    QCoro::Task<std::optional<QString>> launchPayload() override;
    QCoro::Task<bool> permission(bool ask) override;
    QCoro::Task<void> show(int id, NotificationKind kind, QString title, QString body, QString payload) override;
    QCoro::Task<void> cancel(int id) override;

private slots:
    void onActionInvoked(uint serverId, const QString &actionKey);
    void onNotificationClosed(uint serverId, uint reason);

private:
    QDBusConnection _bus;
    bool _busGiven = false;
    QString _appName;
    TapCallback _onTap;
    bool _connected = false;
    QHash<int, uint> _serverIds;      // our id -> the server's
    QHash<uint, QString> _payloads;   // the server's id -> payload
};
