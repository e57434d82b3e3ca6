// The freedesktop notification client against a tiny notification server on a private
// session bus (dbus-daemon started for the test).

#include "core/notify/freedesktop_notification_client.h"
#include "core/notify/notification_service.h"
#include "platform/async/clock.h"
#include "platform/async/wait.h"
#include "support/lettra_test_main.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QVariantMap>

// What a desktop's notification daemon offers, recording every call.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // One record per Notify call, holding the arguments the tests look at. The icon and the
    // timeout are left unnamed in the slot and are not kept.
    struct Notified {
        QString appName;
        uint replaces = 0;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };
    QList<Notified> notified;
    QList<uint> closed;
    // The first new notification gets id 100. The test below writes that number into its
    // ActionInvoked signal and its closed list, so changing the start breaks both.
    uint nextId = 100;

public slots:
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
    // QtDBus picks the slot by its argument types, so the parameter list has to keep the types the
    // client sends, including the two that are ignored.
    uint Notify(const QString &appName, uint replaces, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &hints, int)
    {
        notified << Notified{appName, replaces, summary, body, actions, hints};
        // A replacing call gets its own id back and uses up no new one: Notify with replaces 100
        // returns 100 and nextId stays where it was.
        return replaces != 0 ? replaces : nextId++;
    }
    // Records the id and emits no NotificationClosed signal, so the client hears nothing beyond
    // the method's reply.
    void CloseNotification(uint id) { closed << id; }
};

// Both tests share one bus daemon, and Qt Test runs the slots in declaration order. The second
// test needs the first one's unregisterService to have freed the name.
class TestNotifyDbus : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            QSKIP("dbus-daemon is not installed (scripts/install-deps.sh)");
        // With --nofork the daemon stays our child, so terminate() reaches it. The address goes to
        // descriptor 1, which QProcess captures.
        _daemon.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        QVERIFY(_daemon.waitForStarted());
        // canReadLine() turns true at a whole line, so the address cannot be read half written.
        QVERIFY(QTest::qWaitFor([&] { return _daemon.canReadLine(); }, 10000));
        _address = QString::fromUtf8(_daemon.readLine()).trimmed();
        QVERIFY(!_address.isEmpty());
    }

    void cleanupTestCase()
    {
        // QtDBus keeps named connections in a process-wide table until they are disconnected by
        // name. Both are dropped while the daemon still runs.
        QDBusConnection::disconnectFromBus(QStringLiteral("server"));
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        if (_daemon.state() != QProcess::NotRunning) {
            _daemon.terminate();
            _daemon.waitForFinished(5000);
        }
    }

    void notifyCloseAndClick()
    {
        QDBusConnection serverBus = QDBusConnection::connectToBus(_address, QStringLiteral("server"));
        QVERIFY(serverBus.isConnected());
        FakeNotificationServer server;
        // The object is exported before the name is claimed, so whoever sees the name on the bus
        // finds the object behind it. Its slots run in this thread, while it processes events.
        QVERIFY(serverBus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                         QDBusConnection::ExportAllSlots));
        QVERIFY(serverBus.registerService(QStringLiteral("org.freedesktop.Notifications")));

        QDBusConnection clientBus = QDBusConnection::connectToBus(_address, QStringLiteral("client"));
        auto client = std::make_shared<FreedesktopNotificationClient>(clientBus);
        FakeClock clock;
        auto service = std::make_shared<NotificationService>(client, clock);
        QList<MailRef> opened;
        service->attachOpenHandler([&](const MailRef &ref) { opened << ref; });
        syncWait(service->init());
        QVERIFY(service->isAvailable());

        MailRow a;
        a.profileId = QStringLiteral("p");
        a.emailId = 7;
        a.name = QStringLiteral("Ann");
        a.subject = QStringLiteral("hello");
        MailRow b = a;
        b.emailId = 8;
        // Two mails in one call make one notification, whose body carries the count instead of the
        // names and subjects.
        syncWait(service->showFor(true, QStringLiteral("p"), QStringLiteral("Work"), {a, b}, true));
        QCOMPARE(server.notified.size(), 1);
        const auto &sent = server.notified.first();
        QCOMPARE(sent.appName, QStringLiteral("Tavrin Mail"));
        QCOMPARE(sent.summary, QStringLiteral("新邮件"));
        QCOMPARE(sent.body, QStringLiteral("Work：2 封新邮件"));
        QCOMPARE(sent.actions.value(0), QStringLiteral("default"));
        QCOMPARE(sent.hints.value(QStringLiteral("urgency")).toInt(), 1);

        // The click arrives as ActionInvoked with the server's id.
        QDBusMessage click = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                        QStringLiteral("org.freedesktop.Notifications"),
                                                        QStringLiteral("ActionInvoked"));
        // The explicit uint gives the argument the unsigned D-Bus type of a notification id; a
        // plain 100 would go out as a signed int.
        click << uint(100) << QStringLiteral("default");
        QVERIFY(serverBus.send(click));
        // The signal crosses the bus asynchronously, so the comparison is retried. The click opens
        // mail 8, the last row passed, and not mail 7.
        QTRY_COMPARE(opened, (QList<MailRef>{{QStringLiteral("p"), 8}}));

        // Withdrawing closes the server's notification.
        syncWait(service->cancelFor(MailRef{QStringLiteral("p"), 8}));
        QCOMPARE(server.closed, QList<uint>{100});

        // The silent kind is low urgency.
        syncWait(client->show(0, NotificationKind::silent, QString(), QStringLiteral("3 封新邮件"), QString()));
        // The silent notification is the last one recorded; the mail notification above had
        // urgency 1.
        QCOMPARE(server.notified.last().hints.value(QStringLiteral("urgency")).toInt(), 0);
        // Frees the name on the shared bus, which the next test relies on to find no server.
        serverBus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    }

    void noServerSwitchesTheServiceOff()
    {
        // The name "client" still belongs to the first test's connection, so QtDBus hands that one
        // back instead of opening another.
        QDBusConnection clientBus = QDBusConnection::connectToBus(_address, QStringLiteral("client"));
        auto client = std::make_shared<FreedesktopNotificationClient>(clientBus);
        FakeClock clock;
        auto service = std::make_shared<NotificationService>(client, clock);
        syncWait(service->init());
        QVERIFY(!service->isAvailable());
    }

private:
    // Started in initTestCase and ended in cleanupTestCase. It may never have run if the test was
    // skipped, hence the state check there.
    QProcess _daemon;
    QString _address;
};

LETTRA_TEST_MAIN(tst_notify_dbus, TestNotifyDbus)
#include "tst_notify_dbus.moc"
