// The push service with a fake push client (system push "supported") against a scripted relay
// over TLS on 127.0.0.1, and the decoding of push messages.

#include "core/error/app_exception.h"
#include "core/push/push_service.h"
#include "core/storage/prefs_store.h"
#include "core/storage/token_store.h"
#include "platform/async/clock.h"
#include "platform/async/wait.h"
#include "platform/diag/debug_log.h"
#include "platform/stores/preference_backend.h"
#include "platform/stores/secure_store.h"
#include "support/lettra_test_main.h"
#include "support/push_test_world.h"
#include "support/test_peer.h"

#include <QTest>

namespace {
// Lets JSON bodies be written in C++ literals without escapes: {'code':200} becomes {"code":200}.
// Each apostrophe is replaced, wherever it stands, so a body with an apostrophe inside a value has
// to be written with escaped quotes instead.
QByteArray quotes(const char *text)
{
    return QByteArray(text).replace('\'', '"');
}

Profile profile(const QString &id, const QString &email)
{
    return PushTestWorld::profile(id, email);
}

// An invalid QVariant leaves emailId out altogether, while 0 is a valid variant and is sent; the
// "absent" and "zero" rows of decode_data rest on that difference. An empty mailbox is left out
// too, but an empty slot still goes in as an empty instanceId.
QVariantMap message(const QString &kind, const QVariant &emailId, const QString &slot = QStringLiteral("slot"),
                    const QString &mailbox = QString())
{
    QVariantMap data{{QStringLiteral("kind"), kind}, {QStringLiteral("instanceId"), slot}};
    if (emailId.isValid())
        data.insert(QStringLiteral("emailId"), emailId);
    if (!mailbox.isEmpty())
        data.insert(QStringLiteral("mailboxEmail"), mailbox);
    return data;
}
} // namespace

// Each test builds its own World, so routes, stored codes and counters do not carry over from one
// to the next. The parked background message is the exception: it is reached through static
// functions of PushService, without any World.
class TestPushService : public QObject {
    Q_OBJECT

    struct World : PushTestWorld {
        // Pairs with the same slot name that message() uses by default, so a message built without
        // a slot belongs to this device. Changing either name alone would turn those messages into
        // ones of another slot.
        void configure()
        {
            syncWait(prefs->setPushEnabled(true));
            syncWait(service->configure(QStringLiteral("slot"), QStringLiteral("pair-code"), relay.baseUrl()));
        }
    };

private slots:
    void unsupported()
    {
        World w;
        // Set before the service is configured, so that pairing itself already meets a client
        // without push.
        w.client->isSupported = false;
        syncWait(w.prefs->setPushEnabled(true));
        w.relay.route(QStringLiteral("GET"), QStringLiteral("/health"),
                      PeerReply::json(quotes("{'code':200,'data':{'fcmConfigured':true}}")));
        syncWait(w.service->configure(QStringLiteral("slot"), QStringLiteral("code"), w.relay.baseUrl()));
        QVERIFY(!w.service->isConfigured());
        // Without push, registering is reported as a failure, but unsubscribing as a success:
        // there was no registration, so the state asked for already holds.
        QCOMPARE(syncWait(w.service->syncAll(QStringLiteral("t"))), (PushSyncResult{false, QStringLiteral("这个平台用不了系统推送")}));
        QCOMPARE(syncWait(w.service->unsubscribe()), (PushSyncResult{true, QStringLiteral("本来就没登记")}));
        QVERIFY(syncWait(w.service->remoteMailboxes()).isEmpty());
        PushFacadeImpl facade(w.service);
        const PushActionResult chain = syncWait(facade.checkChain());
        QVERIFY(!chain.success);
        QCOMPARE(chain.message, QStringLiteral("网络不可用"));
        QCOMPARE(w.relay.requestCount(), 1); // the health check; the webhook check needs push
        QCOMPARE(w.relay.lastRequest().path, QStringLiteral("/health"));
        QCOMPARE(w.client->starts, 0);
    }

