// Two devices of one account over one fake service, each with its own preferences, secure
// store, profiles, roaming cache and the core's roaming host: A enables, B pairs, settings go
// both ways, A's instance sign-in reaches B, B's defaults never replace A's, a setting B fails
// to apply is retried rather than pushed back, and a signed-out A sends nothing.

#include "roam_world.h"

#include "core/roaming/roam_config_host_impl.h"
#include "core/roaming/roam_profile_store.h"
#include "support/lettra_test_main.h"
#include "support/roam_host_stores.h"
#include "core/storage/prefs_store.h"
#include "core/storage/token_store.h"
#include "core/storage/ai_api_key_store.h"
#include "roam/roam_pairing.h"

#include <chrono>

using namespace tavrin;
using namespace std::chrono_literals;

namespace {

// The core's side of one device.
struct Core : RoamHostStores {
    std::shared_ptr<RoamConfigHostImpl> host;

    Core(const QString &name, const Clock &clock) : host(makeHost(name + QLatin1Char('-'), clock)) {}
    int sendDelay() const { return int(prefs->sendDelay().count()); }
};

Profile instance(const QString &id)
{
    Profile p;
    p.id = id;
    p.baseUrl = QStringLiteral("https://mail.a.test/api");
    p.email = QStringLiteral("me@a.test");
    p.name = QStringLiteral("Work");
    return p;
}

} // namespace

class TestRoamEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void twoDevices()
    {
        RoamWorld w;
        Core coreA(QStringLiteral("a"), w.clock);
        Core coreB(QStringLiteral("b"), w.clock);
        syncWait(coreA.prefs->setSendDelay(30s));
        coreA.profiles->profiles = {instance(QStringLiteral("p1"))};
        syncWait(coreA.tokens->write(QStringLiteral("p1"), QStringLiteral("tok-A")));
        syncWait(coreB.prefs->setSendDelay(60s)); // B's own setting before it joins
        auto &a = w.device(QStringLiteral("a"), coreA.host);
        auto &b = w.device(QStringLiteral("b"), coreB.host);

        // A enables.
        const RoamEnableResult enabled = syncWait(a.service->enableRoaming());
        QVERIFY(enabled.ok);
        QTRY_VERIFY(a.service->status().lastSyncAt.has_value());

        // B pairs; the test compares the codes as the user would. B fails to take the instance
        // the first time.
        coreB.profiles->failUpserts = true;
        w.advance(1000);
        auto receiving = b.service->startPairingAsNewDevice();
        syncWait(receiving->startAsNewDevice());
        auto sending = syncWait(a.service->startPairingAsOldDevice());
        const auto pending = syncWait(sending->refreshPending());
        QCOMPARE(pending.size(), 1);
        const auto shownOnA = syncWait(sending->accept(pending.first()));
        const auto shownOnB = syncWait(receiving->pollAsNewDevice());
        QVERIFY(shownOnA);
        QCOMPARE(shownOnB, shownOnA);
        syncWait(sending->finish());
        syncWait(receiving->pollAsNewDevice());
        QCOMPARE(receiving->status().state, RoamPairingState::done);
        QVERIFY(syncWait(b.service->adoptPairedKeys(*receiving->status().dek, *receiving->status().rk,
                                                    receiving->staticPrivateKey(), receiving->staticPublicKey()))
                    .ok);
        QTRY_VERIFY(b.service->status().lastSyncAt.has_value());
        // A's setting won over B's default; the instance B could not take is not there yet.
        QCOMPARE(coreB.sendDelay(), 30);
        QVERIFY(coreB.profiles->profiles.isEmpty());
        const auto before = w.roam.items();
        w.advance(1000);
        syncWait(a.service->syncNow());
        QCOMPARE(coreA.sendDelay(), 30);
        QCOMPARE(coreA.profiles->profiles.size(), 1);
        QCOMPARE(w.roam.items().size(), before.size());

        // Retried on B's next pass, with A's sign-in for it.
        coreB.profiles->failUpserts = false;
        w.advance(1000);
        syncWait(b.service->syncNow());
        QCOMPARE(coreB.profiles->profiles.size(), 1);
        const QString bProfile = coreB.profiles->profiles.first().id;
        QCOMPARE(syncWait(coreB.tokens->read(bProfile)), QStringLiteral("tok-A"));
        for (auto it = before.begin(); it != before.end(); ++it)
            QCOMPARE(w.roam.items().value(it.key()).rev, it.value().rev); // nothing of B went up

        // A change on A reaches B, and one on B reaches A.
        w.advance(1000);
        syncWait(coreA.prefs->setSendDelay(45s));
        syncWait(a.service->syncNow());
        syncWait(b.service->syncNow());
        QCOMPARE(coreB.sendDelay(), 45);
        w.advance(1000);
        syncWait(coreB.prefs->setSendDelay(50s));
        syncWait(b.service->syncNow());
        syncWait(a.service->syncNow());
        QCOMPARE(coreA.sendDelay(), 50);

        // Signed out, A sends nothing, whatever changes and however long it waits.
        const auto fromA = [&] {
            int n = 0;
            for (const PeerRequest &request : w.addon.peer().requests())
                n += request.header(QStringLiteral("x-tavrin-device")) == a.id ? 1 : 0;
            return n;
        };
        syncWait(a.accounts->clearSession());
        QTRY_VERIFY(!a.service->engine());
        const int sent = fromA();
        syncWait(coreA.prefs->setSendDelay(20s));
        syncWait(a.service->onAppResumed());
        syncWait(a.service->onConfigChanged());
        syncWait(a.service->syncNow());
        w.advance(600'000);
        QTest::qWait(100);
        QCOMPARE(fromA(), sent);
        QCOMPARE(a.service->status().phase, RoamPhase::authFailed);
    }
};

LETTRA_TEST_GUILESS_MAIN(tst_roam_end_to_end, TestRoamEndToEnd)
#include "tst_roam_end_to_end.moc"
