// Pairing over the fake service's relay: both devices show the same six digits and the new
// device adopts the keys; the controller's own failures; adoption after an account switch.

#include "roam_world.h"

#include "roam/roam_crypto.h"
#include "roam/roam_pairing.h"
#include "support/lettra_test_main.h"

using namespace tavrin;

namespace {

// Two devices in one world, of which only a has roaming keys when the constructor returns. Members
// are built in declaration order, so w has to stay first: a and b are references to devices it
// hands out. The controllers come last and are therefore destroyed before the world whose services
// created them.
struct Pair {
    RoamWorld w;
    RoamWorld::Device &a = w.device(QStringLiteral("a"));
    RoamWorld::Device &b = w.device(QStringLiteral("b"));
    std::unique_ptr<RoamPairingController> newDevice;
    std::unique_ptr<RoamPairingController> oldDevice;

    // Enabling gives a the keys that a pairing hands over. Waiting for idle lets its first sync
    // pass end before a test starts pairing or queues failures.
    Pair()
    {
        syncWait(a.service->enableRoaming());
        QTRY_COMPARE(a.service->status().phase, RoamPhase::idle);
    }
    // The new device starts and the old one accepts its request; both compare digits now.
    std::optional<QString> startAndAccept()
    {
        newDevice = b.service->startPairingAsNewDevice();
        syncWait(newDevice->startAsNewDevice());
        oldDevice = syncWait(a.service->startPairingAsOldDevice());
        const QList<RoamPendingPairing> pending = syncWait(oldDevice->refreshPending());
        // Exactly one request is expected; with none or several there is no telling which to
        // accept, so callers get an empty result and their QVERIFY fails.
        if (pending.size() != 1)
            return std::nullopt;
        return syncWait(oldDevice->accept(pending.first()));
    }
};

} // namespace

class TestRoamPairing : public QObject {
    Q_OBJECT

private slots:
    void sameDigitsAndAdoption()
    {
        Pair p;
        // The steps of startAndAccept are spelled out here so that the states between them can be
        // checked.
        p.newDevice = p.b.service->startPairingAsNewDevice();
        syncWait(p.newDevice->startAsNewDevice());
        QCOMPARE(p.newDevice->status().state, RoamPairingState::waitingPeer);
        QCOMPARE(p.newDevice->status().deviceName, RoamService::deviceName());
#ifdef Q_OS_LINUX
        QCOMPARE(RoamService::deviceName(), QStringLiteral("Linux"));  // named after the system it runs
#endif
        // A poll before the old device has accepted yields no digits, and that is not an error.
        QVERIFY(!syncWait(p.newDevice->pollAsNewDevice()));
        p.oldDevice = syncWait(p.a.service->startPairingAsOldDevice());
        const QList<RoamPendingPairing> pending = syncWait(p.oldDevice->refreshPending());
        QCOMPARE(pending.size(), 1);
        const std::optional<QString> oldDigits = syncWait(p.oldDevice->accept(pending.first()));
        QVERIFY(oldDigits);
        QCOMPARE(oldDigits->size(), 6);
        const std::optional<QString> newDigits = syncWait(p.newDevice->pollAsNewDevice());
        QCOMPARE(newDigits, oldDigits);
        QCOMPARE(p.newDevice->status().state, RoamPairingState::sasCompare);
        syncWait(p.oldDevice->finish());
        QCOMPARE(p.oldDevice->status().state, RoamPairingState::done);
        // The poll after finish returns the same digits once more, and it is the one that moves
        // the new device to done and fills in dek and rk.
        QCOMPARE(syncWait(p.newDevice->pollAsNewDevice()), oldDigits);
        const RoamPairingStatus done = p.newDevice->status();
        QCOMPARE(done.state, RoamPairingState::done);
        const RoamKeyState keys = p.a.engine().keyState();
        QCOMPARE(*done.dek, keys.dek);
        QCOMPARE(*done.rk, keys.rk);
        // The printable form of a status must not carry the key, since such text can end up in a
        // log.
        QVERIFY(!done.toString().contains(RoamCrypto::hex(keys.dek)));
        // Cancelling a finished pairing sends nothing.
        const int before = p.w.requests(QStringLiteral("pair/cancel"));
        syncWait(p.oldDevice->cancel());
        QCOMPARE(p.oldDevice->status().state, RoamPairingState::done);
        QCOMPARE(p.w.requests(QStringLiteral("pair/cancel")), before);

        // Adoption takes the static key pair of the controller that paired, and the keyring entry
        // for b must then hold that same public key in hex.
        const RoamEnableResult adopted = syncWait(p.b.service->adoptPairedKeys(
            *done.dek, *done.rk, p.newDevice->staticPrivateKey(), p.newDevice->staticPublicKey()));
        QVERIFY(adopted.ok);
        QCOMPARE(p.w.roam.keyringDevices().value(p.b.id), RoamCrypto::hex(*p.newDevice->staticPublicKey()));
        QVERIFY(p.b.settings->enabled());
        QTRY_COMPARE(p.b.service->status().phase, RoamPhase::idle);
    }