    void configureSlots()
    {
        World w;
        // Answers the switch to slot2 further down. The two calls that configure "slot" send
        // nothing, as the request count of 0 shows.
        w.relay.route(QStringLiteral("POST"), QStringLiteral("/unregister"),
                      PeerReply::json(quotes("{'code':200,'data':{'removed':2}}")));
        w.configure();
        QVERIFY(PushService::deviceIdMatchesInstance(w.service->deviceId(), QStringLiteral("slot")));
        // The id is the slot name, a dash and 32 more characters, 37 in all for "slot". The slot
        // can thus be read back from the id, which is what deviceIdMatchesInstance relies on.
        QCOMPARE(w.service->deviceId().size(), QStringLiteral("slot-").size() + 32);
        const QString firstDevice = w.service->deviceId();
        // Saving the same slot with an empty code succeeds and keeps the device id. The stored
        // code stays as well: the unregister request checked below still carries "pair-code".
        QCOMPARE(syncWait(w.service->configure(QStringLiteral("slot"), QString(), w.relay.baseUrl())),
                 (PushSyncResult{true, QStringLiteral("已保存")}));
        QCOMPARE(w.relay.requestCount(), 0);
        QCOMPARE(w.service->deviceId(), firstDevice);

        // Has to exist before the switch to catch the lines it logs, and stays in scope for the
        // failed unregistration at the end.
        DebugLogCapture log;
        const PushSyncResult switched =
            syncWait(w.service->configure(QStringLiteral("slot2"), QStringLiteral("code2"), w.relay.baseUrl()));
        QCOMPARE(switched, (PushSyncResult{true, QStringLiteral("已换到 slot2，旧实例位的登记已退订")}));
        QCOMPARE(w.relay.requestCount(), 1);
        // The old slot is unregistered with its own code, not with the new "code2". The service
        // therefore needs the old code until the request is made, and only afterwards may the
        // token store be without it.
        QCOMPARE(w.relay.lastRequest().json()[QStringLiteral("deviceToken")].toString(), QStringLiteral("pair-code"));
        QCOMPARE(syncWait(w.tokens->readPushToken(QStringLiteral("slot"))), std::nullopt);
        QVERIFY(PushService::deviceIdMatchesInstance(w.service->deviceId(), QStringLiteral("slot2")));
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(QStringLiteral("pair-code")) && !line.contains(QStringLiteral("code2")), qPrintable(line));

