/*
 * Drives a DraftSyncService through its public calls and checks when it starts, pulls, pushes and
 * stops. Each test builds a ServiceWorld, which joins the service to in-memory drafts and a
 * remote, a fake clock, resume and pause streams and an account value; the test changes these and
 * then reads the remote's records and the service's status. Tests attach the draft store to the
 * registry themselves, since the service does not run before it is there. Settings are reached
 * through static calls, so the world installs their backend before building the service and
 * removes it after stopping.
 */
#include "draft_engine_world.h"

#include "sync/draft_sync_service.h"
#include "sync/draft_sync_settings.h"

#include "extension/app_extension_registry.h"
#include "platform/stores/preference_backend.h"
#include "support/lettra_test_main.h"

#include <QTest>

using namespace tavrin;

namespace {

// The service over a registry of its own, the memory service and an index per start in a
// temporary folder; the account is whatever `account` says.
struct ServiceWorld {
    QTemporaryDir dir;
    FakeClock clock;
    AppExtensionRegistry registry;
    std::shared_ptr<MemoryPreferenceBackend> prefs = std::make_shared<MemoryPreferenceBackend>();
    std::shared_ptr<MemoryDraftStore> drafts = std::make_shared<MemoryDraftStore>();
    std::shared_ptr<MemoryDraftService> remote = std::make_shared<MemoryDraftService>();
    // Empty means signed out. The service reads it through a callback, so a test changes the value
    // first and then calls accountChanged().
    std::optional<QString> account = QStringLiteral("acct-1");
    int sessionsEnded = 0; // the account store's sign-outs after a refusal
    QLocale locale = QLocale(QLocale::English);
    StreamController<int> resumes;
    StreamController<int> pauses;
    // Declared last so that it is destroyed first, while the clock, registry and streams it was
    // given still exist.
    std::unique_ptr<DraftSyncService> service;

    // The backend is set before load(), then sync is switched on and any owed pull cleared, so a
    // pending pull seen in a test comes from that test.
    ServiceWorld()
    {
        DraftSyncSettings::setBackend(prefs);
        syncWait(DraftSyncSettings::load());
        syncWait(DraftSyncSettings::setEnabled(true));
        syncWait(DraftSyncSettings::clearPendingPull());
        drafts->addProfile(QStringLiteral("p1"), EngineWorld::kKey, QStringLiteral("mei@example.com"));
        remote->folder = dir.path() + QStringLiteral("/attachments");
        DraftSyncService::Options options;
        options.registry = &registry;
        const QString folder = dir.path();
        // Every start gets a new store object over the same folder, so what an earlier start left
        // there is found by the next one.
        options.makeStore = [folder] {
            return std::make_shared<DraftSyncStore>([folder]() -> QCoro::Task<QString> { co_return folder; });
        };
        // One remote serves all starts and is only pointed at the new index. Its counters and
        // pushes therefore add up across restarts, which is why tests compare with a baseline or
        // clear them.
        options.makeRemote = [this](std::shared_ptr<DraftSyncStore> store) {
            remote->index = store;
            return std::shared_ptr<DraftSyncRemote>(remote);
        };
        options.clock = &clock;
        // Returns at once, so waits that go through this hook cost no real time.
        options.sleep = [](qint64) -> QCoro::Task<void> { co_return; };
        options.locale = [this] { return locale; };
        options.accountId = [this] { return account; };
        // Signs out from inside the service's own call: the account is emptied before
        // accountChanged(), so the service already sees nobody signed in while it still awaits
        // this task.
        options.endSession = [this]() -> QCoro::Task<void> {
            ++sessionsEnded;
            account.reset();
            service->accountChanged();
            co_return;
        };
        options.resumed = resumes.stream();
        options.paused = pauses.stream();
        service = std::make_unique<DraftSyncService>(std::move(options));
    }
    // Also runs when a failed check returns early from a test. The service is stopped before the
    // backend goes, and the null backend keeps these preferences from reaching the next test.
    ~ServiceWorld()
    {
        syncWait(service->stop());
        DraftSyncSettings::setBackend(nullptr);
    }

    // Writes straight to the draft store, not through the service. Called before the store is
    // attached, it gives a draft that exists at the start; called later, a change made while sync
    // runs.
    DraftSnapshot saveLocal(const QString &uid, const QString &subject)
    {
        DraftSnapshot snapshot;
        snapshot.profileId = QStringLiteral("p1");
        snapshot.profileKey = EngineWorld::kKey;
        snapshot.uid = uid;
        snapshot.subject = subject;
        return drafts->save(snapshot);
    }
};

} // namespace

