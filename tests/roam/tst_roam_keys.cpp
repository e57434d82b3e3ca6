// This device's roaming keys in the secure store: loading refuses anything not of this account
// and version, the material for enabling, recovery, pairing and rotation, and the staged
// rotation that survives a restart.
#include "roam/roam_crypto.h"
#include "roam/roam_errors.h"
#include "roam/roam_keys.h"

#include "platform/async/errors.h"
#include "platform/async/wait.h"
#include "platform/diag/debug_log.h"
#include "platform/json/json.h"
#include "platform/stores/secure_store.h"
#include "support/lettra_test_main.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace tavrin;

namespace {

// Bundles, wraps and staged entries are tied to this account; tests pass a different id where a
// refusal is expected.
const QString kAccount = QStringLiteral("acct_0123456789abcdef01234567");
const QString kDevice = QStringLiteral("dev-self");

// Secrets in memory; writes or removals of chosen keys fail.
class ScriptedSecureStore final : public SecureStore {
public:
    // A missing key gives nullopt, while a stored empty string comes back as a value. The key is
    // taken by value so that the coroutine owns it, and a throw reaches the caller when the task
    // is awaited.
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        if (failReads)
            throw SecureStoreError(QStringLiteral("read failed"));
        co_return values.contains(key) ? std::optional<QString>(values.value(key)) : std::nullopt;
    }
    QCoro::Task<void> write(QString key, QString value) override
    {
        // The check comes before the insert, so a failed write leaves the previous value in place,
        // which the rotation tests rely on.
        if (failWrites.contains(key))
            throw SecureStoreError(QStringLiteral("write failed"));
        values.insert(key, value);
        co_return;
    }
    QCoro::Task<void> remove(QString key) override
    {
        // A failed removal likewise keeps the entry. Removing an absent key succeeds and does
        // nothing.
        if (failRemoves.contains(key))
            throw SecureStoreError(QStringLiteral("remove failed"));
        values.remove(key);
        co_return;
    }

    // Open to the tests, which plant and inspect entries directly and so bypass the failure
    // switches below.
    QHash<QString, QString> values;
    // A key listed here keeps failing until the test takes it out again; a failure is not used up
    // by one call.
    QSet<QString> failWrites;
    QSet<QString> failRemoves;
    bool failReads = false;
};

// Declaration order matters: keys is initialized from secrets, so secrets must come first. The
// store is shared, which lets a test build a second RoamKeys over the same entries to act out a
// restart.
struct Fixture {
    std::shared_ptr<ScriptedSecureStore> secrets = std::make_shared<ScriptedSecureStore>();
    RoamKeys keys{PlatformSecretStore(secrets)};

    void storeBundle(const QJsonObject &object) { secrets->values.insert(RoamKeys::kBundleKey, QString::fromUtf8(QJsonDocument(object).toJson())); }
};

// A bundle that load accepts. Each key field has 64 hex digits, which is 32 bytes, and a different
// repeated digit, so tests can spoil one field and leave the rest valid.
QJsonObject bundle(const QString &account = kAccount)
{
    return QJsonObject{{QStringLiteral("v"), 1},
                       {QStringLiteral("accountId"), account},
                       {QStringLiteral("dek"), QString(64, QLatin1Char('1'))},
                       {QStringLiteral("rk"), QString(64, QLatin1Char('2'))},
                       {QStringLiteral("priv"), QString(64, QLatin1Char('3'))},
                       {QStringLiteral("pub"), QString(64, QLatin1Char('4'))}};
}

// Builds a keyring as the service would report it. Listed devices share one dummy public key, and
// the default epoch 3 is what the rotation tests expect back as expectedEpoch.
RoamKeyring keyringWith(const QList<QString> &devices, const std::optional<QString> &recoveryWrapped = std::nullopt,
                        qint64 epoch = 3)
{
    RoamKeyring keyring;
    keyring.epoch = epoch;
    for (const auto &id : devices)
        keyring.devices.append(RoamDeviceKey{id, QString(64, QLatin1Char('a'))});
    keyring.recoveryWrapped = recoveryWrapped;
    // The flag follows the wrap, so a test can't set up a keyring that claims recovery without
    // having one.
    keyring.recovery = recoveryWrapped.has_value();
    return keyring;
}

} // namespace

