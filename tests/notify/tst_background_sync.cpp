// The background sync body, called directly with its own connection to a temporary database
// that the fake orvale server's profiles are stored in.

#include "recording_notification_client.h"
#include "sync_world.h"

#include "instance/background_sync_task.h"
#include "platform/async/wait.h"
#include "platform/diag/debug_log.h"
#include "support/lettra_test_main.h"

#include <QTest>

// Each test builds its own SyncWorld and client, so no profile, stored mail or recorded
// notification carries over from one test to the next.
class TestBackgroundSync : public QObject {
    Q_OBJECT

    static BackgroundSyncTask::Environment environment(SyncWorld &w, std::shared_ptr<NotificationClient> client)
    {
        // The two openers hand out the world's own objects, so a setting changed by the test is
        // the one the run sees. The clock goes in as a plain pointer, so w has to outlive the run.
        BackgroundSyncTask::Environment env;
        env.databasePath = w.dir.filePath(QStringLiteral("orvale.sqlite"));
        env.openPrefs = [prefs = w.prefs] { return prefs; };
        env.openTokens = [tokens = w.tokens](std::shared_ptr<SettingsChangeSignal>) { return tokens; };
        env.notifications = std::move(client);
        env.clock = &w.clock;
        return env;
    }

private slots:
    void switchedOffOrNobodySignedIn()
    {
        auto client = std::make_shared<RecordingNotificationClient>();
        SyncWorld w;
        // A run without any profile is a success, not a failure.
        QVERIFY(syncWait(BackgroundSyncTask::runBackgroundSync(environment(w, client)), 20000));
        const auto member = w.addMember(QStringLiteral("a@orvale.test"), 2);
        syncWait(w.prefs->setNotifyEnabled(false));
        QVERIFY(syncWait(BackgroundSyncTask::runBackgroundSync(environment(w, client)), 20000));
        // Nothing is stored for the member, and the client was not even initialised: the switch
        // stops the run before it fetches or touches the desktop.
        QCOMPARE(w.storedMails(member.profile.id), 0);
        QCOMPARE(client->inits, 0);

        auto broken = environment(w, client);
        // The exception from the opener must come back as a false result and not escape through
        // syncWait.
        broken.openPrefs = []() -> std::shared_ptr<PrefsStore> { throw std::runtime_error("locked"); };
        QVERIFY(!syncWait(BackgroundSyncTask::runBackgroundSync(broken), 20000));
    }

    void bannersOffCountsSilently()
    {
        auto client = std::make_shared<RecordingNotificationClient>();
        SyncWorld w;
        const auto a = w.addMember(QStringLiteral("a@orvale.test"), 2);
        const auto b = w.addMember(QStringLiteral("b@orvale.test"), 1);
        syncWait(w.prefs->setNotifyBanner(false));
        QVERIFY(syncWait(BackgroundSyncTask::runBackgroundSync(environment(w, client)), 20000));
        QCOMPARE(w.storedMails(a.profile.id), 2);
        QCOMPARE(w.storedMails(b.profile.id), 1);
        // Both profiles share one notification: 2 + 1 gives the 3 in the body, under the fixed id
        // 0 and with the silent kind.
        QCOMPARE(client->shown.size(), 1);
        QCOMPARE(client->shown.first().id, 0);
        QCOMPARE(client->shown.first().kind, NotificationKind::silent);
        QCOMPARE(client->shown.first().body, QStringLiteral("3 封新邮件"));
    }

    void oneProfileFailing()
    {
        DebugLogCapture log;
        auto client = std::make_shared<RecordingNotificationClient>();
        SyncWorld w;
        // The first profile's mail list fails once; the second one's passes.
        const auto b = w.addMember(QStringLiteral("b@orvale.test"), 1);
        const auto a = w.addMember(QStringLiteral("a@orvale.test"), 2);
        w.server.orvale().setFault(QStringLiteral("/email/list"), FakeOrvale::Fault::ServerErrorEnvelope, 1);
        // One failing profile makes the whole result false, but it does not stop the other: a's
        // two mails are still announced, and the log names b by its id.
        QVERIFY(!syncWait(BackgroundSyncTask::runBackgroundSync(environment(w, client)), 20000));
        QVERIFY(log.contains(QStringLiteral("后台同步：") + b.profile.id + QStringLiteral(" 失败：")));
        QCOMPARE(client->shown.size(), 1);
        QCOMPARE(client->shown.first().title, QStringLiteral("新邮件"));
        // With banners on, the text belongs to one profile and starts with its display name; the
        // silent count above has no such prefix.
        QCOMPARE(client->shown.first().body, a.profile.displayName() + QStringLiteral("：2 封新邮件"));
    }
};

LETTRA_TEST_MAIN(tst_background_sync, TestBackgroundSync)
#include "tst_background_sync.moc"
