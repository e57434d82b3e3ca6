// The roaming engine through its service against the fake service: scheduling on a fake clock
// (debounce, back-off, resume), the epoch check, the write-back of refused applies, a joining
// device, and the key operations (enable, rotation with its conflicts, a commit that fails,
// the staged rotation after a restart, reset).

#include "roam_world.h"

#include "roam/roam_crypto.h"

#include "platform/diag/debug_log.h"
#include "support/lettra_test_main.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace tavrin;

namespace {

PeerReply broken()
{
    return PeerReply::text("<html/>", 502, "text/html");
}

PeerReply epochConflict()
{
    return PeerReply::json(R"({"code":"roam_epoch_conflict","epoch":1})", 409);
}

RoamEnableResult enable(RoamWorld::Device &d)
{
    return syncWait(d.service->enableRoaming());
}

} // namespace

class TestRoamEngine : public QObject {
    Q_OBJECT

private slots:
    void enableOnEmptyCloud()
    {
        RoamWorld w;
        auto &a = w.device(QStringLiteral("a"));
        a.fakeHost().set(QStringLiteral("app.compose"), {{QStringLiteral("sendDelaySeconds"), 30}});
        DebugLogCapture log;
        const RoamEnableResult result = enable(a);
        QVERIFY(result.ok);
        QVERIFY(result.recoveryCode);
        QCOMPARE(result.recoveryCode->size(), 20);
        QVERIFY(RoamCrypto::normalizeRecoveryCode(*result.recoveryCode));
        // The recovery entry, then this device's.
        PeerRequest put;
        for (const PeerRequest &request : w.addon.peer().requests())
            if (request.path == QStringLiteral("/v1/roam/keyring/put"))
                put = request;
        const QJsonArray entries = put.json()[QStringLiteral("entries")].toArray();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0][QStringLiteral("kind")].toString(), QStringLiteral("recovery"));
        QCOMPARE(entries[1][QStringLiteral("kind")].toString(), QStringLiteral("device"));
        QCOMPARE(entries[1][QStringLiteral("ref")].toString(), a.id);
        QVERIFY(a.secrets->values().contains(RoamKeys::kBundleKey));
        QVERIFY(a.settings->enabled());
        QCOMPARE(a.settings->account(), RoamWorld::kAccount);
        // The first pass ran: the setting is on the service, sealed.
        QTRY_COMPARE(a.service->status().phase, RoamPhase::idle);
        QVERIFY(a.service->status().items >= 1);
        QVERIFY(!w.roam.items().isEmpty());
        for (const auto &item : w.roam.items())
            QVERIFY(!item.blob.contains(QStringLiteral("sendDelaySeconds")));
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(*result.recoveryCode), qPrintable(line));
    }

    // Without keys, a cloud that already holds some makes the device pair or recover instead.
    void keylessEnableFindsCloudConfig()
    {
        RoamWorld w;
        auto &a = w.device(QStringLiteral("a"));
        QVERIFY(enable(a).ok);
        auto &b = w.device(QStringLiteral("b"));
        const RoamEnableResult result = enable(b);
        QVERIFY(!result.ok);
        QCOMPARE(result.failure, RoamFailure::recoveryExists);
        QVERIFY(!result.recoveryCode);
        QCOMPARE(b.service->status().phase, RoamPhase::cloudHasConfig);
        QVERIFY(!b.secrets->values().contains(RoamKeys::kBundleKey));
        QVERIFY(!b.settings->enabled());
    }

    // Keys made by a failing enable are removed again.
    void failedPutDeletesNewBundle()
    {
        RoamWorld w;
        auto &a = w.device(QStringLiteral("a"));
        w.roam.failNext(QStringLiteral("/v1/roam/keyring/put"), broken());
        const RoamEnableResult result = enable(a);
        QVERIFY(!result.ok);
        QCOMPARE(result.failure, RoamFailure::network);
        QVERIFY(result.message->startsWith(QStringLiteral("开启配置漫游失败：")));
        QVERIFY(!result.recoveryCode);
        QVERIFY(!a.secrets->values().contains(RoamKeys::kBundleKey));
        QVERIFY(!a.settings->enabled());
    }

    // Two changes within 4 s: one pass, 4 s after the second.
    void changesAreDebounced()
    {
        RoamWorld w;
        auto &a = w.device(QStringLiteral("a"));
        QVERIFY(enable(a).ok);
        QTRY_COMPARE(a.service->status().phase, RoamPhase::idle);
        const int before = w.requests(QStringLiteral("state"));
        a.fakeHost().set(QStringLiteral("app.reading"), {{QStringLiteral("x"), 1}});
        QTest::qWait(20);
        w.advance(2000);
        a.fakeHost().set(QStringLiteral("app.reading"), {{QStringLiteral("x"), 2}});
        QTest::qWait(20);
        w.advance(RoamEngine::kDebounceMs - 1);
        QTest::qWait(50);
        QCOMPARE(w.requests(QStringLiteral("state")), before);
        w.advance(1);
        QTRY_COMPARE(w.requests(QStringLiteral("state")), before + 1);
        QTRY_COMPARE(a.service->status().phase, RoamPhase::idle);
        QTest::qWait(50);
        QCOMPARE(w.requests(QStringLiteral("state")), before + 1);
    }

    // Network failures retry after 5, 30 and 300 s; there is no fourth.
    void networkFailuresBackOff()
    {
        RoamWorld w;
        auto &a = w.device(QStringLiteral("a"));
        QVERIFY(enable(a).ok);
        QTRY_COMPARE(a.service->status().phase, RoamPhase::idle);
        for (int i = 0; i < 5; ++i)
            w.roam.failNext(QStringLiteral("/v1/roam/state"), broken());
        int expected = w.requests(QStringLiteral("state")) + 1;
        syncWait(a.service->syncNow());
        QCOMPARE(a.service->status().phase, RoamPhase::offline);
        QCOMPARE(a.service->status().error, RoamFailure::network);
        for (const qint64 delay : {5'000, 30'000, 300'000}) {
            w.advance(delay - 1);
            QTest::qWait(50);
            QCOMPARE(w.requests(QStringLiteral("state")), expected);
            w.advance(1);
            QTRY_COMPARE(w.requests(QStringLiteral("state")), expected + 1);
            ++expected;
            QTRY_COMPARE(a.service->status().phase, RoamPhase::offline);
        }
        w.advance(3'600'000);
        QTest::qWait(100);
        QCOMPARE(w.requests(QStringLiteral("state")), expected);
    }

    // A resume 59 s after the last pass starts nothing, at 60 s a pass; a pending pull at once.
    void resumeGap()
    {
        RoamWorld w;
        auto &a = w.device(QStringLiteral("a"));
        QVERIFY(enable(a).ok);
        QTRY_COMPARE(a.service->status().phase, RoamPhase::idle);
        const int before = w.requests(QStringLiteral("state"));
        w.advance(59'000);
        syncWait(a.service->onAppResumed());
        QCOMPARE(w.requests(QStringLiteral("state")), before);
        w.advance(1'000);
        syncWait(a.service->onAppResumed());
        QCOMPARE(w.requests(QStringLiteral("state")), before + 1);
        syncWait(a.service->onConfigChanged()); // a pending pull is marked and the debounce armed
        syncWait(a.service->onAppResumed());
        QCOMPARE(w.requests(QStringLiteral("state")), before + 2);
    }

    // Another device rotated: the engine halts before pulling anything.
    void higherServiceEpochHalts()
    {
        RoamWorld w;
        auto &a = w.device(QStringLiteral("a"));
        QVERIFY(enable(a).ok);
        QTRY_COMPARE(a.service->status().phase, RoamPhase::idle);
        w.roam.setEpoch(w.roam.epoch() + 1);
        const int pulls = w.requests(QStringLiteral("pull"));
        syncWait(a.service->syncNow());
        QCOMPARE(a.service->status().error, RoamFailure::keyEpochChanged);
        QCOMPARE(a.service->status().errorMessage, QStringLiteral("密钥代次已变，请重新配对或用恢复码恢复"));
        QCOMPARE(w.requests(QStringLiteral("pull")), pulls);
        QVERIFY(a.engine().isHalted());
        // Halted: changes start nothing.
        a.fakeHost().set(QStringLiteral("app.reading"), {{QStringLiteral("x"), 9}});
        w.advance(10'000);
        QTest::qWait(50);
        QCOMPARE(w.requests(QStringLiteral("pull")), pulls);
    }

    // A setting the application refuses keeps its old local version: it is offered again by the
    // next pass, never uploaded over the service's version. A joining device takes the
    // service's versions of settings it never agreed on instead of stamping its own.
    void refusedApplyAndJoiningDevice()
    {
        RoamWorld w;
        auto &a = w.device(QStringLiteral("a"));
        a.fakeHost().set(QStringLiteral("app.compose"), {{QStringLiteral("sendDelaySeconds"), 30}});
        a.fakeHost().set(QStringLiteral("app.reading"), {{QStringLiteral("lines"), 3}});
        QVERIFY(enable(a).ok);
        QTRY_COMPARE(a.service->status().phase, RoamPhase::idle);

        auto &b = w.device(QStringLiteral("b"));
        b.fakeHost().set(QStringLiteral("app.compose"), {{QStringLiteral("sendDelaySeconds"), 60}}); // B's default
        b.fakeHost().set(QStringLiteral("app.reading"), {{QStringLiteral("lines"), 1}});
        b.fakeHost().refuse = {QStringLiteral("app.reading")};
        const auto keys = a.engine().keyState();
        w.advance(1000);
        QVERIFY(syncWait(b.service->adoptPairedKeys(keys.dek, keys.rk, std::nullopt, std::nullopt)).ok);
        QTRY_COMPARE(b.service->status().phase, RoamPhase::idle);
        QCOMPARE(b.fakeHost().value(QStringLiteral("app.compose")), (QJsonObject{{QStringLiteral("sendDelaySeconds"), 30}}));
        QCOMPARE(b.fakeHost().value(QStringLiteral("app.reading")), (QJsonObject{{QStringLiteral("lines"), 1}}));
        const int applied = b.fakeHost().applied;
        const auto serviceItems = w.roam.items();

        b.fakeHost().refuse.clear();
        w.advance(1000);
        syncWait(b.service->syncNow());
        QCOMPARE(b.fakeHost().value(QStringLiteral("app.reading")), (QJsonObject{{QStringLiteral("lines"), 3}}));
        QVERIFY(b.fakeHost().applied > applied);
        // Nothing of B went up over A's settings.
        QCOMPARE(w.roam.items().size(), serviceItems.size());
        for (auto it = serviceItems.begin(); it != serviceItems.end(); ++it)
            QCOMPARE(w.roam.items().value(it.key()).rev, it.value().rev);
        syncWait(a.service->syncNow());
        QCOMPARE(a.fakeHost().value(QStringLiteral("app.compose")), (QJsonObject{{QStringLiteral("sendDelaySeconds"), 30}}));
    }

    // Service entries that do not open: one this device caches (its local value stays, nothing
    // is uploaded over it) and one it does not know; both count as decrypt failures.
    void unopenableEntries()
    {
        RoamWorld w;
        auto &a = w.device(QStringLiteral("a"));
        a.fakeHost().set(QStringLiteral("app.reading"), {{QStringLiteral("lines"), 3}});
        QVERIFY(enable(a).ok);
        QTRY_VERIFY(a.service->status().lastSyncAt.has_value());
        const QString id = RoamCrypto::itemId(a.engine().keyState().dek, QStringLiteral("app.reading"));
        const qint64 rev = w.roam.items().value(id).rev;
        const QString damaged = QStringLiteral("v1.%1.00.%2").arg(QString(24, QLatin1Char('0')), QString(32, QLatin1Char('0')));
        w.roam.setItem(id, rev + 1, damaged);
        w.roam.setItem(QString(32, QLatin1Char('f')), 1, QStringLiteral("junk"));
        a.fakeHost().set(QStringLiteral("app.reading"), {{QStringLiteral("lines"), 4}});
        w.advance(1000);
        syncWait(a.service->syncNow());
        QCOMPARE(a.service->status().phase, RoamPhase::idle);
        QCOMPARE(a.service->status().decryptFailures, 2);
        QCOMPARE(a.fakeHost().value(QStringLiteral("app.reading")), (QJsonObject{{QStringLiteral("lines"), 4}}));
        QCOMPARE(w.roam.items().value(id).blob, damaged);
    }

    // Two epoch conflicts are absorbed; a third ends the rotation.
    void rotationEpochConflicts()
    {
        for (const int conflicts : {2, 3}) {
            RoamWorld w;
            auto &a = w.device(QStringLiteral("a"));
            QVERIFY(enable(a).ok);
            QTRY_COMPARE(a.service->status().phase, RoamPhase::idle);
            for (int i = 0; i < conflicts; ++i)
                w.roam.failNext(QStringLiteral("/v1/roam/keyring/put"), epochConflict());
            const RoamRotateResult result = syncWait(a.service->rotate());
            if (conflicts == 2) {
                QVERIFY(result.ok);
                QCOMPARE(result.recoveryCode->size(), 20);
                QCOMPARE(w.roam.epoch(), 2);
                QVERIFY(!a.secrets->values().contains(RoamKeys::kStagedKey));
            } else {
                QVERIFY(!result.ok);
                QCOMPARE(result.failure, RoamFailure::epochConflict);
                QCOMPARE(w.roam.epoch(), 1);
                // The refused rotation's staged keys are gone.
                QVERIFY(!a.secrets->values().contains(RoamKeys::kStagedKey));
            }
        }
    }

    // The service took the new keys, this device failed twice to save them: every pass stops
    // until the commit is retried; a restart finds the staged keys again and the retry shows
    // the code.
    void uncommittedRotation()
    {
        for (const bool restart : {false, true}) {
            RoamWorld w;
            auto &a = w.device(QStringLiteral("a"));
            QVERIFY(enable(a).ok);
            QTRY_COMPARE(a.service->status().phase, RoamPhase::idle);
            a.secrets->failWrites[RoamKeys::kBundleKey] = 2;
            const RoamRotateResult rotated = syncWait(a.service->rotate());
            QVERIFY(!rotated.ok);
            QVERIFY(rotated.rotationNeedsCommit);
            QCOMPARE(rotated.failure, RoamFailure::server);
            QVERIFY(a.service->status().rotationNeedsCommit);
            const int pulls = w.requests(QStringLiteral("pull"));
            syncWait(a.service->syncNow());
            QCOMPARE(a.service->status().errorMessage, QStringLiteral("上次轮换的密钥还没保存到本机，请先重试保存轮换密钥"));
            QCOMPARE(w.requests(QStringLiteral("pull")), pulls);
            if (restart) {
                a.service.reset();
                a.service = std::make_unique<RoamService>(w.serviceOptions(a));
                syncWait(a.service->ensureStarted());
                QTRY_VERIFY(a.service->status().rotationNeedsCommit);
            }
            const RoamRotateResult retried = syncWait(a.service->retryRotationCommit());
            QVERIFY2(retried.ok, qPrintable(retried.message.value_or(QString())));
            QVERIFY(retried.recoveryCode);
            const RoamKeyState keys = a.engine().keyState();
            QCOMPARE(RoamCrypto::rkFromRecoveryCode(*retried.recoveryCode), keys.rk);
            QTRY_COMPARE(a.service->status().phase, RoamPhase::idle);
            QVERIFY(!a.service->status().rotationNeedsCommit);
            QVERIFY(!a.secrets->values().contains(RoamKeys::kStagedKey));
            // The items now open under the new key.
            for (auto it = w.roam.items().begin(); it != w.roam.items().end(); ++it)
                QVERIFY(RoamCrypto::openItem(it.value().blob, keys.dek, it.key(), it.value().rev));
        }
    }

    void resetCloud()
    {
        RoamWorld w;
        auto &a = w.device(QStringLiteral("a"));
        QVERIFY(enable(a).ok);
        QTRY_COMPARE(a.service->status().phase, RoamPhase::idle);
        const RoamResetResult result = syncWait(a.service->resetCloud());
        QVERIFY(result.ok);
        QVERIFY(w.roam.items().isEmpty());
        QVERIFY(!w.roam.hasRecovery());
        QVERIFY(!a.secrets->values().contains(RoamKeys::kBundleKey));
        QVERIFY(!a.settings->enabled());
        QVERIFY(!a.service->engine());
        QCOMPARE(a.service->status().phase, RoamPhase::idle);
    }

    // The service refusing this device's signature (twice: a single 401 may be a replayed
    // nonce) signs the account out on this device, once, so every page says the same.
    void refusedDeviceSignsTheAccountOut()
    {
        RoamWorld w;
        auto &a = w.device(QStringLiteral("a"));
        QVERIFY(enable(a).ok);
        QTRY_COMPARE(a.service->status().phase, RoamPhase::idle);
        int signOuts = 0;
        connect(a.accounts.get(), &AccountStore::changed, this, [&] { signOuts += a.accounts->isSignedIn() ? 0 : 1; });
        const QByteArray refused = R"({"error":{"code":"unauthorized"}})";
        w.roam.failNext(QStringLiteral("/v1/roam/state"), PeerReply::json(refused, 401));
        w.roam.failNext(QStringLiteral("/v1/roam/state"), PeerReply::json(refused, 401));
        syncWait(a.service->syncNow());
        QTRY_VERIFY(!a.accounts->isSignedIn());
        QTRY_VERIFY(!a.service->engine());
        QCOMPARE(signOuts, 1);
        QVERIFY(a.settings->enabled());
    }

    // Signing out stops the engine (the switch stays); signing in again starts one.
    void followsTheAccount()
    {
        RoamWorld w;
        auto &a = w.device(QStringLiteral("a"));
        QVERIFY(enable(a).ok);
        QTRY_COMPARE(a.service->status().phase, RoamPhase::idle);
        syncWait(a.accounts->clearSession());
        QTRY_VERIFY(!a.service->engine());
        QVERIFY(a.settings->enabled());
        const int before = w.addon.peer().requestCount();
        a.fakeHost().set(QStringLiteral("app.reading"), {{QStringLiteral("x"), 5}});
        w.advance(400'000);
        QTest::qWait(100);
        QCOMPARE(w.addon.peer().requestCount(), before);
        w.signIn(a);
        QTRY_VERIFY(a.service->engine());
        QTRY_VERIFY(a.service->status().lastSyncAt.has_value());
        QCOMPARE(a.service->status().phase, RoamPhase::idle);
        QVERIFY(w.addon.peer().requestCount() > before);
    }
};

LETTRA_TEST_GUILESS_MAIN(tst_roam_engine, TestRoamEngine)
#include "tst_roam_engine.moc"