class TestDraftSyncService : public QObject {
    Q_OBJECT

private slots:
    void startsOnceTheDraftStoreArrives_data()
    {
        QTest::addColumn<bool>("stopFirst");
        QTest::newRow("store arrives") << false;
        QTest::newRow("stopped before it arrives") << true;
    }
    // Without a draft store ensureStarted() returns without running. Attaching the store later is
    // enough to start the service, with no second call, unless stop() came in between.
    void startsOnceTheDraftStoreArrives()
    {
        QFETCH(bool, stopFirst);
        ServiceWorld world;
        syncWait(world.service->ensureStarted());
        QVERIFY(!world.service->isRunning());
        QCOMPARE(world.remote->stateCalls, 0);
        if (stopFirst)
            syncWait(world.service->stop());
        world.registry.attachDraftStore(world.drafts);
        if (stopFirst) {
            // That nothing happens cannot be polled for, so pending events are run first to give a
            // wrongly queued start its chance to show.
            drainEvents();
            QVERIFY(!world.service->isRunning());
            QCOMPARE(world.remote->stateCalls, 0);
            return;
        }
        QTRY_VERIFY(world.service->isRunning());
        QTRY_COMPARE(world.remote->stateCalls, 1);
        QTRY_COMPARE(world.service->status().value().phase, DraftSyncPhase::idle);
        QVERIFY(world.service->status().value().lastSuccess.has_value());
    }

    void draftChangedBeforeTheStartIsOwedUntilItRuns()
    {
        ServiceWorld world;
        syncWait(world.service->onDraftChanged());
        QVERIFY(DraftSyncSettings::pendingPull());
        // The flag is checked both in the settings and under its key in the backend, since a value
        // held only in the settings would not be there for a later load().
        QCOMPARE(world.prefs->getBool(DraftSyncSettings::kPendingPullKey), std::optional<bool>(true));
        world.registry.attachDraftStore(world.drafts);
        syncWait(world.service->ensureStarted());
        QVERIFY(world.service->isRunning());
        QVERIFY(!DraftSyncSettings::pendingPull());
        // Paying the debt removes the key; it does not store false.
        QVERIFY(!world.prefs->contains(DraftSyncSettings::kPendingPullKey));
        // Once running, a notice pulls after the debounce.
        const int asked = int(world.remote->changesAsked.size());
        syncWait(world.service->onDraftChanged());
        QVERIFY(!DraftSyncSettings::pendingPull());
        world.clock.advance(1000);
        QTRY_COMPARE(world.remote->changesAsked.size(), asked + 1);
    }

    void everyResumePullsOnce()
    {
        ServiceWorld world;
        world.registry.attachDraftStore(world.drafts);
        syncWait(world.service->ensureStarted());
        const int asked = int(world.remote->changesAsked.size());
        world.resumes.add(1);
        QTRY_COMPARE(world.remote->changesAsked.size(), asked + 1);
        // With a pull already owed, a resume must settle the debt with its own pull and not add
        // another: the count goes from asked + 1 to asked + 2, no further.
        syncWait(DraftSyncSettings::markPendingPull());
        world.resumes.add(1);
        QTRY_COMPARE(world.remote->changesAsked.size(), asked + 2);
        QVERIFY(!DraftSyncSettings::pendingPull());
        // The polling check above ends as soon as the count fits, so a surplus pull would only
        // show after the events have run.
        drainEvents();
        QCOMPARE(world.remote->changesAsked.size(), asked + 2);
    }

    void pauseFlushesAtOnce()
    {
        ServiceWorld world;
        world.registry.attachDraftStore(world.drafts);
        syncWait(world.service->ensureStarted());
        world.saveLocal(QStringLiteral("u1"), QStringLiteral("typed"));
        // The change alone pushes nothing while the fake clock stands still, so the push seen
        // after the pause is due to the pause.
        drainEvents();
        QVERIFY(world.remote->pushes.isEmpty());
        world.pauses.add(1);
        QTRY_COMPARE(world.remote->pushes.size(), 1);
        QCOMPARE(world.remote->pushes[0][0].subject, QStringLiteral("typed"));
    }

    void quitPushesWhatIsStillChanged()
    {
        ServiceWorld world;
        world.registry.attachDraftStore(world.drafts);
        syncWait(world.service->ensureStarted());
        world.saveLocal(QStringLiteral("u1"), QStringLiteral("typed"));
        drainEvents();
        QVERIFY(world.remote->pushes.isEmpty());
        // Checked without polling afterwards: the push must be finished when the awaited task
        // returns, as a quitting application gives it no more time.
        syncWait(world.service->onQuitting());
        QCOMPARE(world.remote->pushes.size(), 1);
        QCOMPARE(world.remote->pushes[0][0].subject, QStringLiteral("typed"));
    }