    // Each block builds its own Pair, so relay state and queued failures from one case cannot
    // reach the next.
    void controllerFailures()
    {
        {
            // Finishing before the digits were compared.
            Pair p;
            p.newDevice = p.b.service->startPairingAsNewDevice();
            syncWait(p.newDevice->startAsNewDevice());
            p.oldDevice = syncWait(p.a.service->startPairingAsOldDevice());
            RoamPendingPairing pending = syncWait(p.oldDevice->refreshPending()).first();
            // The delayed reply keeps accept in flight for 300 ms, which leaves time to call
            // finish while no digits exist yet.
            p.w.roam.failNext(QStringLiteral("/v1/roam/pair/accept"), PeerReply::json("{}").withDelay(300));
            bool accepted = false;
            // The lambda captures nothing and takes its inputs as parameters, because those are
            // copied into the coroutine frame while captures would die with the temporary lambda
            // at the first suspension.
            startDetached([](RoamPairingController *c, RoamPendingPairing pending, bool *done) -> QCoro::Task<void> {
                auto accepting = c->accept(pending);
                co_await std::move(accepting);
                *done = true;
            }(p.oldDevice.get(), pending, &accepted));
            QCOMPARE(p.oldDevice->status().state, RoamPairingState::waitingPeer);
            syncWait(p.oldDevice->finish());
            QCOMPARE(p.oldDevice->status().state, RoamPairingState::failed);
            QCOMPARE(p.oldDevice->status().message, QStringLiteral("请先核对 6 位数字，再发送密钥"));
            // The detached coroutine still uses the controller and the flag, so it has to end
            // before this block destroys them.
            QTRY_VERIFY(accepted);
        }
        {
            // An all-zero key of the new device: refused and withdrawn at the service.
            Pair p;
            p.newDevice = p.b.service->startPairingAsNewDevice();
            syncWait(p.newDevice->startAsNewDevice());
            p.oldDevice = syncWait(p.a.service->startPairingAsOldDevice());
            RoamPendingPairing pending = syncWait(p.oldDevice->refreshPending()).first();
            // Only the local copy of the request is altered, 64 hex digits standing for 32 bytes;
            // the relay's record stays as the new device made it.
            pending.newPub = QString(64, QLatin1Char('0'));
            QVERIFY(!syncWait(p.oldDevice->accept(pending)));
            QCOMPARE(p.oldDevice->status().message, QStringLiteral("对方的配对公钥不可用，已取消这次配对"));
            QCOMPARE(p.w.roam.pairings().first().state, QStringLiteral("cancelled"));
            // The new device learns of the withdrawal by polling and ends as cancelled, not
            // failed.
            QVERIFY(!syncWait(p.newDevice->pollAsNewDevice()));
            QCOMPARE(p.newDevice->status().state, RoamPairingState::cancelled);
        }
        {
            // "done" without a wrap.
            Pair p;
            QVERIFY(p.startAndAccept());
            const QString id = *p.newDevice->status().pairingId;
            // The new device has not polled since the accept, so its next poll meets the finished
            // state directly, with no wrapped keys to open.
            p.w.roam.editPairing(id, [](FakeRoamRoutes::Pairing &pairing) { pairing.state = QStringLiteral("done"); });
            QVERIFY(!syncWait(p.newDevice->pollAsNewDevice()));
            QCOMPARE(p.newDevice->status().state, RoamPairingState::failed);
            QCOMPARE(p.newDevice->status().message, QStringLiteral("配对结果不完整，请重新发起"));
        }
        {
            // A wrap made for another pairing does not open.
            Pair p;
            QVERIFY(p.startAndAccept());
            syncWait(p.newDevice->pollAsNewDevice());
            syncWait(p.oldDevice->finish());
            // Read while the relay holds a single pairing, so first() can only be this one.
            const QString firstWrap = p.w.roam.pairings().first().wrapped;
            QVERIFY(p.startAndAccept());
            const QString second = *p.newDevice->status().pairingId;
            p.w.roam.editPairing(second, [&](FakeRoamRoutes::Pairing &pairing) {
                pairing.state = QStringLiteral("done");
                pairing.wrapped = firstWrap;
            });
            // Counted just before the poll: a wrap that fails to open must make the new device
            // send exactly one cancel.
            const int cancels = p.w.requests(QStringLiteral("pair/cancel"));
            QVERIFY(!syncWait(p.newDevice->pollAsNewDevice()));
            QCOMPARE(p.newDevice->status().message, QStringLiteral("配对包裹解不开，请重新发起"));
            QCOMPARE(p.w.requests(QStringLiteral("pair/cancel")), cancels + 1);
        }
        {
            // A poll that does not get through (the connection closed without an answer) leaves
            // the pairing waiting: the next poll carries on to the digits.
            Pair p;
            QVERIFY(p.startAndAccept());
            // Only one failure is queued, so the second poll below gets the relay's real answer.
            p.w.roam.failNext(QStringLiteral("/v1/roam/pair/result"), PeerReply::closeConnection());
            QVERIFY(!syncWait(p.newDevice->pollAsNewDevice()));
            QCOMPARE(p.newDevice->status().state, RoamPairingState::waitingPeer);
            QVERIFY(syncWait(p.newDevice->pollAsNewDevice()));
            QCOMPARE(p.newDevice->status().state, RoamPairingState::sasCompare);
        }
        {
            // The relay forgot the pairing; then local expiry.
            Pair p;
            p.newDevice = p.b.service->startPairingAsNewDevice();
            syncWait(p.newDevice->startAsNewDevice());
            // One millisecond past the lifetime on the fake clock, so nothing really waits.
            p.w.advance(RoamPairingController::kDefaultLifetimeMs + 1);
            QVERIFY(!syncWait(p.newDevice->pollAsNewDevice()));
            QCOMPARE(p.newDevice->status().state, RoamPairingState::expired);
            QCOMPARE(p.newDevice->status().message, QStringLiteral("配对已过期，请重新发起"));
        }
    }