        // A relay that fails still leaves no code of the retired slot behind.
        w.relay.route(QStringLiteral("POST"), QStringLiteral("/unregister"), PeerReply::text("<html/>", 502, "text/html"));
        syncWait(w.service->configure(QStringLiteral("slot3"), QStringLiteral("code3"), w.relay.baseUrl()));
        QCOMPARE(syncWait(w.tokens->readPushToken(QStringLiteral("slot2"))), std::nullopt);
        // The failed unregistration is only logged; it does not stop the old code from being
        // removed.
        QVERIFY(log.contains(QStringLiteral("推送：退订旧实例位失败（忽略）：")));
    }

    void syncAllCountsFailures()
    {
        World w;
        w.configure();
        w.profiles = {profile(QStringLiteral("p1"), QStringLiteral("a@x")), profile(QStringLiteral("p2"), QStringLiteral("b@x"))};
        // Three entries lead to two counted registrations. The padded, upper-case address reaches
        // the relay as a@x, and the blank one counts neither as a success nor as a failure.
        w.mailboxes = {{QStringLiteral("p1"), {QStringLiteral(" A@X ")}}, {QStringLiteral("p2"), {QStringLiteral("b@x"), QString()}}};
        w.relay.route(QStringLiteral("POST"), QStringLiteral("/register"), [](const PeerRequest &request) {
            // The refusal is the code 500 in the JSON body; its message "full" is what the summary
            // shows after the address. One refused mailbox does not undo the other's registration,
            // and the overall result is still a success.
            if (request.json()[QStringLiteral("mailboxEmail")].toString() == QStringLiteral("b@x"))
                return PeerReply::json(QByteArray("{\"code\":500,\"message\":\"full\"}"));
            return PeerReply::json(QByteArray("{\"code\":200,\"data\":null}"));
        });
        const PushSyncResult result = syncWait(w.service->syncAll(QStringLiteral("t")));
        QCOMPARE(result, (PushSyncResult{true, QStringLiteral("登记成功 1 个，失败 1 个：b@x：full")}));
        QCOMPARE(w.relay.requests().first().json()[QStringLiteral("mailboxEmail")].toString(), QStringLiteral("a@x"));
        QCOMPARE(w.relay.requests().first().json()[QStringLiteral("token")].toString(), QStringLiteral("push-token"));
    }

    // A message names its relay slot; one of another slot (a slot given up, a second device
    // of the same relay) is still read: its new mail resolves to no profile, so the event
    // refreshes every profile, and a settings or draft change is pulled.
    void decode_data()
    {
        QTest::addColumn<QVariantMap>("data");
        QTest::addColumn<QString>("profile"); // "-" for no event
        QTest::addColumn<qint64>("mailId");
        QTest::addColumn<int>("configPulls");
        QTest::addColumn<int>("draftPulls");
        // The mailbox is matched without regard to case: "B@Y" finds p2, whose mailbox is b@y.
        QTest::newRow("number") << message(QStringLiteral("new_mail"), 42, QStringLiteral("slot"), QStringLiteral("B@Y"))
                                << "p2" << qint64(42) << 0 << 0;
        // An id sent as text is read as a number. With no mailbox named and two profiles to choose
        // from, the event names none, so the expected profile is empty rather than "-".
        QTest::newRow("text") << message(QStringLiteral("new_mail"), QStringLiteral("7")) << "" << qint64(7) << 0 << 0;
        QTest::newRow("zero") << message(QStringLiteral("new_mail"), 0) << "-" << qint64(0) << 0 << 0;
        QTest::newRow("letters") << message(QStringLiteral("new_mail"), QStringLiteral("abc")) << "-" << qint64(0) << 0 << 0;
        QTest::newRow("absent") << message(QStringLiteral("new_mail"), QVariant()) << "-" << qint64(0) << 0 << 0;
        QTest::newRow("other slot")
            << message(QStringLiteral("new_mail"), 5, QStringLiteral("other"), QStringLiteral("b@y")) << "" << qint64(5) << 0 << 0;
        // The mailbox b@y belongs to p2, yet no profile is named: without a matching slot the
        // address is not used.
        QTest::newRow("no slot") << message(QStringLiteral("new_mail"), 6, QString(), QStringLiteral("b@y")) << ""
                                 << qint64(6) << 0 << 0;
        QTest::newRow("config of another slot")
            << message(QStringLiteral("config_changed"), QVariant(), QStringLiteral("other")) << "-" << qint64(0) << 1 << 0;
        QTest::newRow("drafts of another slot")
            << message(QStringLiteral("draft_changed"), QVariant(), QStringLiteral("other")) << "-" << qint64(0) << 0 << 1;
        // Carries a usable id, so it is the kind alone that keeps it from becoming an event.
        QTest::newRow("unknown kind") << message(QStringLiteral("ping"), 5) << "-" << qint64(0) << 0 << 0;
    }
    void decode()
    {
        QFETCH(QVariantMap, data);
        QFETCH(QString, profile);
        QFETCH(qint64, mailId);
        QFETCH(int, configPulls);
        QFETCH(int, draftPulls);
        World w;
        w.configure();
        // The fetched column is a local variable named profile and hides the helper function,
        // hence the leading colons.
        w.profiles = {::profile(QStringLiteral("p1"), QStringLiteral("a@y")), ::profile(QStringLiteral("p2"), QStringLiteral("b@y"))};
        w.mailboxes = {{QStringLiteral("p1"), {QStringLiteral("a@y")}}, {QStringLiteral("p2"), {QStringLiteral("b@y")}}};
        const auto event = syncWait(w.service->decode(data));
        if (profile == QStringLiteral("-")) {
            QVERIFY(!event);
        } else {
            QVERIFY(event);
            QCOMPARE(event->profileId, profile);
            QCOMPARE(event->emailId, mailId);
            // An event without a profile gives no ref, so code that handles events has to check
            // before using it.
            QCOMPARE(event->ref().has_value(), !profile.isEmpty());
        }
        QCOMPARE(w.configChanges, configPulls);
        QCOMPARE(w.draftChanges, draftPulls);
        // A settings change is pulled after whatever came before, including another one: in the
        // "config of another slot" row the count goes from 1 to 2.
        syncWait(w.service->decode(message(QStringLiteral("config_changed"), QVariant())));
        QCOMPARE(w.configChanges, configPulls + 1);
    }

    // A background message that arrives before the application listens is delivered once when
    // it does, a second one replacing the first; one of another slot is delivered too, naming
    // no profile. Settings and draft changes start their pulls at once, whatever the slot.
    void parkedBackgroundMessage()
    {
        World w;
        w.configure();
        w.profiles = {profile(QStringLiteral("p1"), QStringLiteral("a@y"))};
        int configPulls = 0;
        int draftPulls = 0;
        const auto onConfig = [&] { ++configPulls; };
        const auto onDrafts = [&] { ++draftPulls; };
        PushService::backgroundEntry(message(QStringLiteral("new_mail"), 1), onConfig, onDrafts);
        PushService::backgroundEntry(message(QStringLiteral("new_mail"), 2), onConfig, onDrafts);
        PushService::backgroundEntry(message(QStringLiteral("config_changed"), QVariant(), QStringLiteral("other")), onConfig,
                                     onDrafts);
        PushService::backgroundEntry(message(QStringLiteral("draft_changed"), QVariant(), QStringLiteral("other")), onConfig,
                                     onDrafts);
        // Compared without waiting: the callbacks must have run inside backgroundEntry itself,
        // while no listener exists yet.
        QCOMPARE(configPulls, 1);
        QCOMPARE(draftPulls, 1);
        QList<PushMailEvent> delivered;
        // The list is declared before the subscription, so it is destroyed after it, and the
        // lambda's reference stays valid for as long as the subscription exists.
        auto sub = w.service->background().listen([&](const PushMailEvent &event) { delivered << event; });
        // Delivery may need the event loop, so the test polls. Two messages were parked but one
        // event arrives, with the id 2 of the later one.
        QTRY_COMPARE(delivered.size(), 1);
        QCOMPARE(delivered.first().emailId, qint64(2));
        // The message names no mailbox, but p1 is the only profile here and gets the event. With
        // two profiles, as in the "text" row of decode_data, the same kind of message names none.
        QCOMPARE(delivered.first().profileId, QStringLiteral("p1"));
        PushService::backgroundEntry(message(QStringLiteral("new_mail"), 3, QStringLiteral("other")), onConfig, onDrafts);
        QTRY_COMPARE(delivered.size(), 2);
        QCOMPARE(delivered.last().emailId, qint64(3));
        QCOMPARE(delivered.last().profileId, QString()); // every profile is refreshed
        QVERIFY(!delivered.last().ref());
        PushService::backgroundEntry(message(QStringLiteral("new_mail"), 4), onConfig, onDrafts);
        QTRY_COMPARE(delivered.size(), 3);
        QCOMPARE(delivered.last().emailId, qint64(4));
        // Messages that came in while the listener was there must not stay parked as well, or they
        // would be left for whoever listens next.
        QVERIFY(!PushService::takeParked());
    }
};

// The class with Q_OBJECT is defined in a source file, not a header, so its moc output has to be
// included here, after the class definition.
LETTRA_TEST_MAIN(tst_push_service, TestPushService)
#include "tst_push_service.moc"