    // The service refuses this device: the account is signed out on this device (the account
    // page follows the same store), once, and draft sync keeps saying "Signed out".
    void refusedDeviceSignsTheAccountOutOnce()
    {
        ServiceWorld world;
        world.registry.attachDraftStore(world.drafts);
        syncWait(world.service->ensureStarted());
        QCOMPARE(world.service->status().value().phase, DraftSyncPhase::idle);
        // From here the remote refuses, and the text given must still be found in the status after
        // the service has stopped.
        world.remote->refuseAll = DraftSyncException::serviceRefusal(QStringLiteral("设备授权失效，请重新登录账号"));
        syncWait(world.service->syncNow());
        QTRY_COMPARE(world.sessionsEnded, 1);
        QTRY_VERIFY(!world.service->isRunning());
        QTRY_COMPARE(world.service->status().value().phase, DraftSyncPhase::authFailed);
        QVERIFY(world.service->status().value().lastError->contains(QStringLiteral("设备授权失效")));
        // A further request after the sign-out must not end the session a second time.
        syncWait(world.service->syncNow());
        drainEvents();
        QCOMPARE(world.sessionsEnded, 1);
    }

    void composeWarningCountsMissingAttachments_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<std::optional<QString>>("warning");
        QTest::newRow("Chinese") << QLocale(QLocale::Chinese, QLocale::China) << true
                                 << std::optional<QString>(QStringLiteral("该草稿有 3 个附件未下载完整，发送前请先在「设置 → 云草稿」同步"));
        QTest::newRow("English") << QLocale(QLocale::English) << true
                                 << std::optional<QString>(QStringLiteral(
                                        "3 attachment(s) on this draft haven't been downloaded yet. Sync from Settings → "
                                        "Cloud drafts before sending."));
        // The empty optional stands for no warning, although the same three gaps are recorded.
        QTest::newRow("sync off") << QLocale(QLocale::Chinese) << false << std::optional<QString>();
    }
    void composeWarningCountsMissingAttachments()
    {
        QFETCH(QLocale, locale);
        QFETCH(bool, enabled);
        QFETCH(std::optional<QString>, warning);
        ServiceWorld world;
        world.locale = locale;
        world.saveLocal(QStringLiteral("u1"), QStringLiteral("s"));
        // draftWarning() is asked by local id while gaps are recorded by uid, so this mapping from
        // u1 to 42 joins the two. Id 7 has none and gets no warning.
        world.drafts->localIds.insert(QStringLiteral("u1"), 42);
        world.registry.attachDraftStore(world.drafts);
        syncWait(world.service->ensureStarted());
        // Three different 64-character keys with the same file name: they count as three gaps,
        // which gives the 3 in the expected texts.
        for (const char *key : {"a", "b", "c"})
            world.service->store()->recordGap(EngineWorld::kKey, QStringLiteral("u1"), QString::fromLatin1(key).repeated(64),
                                              QStringLiteral("f.pdf"), QStringLiteral("application/pdf"), 10, 1);
        // Set only after the gaps are recorded, because they need the store of a started service.
        // The warning must follow the switch as it stands when asked.
        syncWait(DraftSyncSettings::setEnabled(enabled));
        QCOMPARE(syncWait(world.service->draftWarning(42, QStringLiteral("p1"))), warning);
        QCOMPARE(syncWait(world.service->draftWarning(7, QStringLiteral("p1"))), std::optional<QString>());
    }

    void signOutStopsAndKeepsTheSwitch()
    {
        ServiceWorld world;
        world.registry.attachDraftStore(world.drafts);
        syncWait(world.service->ensureStarted());
        QVERIFY(world.service->isRunning());
        world.account.reset();
        world.service->accountChanged();
        QTRY_VERIFY(!world.service->isRunning());
        QVERIFY(DraftSyncSettings::enabled());
        // Both kinds of request are added up, so that either one after the sign-out breaks the
        // comparison.
        const int asked = world.remote->stateCalls + int(world.remote->changesAsked.size());
        // A closed compose window, a resume and passing time are tried together; none may reach
        // the remote while signed out.
        world.service->onComposeClosed(QStringLiteral("u1"), std::nullopt);
        world.resumes.add(1);
        world.clock.advanceSeconds(5);
        drainEvents();
        QCOMPARE(world.remote->stateCalls + int(world.remote->changesAsked.size()), asked);
        // Signed out, said as such (the panel's "Signed out"), not an idle sync.
        QCOMPARE(world.service->status().value().phase, DraftSyncPhase::authFailed);
        // A token refresh of the same account changes nothing.
        world.account = QStringLiteral("acct-1");
        syncWait(world.service->ensureStarted());
        world.service->accountChanged();
        drainEvents();
        QVERIFY(world.service->isRunning());
    }

    // Draft sync started while signed out (the session was lost at start-up); then an account
    // signs in. The account the index belongs to (or a first one) is no account change: sync
    // goes on and pulls. Another account stops it, to start afresh.
    void signInAfterASignedOutStart_data()
    {
        QTest::addColumn<QString>("recorded");
        QTest::addColumn<QString>("signedIn");
        QTest::addColumn<bool>("keepsRunning");
        QTest::newRow("same account again") << QStringLiteral("acct-1") << QStringLiteral("acct-1") << true;
        QTest::newRow("first account") << QString() << QStringLiteral("acct-1") << true;
        QTest::newRow("another account") << QStringLiteral("acct-1") << QStringLiteral("acct-2") << false;
    }
    void signInAfterASignedOutStart()
    {
        QFETCH(QString, recorded);
        QFETCH(QString, signedIn);
        QFETCH(bool, keepsRunning);
        ServiceWorld world;
        // The recorded account stands for the owner of the index and has to be in place before the
        // start. The row without one leaves the setting alone.
        if (!recorded.isEmpty())
            DraftSyncSettings::setAccount(recorded);
        world.account.reset();
        world.registry.attachDraftStore(world.drafts);
        syncWait(world.service->ensureStarted());
        // Starting while signed out still leaves the service running, unlike a sign-out during a
        // run, which stops it.
        QVERIFY(world.service->isRunning());
        const int asked = world.remote->stateCalls + int(world.remote->changesAsked.size());
        world.account = signedIn;
        world.service->accountChanged();
        drainEvents();
        QCOMPARE(world.service->isRunning(), keepsRunning);
        if (keepsRunning) {
            QTRY_VERIFY(world.remote->stateCalls + int(world.remote->changesAsked.size()) > asked);
            // Signing in records the account, so in the "first account" row acct-1 becomes the
            // owner here.
            QCOMPARE(DraftSyncSettings::account(), std::optional<QString>(signedIn));
            // A token refresh afterwards changes nothing either.
            world.service->accountChanged();
            drainEvents();
            QVERIFY(world.service->isRunning());
        }
    }

    void anotherAccountPullsInFullAndPushesEveryDraftAsNew()
    {
        ServiceWorld world;
        world.saveLocal(QStringLiteral("u1"), QStringLiteral("mine"));
        world.registry.attachDraftStore(world.drafts);
        syncWait(world.service->ensureStarted());
        QCOMPARE(world.remote->pushes.size(), 1);
        syncWait(world.service->syncNow());
        // The cursor must have moved past 0 first; otherwise the full pull checked below would
        // prove nothing.
        QVERIFY(world.service->store()->loadCursor(EngineWorld::kKey).seq > 0);
        // Another account signs in: its service holds none of these drafts.
        world.account = QStringLiteral("acct-2");
        world.service->accountChanged();
        // The remote is shared with the running service, so its contents are replaced only once
        // that has stopped.
        QTRY_VERIFY(!world.service->isRunning());
        world.remote->current.clear();
        world.remote->feed.clear();
        world.remote->pushes.clear();
        world.remote->changesSince.clear();
        syncWait(world.service->ensureStarted());
        // Asking for changes since 0 is the full pull: the first account's cursor was not carried
        // over.
        QCOMPARE(world.remote->changesSince.first(), 0);
        QCOMPARE(world.remote->pushes.size(), 1);
        QCOMPARE(world.remote->pushes[0][0].uid, QStringLiteral("u1"));
        // Base revision 0 marks the draft as new. The revision known from the first account would
        // mean nothing to the second.
        QCOMPARE(world.remote->pushes[0][0].baseRev, 0);
        QCOMPARE(world.service->status().value().phase, DraftSyncPhase::idle);
        QCOMPARE(DraftSyncSettings::account(), std::optional<QString>(QStringLiteral("acct-2")));
    }

    void stopDuringTheStartLeavesNothingRunning()
    {
        ServiceWorld world;
        world.saveLocal(QStringLiteral("u1"), QStringLiteral("s"));
        // Holds the first push open, so that the start is caught halfway through.
        world.remote->holdPush = Completer<bool>();
        world.registry.attachDraftStore(world.drafts);
        auto starting = world.service->ensureStarted();
        QTRY_COMPARE(world.remote->pushes.size(), 1);
        // Keeps the index store alive past stop(), so that it can be asked afterwards whether it
        // was closed.
        auto store = world.service->store();
        // Must return while the push is still held, or the test would hang here. Only then is the
        // push released, and the resumed start has to end without bringing the service up.
        syncWait(world.service->stop());
        world.remote->holdPush->complete(true);
        syncWait(std::move(starting));
        QVERIFY(!world.service->isRunning());
        QVERIFY(!store->isOpen());
        QCOMPARE(world.service->status().value().phase, DraftSyncPhase::idle);
    }
};

LETTRA_TEST_GUILESS_MAIN(tst_draft_sync_service, TestDraftSyncService)
#include "tst_draft_sync_service.moc"