    // Keys received for one account are never installed into another.
    void adoptionAfterAccountSwitch()
    {
        Pair p;
        QVERIFY(p.startAndAccept());
        syncWait(p.newDevice->pollAsNewDevice());
        syncWait(p.oldDevice->finish());
        // This second poll collects the keys. They stay in the controller while b changes
        // accounts, which is what makes the adoption below a real mismatch.
        syncWait(p.newDevice->pollAsNewDevice());
        QCOMPARE(p.newDevice->status().state, RoamPairingState::done);
        p.w.signIn(p.b, QStringLiteral("acct_ffffffffffffffffffffffff"));
        const RoamEnableResult result = syncWait(p.b.service->adoptPairedKeys(
            *p.newDevice->status().dek, *p.newDevice->status().rk, p.newDevice->staticPrivateKey(),
            p.newDevice->staticPublicKey()));
        QVERIFY(!result.ok);
        QCOMPARE(result.failure, RoamFailure::auth);
        QCOMPARE(result.message, QStringLiteral("账号已切换，请重新发起配对"));
        // The refusal must come before anything is stored: no key bundle may be left under the new
        // account.
        QVERIFY(!p.b.secrets->values().contains(RoamKeys::kBundleKey));
    }
};

LETTRA_TEST_GUILESS_MAIN(tst_roam_pairing, TestRoamPairing)
#include "tst_roam_pairing.moc"