class TstRoamKeys : public QObject {
    Q_OBJECT

private slots:
    void loadsOnlyThisAccountsBundle_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("unlocked");
        const auto text = [](QJsonObject object) { return QString::fromUtf8(QJsonDocument(object).toJson()); };
        QTest::newRow("well formed") << text(bundle()) << true;
        QJsonObject v2 = bundle();
        // Only the version differs from the accepted bundle, so the refusal can't come from
        // another field.
        v2[QStringLiteral("v")] = 2;
        QTest::newRow("v 2") << text(v2) << false;
        // The bundle is valid in itself; it is refused because its accountId differs from the
        // account passed to load.
        QTest::newRow("another account") << text(bundle(QStringLiteral("acct_other"))) << false;
        QJsonObject shortPub = bundle();
        // 62 hex digits decode to 31 bytes, one short of a key.
        shortPub[QStringLiteral("pub")] = QString(62, QLatin1Char('4'));
        QTest::newRow("31-byte pub") << text(shortPub) << false;
        QJsonObject badHex = bundle();
        // The length is right, so only the check of the digits themselves can refuse this one.
        badHex[QStringLiteral("dek")] = QString(64, QLatin1Char('z'));
        QTest::newRow("dek not hex") << text(badHex) << false;
        QTest::newRow("not JSON") << QStringLiteral("{damaged") << false;
        QTest::newRow("empty") << QString() << false;
    }
    void loadsOnlyThisAccountsBundle()
    {
        QFETCH(QString, stored);
        QFETCH(bool, unlocked);
        Fixture f;
        // Planted as raw text, because the damaged rows could not be produced through RoamKeys.
        f.secrets->values.insert(RoamKeys::kBundleKey, stored);
        const RoamKeyState state = syncWait(f.keys.load(kAccount));
        QCOMPARE(state.unlocked(), unlocked);
        // The account id is present exactly when the state is unlocked, so a refused bundle leaves
        // no partial state behind.
        QCOMPARE(state.accountId.has_value(), unlocked);
        QCOMPARE(state.toString(), QStringLiteral("RoamKeyState(unlocked: %1)").arg(unlocked ? "true" : "false"));
        // The damaged entry itself stays untouched.
        QCOMPARE(f.secrets->values.value(RoamKeys::kBundleKey), stored);
    }

    void unreadableStoreReadsAsLocked()
    {
        Fixture f;
        // A read error doesn't reach the caller of load: the device counts as locked and the
        // failure is logged.
        f.secrets->failReads = true;
        // The capture has to exist before load runs, or the line would be missed.
        DebugLogCapture log;
        QVERIFY(!syncWait(f.keys.load(kAccount)).unlocked());
        QVERIFY(log.contains(QStringLiteral("配置漫游：钥匙串读取失败（")));
    }

    void probe()
    {
        Fixture f;
        QVERIFY(syncWait(f.keys.probe()));
        // A successful probe cleans up after itself and leaves no entry in the store.
        QVERIFY(!f.secrets->values.contains(RoamKeys::kProbeKey));
        f.secrets->failRemoves.insert(RoamKeys::kProbeKey);
        // A store that can't remove is reported as unusable through the return value, not by an
        // exception.
        QVERIFY(!syncWait(f.keys.probe()));
    }

    void initializeMakesFreshKeysEachTime()
    {
        Fixture f;
        DebugLogCapture log;
        const RoamInitialKeys first = syncWait(f.keys.initialize(kAccount));
        // A second call doesn't reuse the stored bundle: it makes new keys and replaces the first
        // ones, which is why load below returns the second dek.
        const RoamInitialKeys second = syncWait(f.keys.initialize(kAccount));
        QCOMPARE(first.recoveryCode.size(), 20);
        QVERIFY(first.recoveryCode != second.recoveryCode);
        QVERIFY(first.state.dek != second.state.dek);
        QVERIFY(first.state.publicKey != second.state.publicKey);
        // rk is derived from the recovery code alone, so whoever has the code can open the
        // recovery wrap without this device.
        QCOMPARE(first.state.rk, RoamCrypto::rkFromRecoveryCode(first.recoveryCode));
        const RoamKeyState loaded = syncWait(f.keys.load(kAccount));
        QCOMPARE(loaded.dek, second.state.dek);
        // The stored bundle: the fields in order, the code nowhere.
        const QString stored = f.secrets->values.value(RoamKeys::kBundleKey);
        // The prefix check fixes the compact form and the order of the leading fields.
        QVERIFY(stored.startsWith(QStringLiteral("{\"v\":1,\"accountId\":\"%1\",\"dek\":\"").arg(kAccount)));
        QVERIFY(!stored.contains(second.recoveryCode));
        // No key material or code in any log line.
        for (const QString &line : log.lines()) {
            // Needs the capture opened before the first initialize, so that the log covers the
            // making of both key sets.
            QVERIFY(!line.contains(second.recoveryCode));
            QVERIFY(!line.contains(RoamCrypto::hex(second.state.dek)));
        }
        // Both wraps of the new keys.
        const QString deviceWrap = f.keys.selfDeviceWrap(kAccount, loaded);
        QCOMPARE(deviceWrap.size(), 418);
        const QString recoveryWrap = f.keys.recoveryWrap(kAccount, loaded);
        // A failed unwrap becomes an empty array, which can't equal the dek, so the comparison
        // fails instead of reading an empty optional.
        QCOMPARE(RoamCrypto::unwrapForRecovery(kAccount, recoveryWrap, loaded.rk).value_or(QByteArray()), loaded.dek);
        // A locked state has no keys to wrap, and asking for a wrap is an error in the caller's
        // order of steps, hence StateError and not an empty string.
        QVERIFY_THROWS_EXCEPTION(StateError, f.keys.selfDeviceWrap(kAccount, RoamKeyState::empty()));
        QVERIFY_THROWS_EXCEPTION(StateError, f.keys.recoveryWrap(kAccount, RoamKeyState::empty()));
        RoamKeyState zeroPub = loaded;
        zeroPub.publicKey = QByteArray(32, 0);
        QVERIFY_THROWS_EXCEPTION(StateError, f.keys.selfDeviceWrap(kAccount, zeroPub));
    }

    void recoverFromCode()
    {
        Fixture f;
        const RoamInitialKeys first = syncWait(f.keys.initialize(kAccount));
        // The keyring holds the dek wrapped under the rk of the first code, so that code and this
        // keyring together are enough to recover.
        const RoamKeyring keyring = keyringWith({kDevice}, f.keys.recoveryWrap(kAccount, first.state));
        DebugLogCapture log;
        // An unlocked device ignores the code without force.
        QVERIFY(!syncWait(f.keys.recoverFromCode(kAccount, first.recoveryCode, false, keyring)));
        QVERIFY(log.contains(QStringLiteral("配置漫游：本机已解锁，忽略恢复码（要覆盖请显式 force）")));
        // Taken before the failing attempts, to show that none of them rewrites the bundle even
        // with force set.
        const QString before = f.secrets->values.value(RoamKeys::kBundleKey);
        // A wrong code, a malformed code or a keyring without recovery wrap change nothing.
        QVERIFY(!syncWait(f.keys.recoverFromCode(kAccount, QStringLiteral("AAAAAAAAAAAAAAAAAAAA"), true, keyring)));
        QVERIFY(!syncWait(f.keys.recoverFromCode(kAccount, QStringLiteral("short"), true, keyring)));
        // The code is right, but without a recovery wrap there is nothing for it to open.
        QVERIFY(!syncWait(f.keys.recoverFromCode(kAccount, first.recoveryCode, true, keyringWith({kDevice}))));
        QCOMPARE(f.secrets->values.value(RoamKeys::kBundleKey), before);
        // With force and the right code (typed in groups, lower case): same keys, a new key pair.
        QString typed = first.recoveryCode.toLower();
        // A dash after the tenth character and small letters must not matter: the code is
        // normalized before rk is derived.
        typed.insert(10, QLatin1Char('-'));
        const auto recovered = syncWait(f.keys.recoverFromCode(kAccount, typed, true, keyring));
        QVERIFY(recovered && recovered->unlocked());
        QCOMPARE(recovered->dek, first.state.dek);
        QCOMPARE(recovered->rk, first.state.rk);
        // The recovery wrap contains only the dek, and rk comes from the code. The device's key
        // pair is in neither, so a new one is made.
        QVERIFY(recovered->publicKey != first.state.publicKey);
        // The recovered keys have also been stored, not just returned.
        QCOMPARE(syncWait(f.keys.load(kAccount)).publicKey, recovered->publicKey);
    }

    void adoptFromPairingChecksItsArguments()
    {
        Fixture f;
        const QByteArray dek(32, 1), rk(32, 2);
        // A fixed seed gives the same pair on each run.
        const auto pair = RoamCrypto::keyPairFromSeed(QByteArray(32, 5));
        // Takes a callable, so that the call itself runs inside the try and an exception is caught
        // whether it comes from the call or from awaiting the task. No exception gives false; an
        // exception of another type is not caught here.
        const auto throwsWith = [&](auto call, const QString &message) {
            try {
                syncWait(call());
            } catch (const RoamArgumentError &error) {
                return error.message() == message;
            }
            return false;
        };
        QVERIFY(throwsWith([&] { return f.keys.adoptFromPairing(kAccount, QByteArray(31, 1), rk); }, QStringLiteral("dek 必须是 32 字节")));
        QVERIFY(throwsWith([&] { return f.keys.adoptFromPairing(kAccount, dek, QByteArray(33, 1)); }, QStringLiteral("rk 必须是 32 字节")));
        // A private key without its public half is refused; the pair comes complete or not at all.
        QVERIFY(throwsWith([&] { return f.keys.adoptFromPairing(kAccount, dek, rk, pair.privateKey); },
                           QStringLiteral("配对静态密钥对必须同时给私钥和公钥")));
        QVERIFY(throwsWith([&] { return f.keys.adoptFromPairing(kAccount, dek, rk, QByteArray(31, 1), pair.publicKey); },
                           QStringLiteral("配对私钥必须是 32 字节")));
        QVERIFY(throwsWith([&] { return f.keys.adoptFromPairing(kAccount, dek, rk, pair.privateKey, QByteArray(31, 1)); },
                           QStringLiteral("配对公钥必须是 32 字节")));
        // After five refusals the store is still empty, so the arguments are checked before
        // anything is written.
        QVERIFY(!f.secrets->values.contains(RoamKeys::kBundleKey));
        const RoamKeyState given = syncWait(f.keys.adoptFromPairing(kAccount, dek, rk, pair.privateKey, pair.publicKey));
        QCOMPARE(given.publicKey, pair.publicKey);
        // Without a pair the device makes its own. Unlike recovery without force, adopting also
        // goes through on a device that is already unlocked.
        const RoamKeyState fresh = syncWait(f.keys.adoptFromPairing(kAccount, dek, rk));
        QVERIFY(fresh.unlocked() && fresh.publicKey != pair.publicKey);
    }

    void rotationWrapsOnlyThisDeviceAndRecovery()
    {
        Fixture f;
        const RoamKeyState current = syncWait(f.keys.initialize(kAccount)).state;
        // Three devices are listed, but only this one and the recovery code get the new dek. The
        // other two are reported in skippedDeviceIds.
        const RoamRotation rotation =
            f.keys.rotation(kAccount, keyringWith({QStringLiteral("dev-b"), kDevice, QStringLiteral("dev-c")}), kDevice, current);
        QCOMPARE(rotation.entries.size(), 2);
        QCOMPARE(rotation.entries.at(0).kind, QStringLiteral("device"));
        QCOMPARE(rotation.entries.at(0).ref, kDevice);
        // The public key comes from this device's own state, not from the keyring, whose entry for
        // it holds the dummy key.
        QCOMPARE(rotation.entries.at(0).pubkey.value_or(QString()), *current.publicKeyHex());
        QCOMPARE(rotation.entries.at(1).kind, QStringLiteral("recovery"));
        QCOMPARE(rotation.entries.at(1).ref, QStringLiteral("v1"));
        QVERIFY(!rotation.entries.at(1).pubkey);
        QCOMPARE(rotation.skippedDeviceIds, (QSet<QString>{QStringLiteral("dev-b"), QStringLiteral("dev-c")}));
        // The epoch of the keyring the rotation was built on. serverEpoch stays unset until the
        // service's answer is known.
        QCOMPARE(rotation.expectedEpoch, 3);
        QVERIFY(!rotation.serverEpoch);
        QCOMPARE(rotation.withServerEpoch(4).serverEpoch.value_or(0), 4);
        QVERIFY(rotation.state.dek != current.dek);
        // A rotation replaces the dek and the recovery code but keeps the device's key pair.
        QCOMPARE(rotation.state.publicKey, current.publicKey);
        // The new code opens the new wrap: the code gives rk, and rk gives the rotated dek.
        QCOMPARE(RoamCrypto::unwrapForRecovery(kAccount, rotation.entries.at(1).wrapped, RoamCrypto::rkFromRecoveryCode(rotation.recoveryCode))
                     .value_or(QByteArray()),
                 rotation.state.dek);
        // Nothing stored yet.
        QCOMPARE(syncWait(f.keys.load(kAccount)).dek, current.dek);
        QVERIFY(f.keys.rotation(kAccount, keyringWith({kDevice}), kDevice, current).skippedDeviceIds.isEmpty());

        RoamKeyState other = current;
        // The keys are usable but belong to another account, so they must not be wrapped for
        // kAccount.
        other.accountId = QStringLiteral("acct_other");
        QVERIFY_THROWS_EXCEPTION(StateError, f.keys.rotation(kAccount, keyringWith({}), kDevice, other));
        QVERIFY_THROWS_EXCEPTION(StateError, f.keys.rotation(kAccount, keyringWith({}), kDevice, RoamKeyState::empty()));
        // The rotation is valid; committing it under a different account is what gets refused.
        QVERIFY_THROWS_EXCEPTION(StateError, syncWait(f.keys.commitRotation(rotation, QStringLiteral("acct_other"))));
    }

    // The staged rotation: written before upload, promoted by commit, dropped on refusal, and
    // restored after a restart only when the service holds it.
    void stagedRotation()
    {
        Fixture f;
        const RoamKeyState current = syncWait(f.keys.initialize(kAccount)).state;
        const RoamRotation rotation = f.keys.rotation(kAccount, keyringWith({kDevice, QStringLiteral("dev-b")}), kDevice, current);

        // A failed staging write is passed on and stores nothing.
        f.secrets->failWrites.insert(RoamKeys::kStagedKey);
        QVERIFY_THROWS_EXCEPTION(SecureStoreError, syncWait(f.keys.stageRotation(rotation, kAccount)));
        QVERIFY(!f.secrets->values.contains(RoamKeys::kStagedKey));
        // Without this the later staging calls would fail too, as the switch stays on.
        f.secrets->failWrites.clear();

        // Staged, then refused by the service: the staging entry goes.
        syncWait(f.keys.stageRotation(rotation, kAccount));
        QVERIFY(f.secrets->values.contains(RoamKeys::kStagedKey));
        syncWait(f.keys.discardStagedRotation());
        QVERIFY(!f.secrets->values.contains(RoamKeys::kStagedKey));

        // Staged, accepted, but the bundle write fails: the device keeps its old keys.
        syncWait(f.keys.stageRotation(rotation, kAccount));
        f.secrets->failWrites.insert(RoamKeys::kBundleKey);
        QVERIFY_THROWS_EXCEPTION(SecureStoreError, syncWait(f.keys.commitRotation(rotation, kAccount)));
        f.secrets->failWrites.clear();
        // The failed commit changed nothing in the bundle. The staged entry must also have
        // survived, since the restart below restores from it.
        QCOMPARE(syncWait(f.keys.load(kAccount)).dek, current.dek);

        // A restart: the service holds the rotation's recovery wrap, so it comes back.
        RoamKeys restarted{PlatformSecretStore(f.secrets)};
        // The wrap matches the staged one, which shows that the service accepted the rotation;
        // epoch 4 follows the 3 it was built on.
        const RoamKeyring accepted = keyringWith({kDevice}, rotation.entries.at(1).wrapped, 4);
        const auto restored = syncWait(restarted.restoreStagedRotation(kAccount, accepted));
        QVERIFY(restored);
        QCOMPARE(restored->recoveryCode, rotation.recoveryCode);
        QCOMPARE(restored->state.dek, rotation.state.dek);
        QCOMPARE(restored->state.privateKey, current.privateKey);
        // The two epochs have different sources: 4 is taken from the keyring just fetched, 3 from
        // the staged entry.
        QCOMPARE(restored->serverEpoch.value_or(0), 4);
        QCOMPARE(restored->expectedEpoch, 3);
        // The accepted keyring lists only this device, so the skipped id can only come from the
        // staged entry.
        QCOMPARE(restored->skippedDeviceIds, QSet<QString>{QStringLiteral("dev-b")});
        syncWait(restarted.commitRotation(*restored, kAccount));
        QCOMPARE(syncWait(restarted.load(kAccount)).dek, rotation.state.dek);
        // Commit clears the staging once the bundle is written. Clearing it first would lose the
        // new keys if the bundle write failed.
        QVERIFY(!f.secrets->values.contains(RoamKeys::kStagedKey));
    }

    void staleStagedRotationIsDropped_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("service holds other keys") << "other";
        QTest::newRow("service has no recovery wrap") << "none";
        QTest::newRow("already the stored bundle") << "stored";
        QTest::newRow("another account's staging") << "account";
        QTest::newRow("damaged staging") << "damaged";
    }
    void staleStagedRotationIsDropped()
    {
        QFETCH(QString, situation);
        Fixture f;
        const RoamKeyState current = syncWait(f.keys.initialize(kAccount)).state;
        const RoamRotation rotation = f.keys.rotation(kAccount, keyringWith({kDevice}), kDevice, current);
        syncWait(f.keys.stageRotation(rotation, kAccount));
        // Starts from the wrap that would let the restore succeed; each situation then spoils one
        // condition.
        std::optional<QString> wrap = rotation.entries.at(1).wrapped;
        QString account = kAccount;
        if (situation == QLatin1String("other"))
            wrap = f.keys.recoveryWrap(kAccount, current);
        else if (situation == QLatin1String("none"))
            wrap.reset();
        else if (situation == QLatin1String("stored")) {
            // The commit removes the staged entry, so it is staged again to act out a leftover
            // whose keys are already in the bundle.
            syncWait(f.keys.commitRotation(rotation, kAccount));
            syncWait(f.keys.stageRotation(rotation, kAccount));
        } else if (situation == QLatin1String("account"))
            account = QStringLiteral("acct_other");
        else
            f.secrets->values.insert(RoamKeys::kStagedKey, QStringLiteral("{\"v\":1,"));
        // Being refused is not enough: the stale entry must also go, or it would be considered
        // again at each start.
        QVERIFY(!syncWait(f.keys.restoreStagedRotation(account, keyringWith({kDevice}, wrap, 4))));
        QVERIFY(!f.secrets->values.contains(RoamKeys::kStagedKey));
    }

    void clearRemovesBundleAndStaging()
    {
        Fixture f;
        const RoamKeyState current = syncWait(f.keys.initialize(kAccount)).state;
        // Staged without a commit, so the store holds both the bundle and a staged entry when
        // clear runs.
        syncWait(f.keys.stageRotation(f.keys.rotation(kAccount, keyringWith({kDevice}), kDevice, current), kAccount));
        syncWait(f.keys.clear());
        QVERIFY(f.secrets->values.isEmpty());
        f.secrets->values.insert(RoamKeys::kBundleKey, QStringLiteral("{}"));
        f.secrets->failRemoves.insert(RoamKeys::kBundleKey);
        // Unlike probe, clear passes a failed removal on, so the caller learns that keys may still
        // be in the store.
        QVERIFY_THROWS_EXCEPTION(SecureStoreError, syncWait(f.keys.clear()));
    }
};

LETTRA_TEST_GUILESS_MAIN(tst_roam_keys, TstRoamKeys)
#include "tst_roam_keys.moc"
