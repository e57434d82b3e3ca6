#pragma once

#include "ai/tavrin_signing.h"
#include "platform_secret_store.h"
#include "roam/roam_keyring.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace tavrin {

// This device's loaded roaming keys. A field is absent when its bytes are empty. Its text form
// shows only whether it is unlocked: no key material ever reaches a text form or a log line.
struct RoamKeyState {
    QByteArray dek;        // the account's data key
    QByteArray rk;         // the recovery key
    QByteArray privateKey; // this device's static X25519 private key
    QByteArray publicKey;  // and its public key
    std::optional<QString> accountId;

    // Data key, recovery key and both halves of the key pair are present (32 bytes each).
    bool unlocked() const;
    std::optional<QString> publicKeyHex() const;
    // "RoamKeyState(unlocked: true|false)".
    QString toString() const;
    // The locked state: nothing present.
    static const RoamKeyState &empty();
    bool operator==(const RoamKeyState &) const = default;
};

// The first keys of an account: the code exists only here and is shown to the user once.
struct RoamInitialKeys {
    QString recoveryCode;
    RoamKeyState state;
};

// New keys for this device and the recovery code, made against one keyring epoch. Nothing of
// it is stored as the device's bundle until `RoamKeys::commitRotation`.
struct RoamRotation {
    RoamKeyState state;        // new data key and recovery key, the unchanged key pair
    QString recoveryCode;      // shown to the user once
    QList<RoamKeyEntry> entries; // this device, then the recovery entry (none once restored: uploaded)
    qint64 expectedEpoch = 0;  // the keyring epoch the rotation was made against
    std::optional<qint64> serverEpoch; // the epoch the service gave the new keyring
    QSet<QString> skippedDeviceIds;    // other devices: no wrap of the new keys

    RoamRotation withServerEpoch(qint64 epoch) const;
    // Counts and epochs only.
    QString toString() const;
};

// This device's roaming keys in the platform's secure store, bound to one account, and the
// key material the key lifecycle sends to the service. It never talks to the service: callers
// pass the keyring they fetched and upload what comes back.
//
// A rotation is saved in two steps so that keys the service accepted are never lost: before the
// new keyring is uploaded, `stageRotation` writes the new bundle and its recovery code under a
// staging entry (its failure ends the rotation before anything is sent); `commitRotation`
// turns it into the bundle; `discardStagedRotation` drops it when the service refuses the
// upload; and after a restart `restoreStagedRotation` brings back a rotation the service holds
// but this device never committed.
class RoamKeys {
public:
    static inline const QString kBundleKey = QStringLiteral("tavrin_mail_pro.roam.keys.v1");
    static inline const QString kProbeKey = QStringLiteral("tavrin_mail_pro.roam.probe");
    static inline const QString kStagedKey = QStringLiteral("tavrin_mail_pro.roam.keys.staged.v1");

    explicit RoamKeys(PlatformSecretStore store = {}, RandomSource random = secureRandomBytes);

    // True when the secure store can write and delete a probe entry.
    QCoro::Task<bool> probe();
    // The account's bundle; locked (the empty state) when absent, of another account or
    // version, damaged, or unreadable. Never throws.
    QCoro::Task<RoamKeyState> load(QString accountId);
    // New recovery code, data key and key pair for the first device of an account; stored.
    QCoro::Task<RoamInitialKeys> initialize(QString accountId);
    // This device's wrap of the data and recovery keys. Throws StateError when keys are missing
    // or the public key is unusable.
    QString selfDeviceWrap(const QString &accountId, const RoamKeyState &state) const;
    // The recovery wrap of the data key. Throws StateError when keys are missing.
    QString recoveryWrap(const QString &accountId, const RoamKeyState &state) const;
    // The keys the recovery code opens, with a new key pair, stored; none for an unlocked
    // device without `force`, a malformed code, a keyring without recovery wrap, or a code that
    // does not open it.
    QCoro::Task<std::optional<RoamKeyState>> recoverFromCode(QString accountId, QString code, bool force, RoamKeyring keyring);
    // Stores the given keys with the given key pair (or a new one when neither half is given).
    // Throws RoamArgumentError for wrong sizes or half a pair.
    QCoro::Task<RoamKeyState> adoptFromPairing(QString accountId, QByteArray dek, QByteArray rk,
                                               std::optional<QByteArray> privateKey = std::nullopt,
                                               std::optional<QByteArray> publicKey = std::nullopt);
    // New keys against `keyring`: entries for this device and the recovery code only; every
    // other device is skipped. Stores nothing. Throws StateError for another account's state or
    // missing keys.
    RoamRotation rotation(const QString &accountId, const RoamKeyring &keyring, const QString &deviceId,
                          const RoamKeyState &current) const;
    // Writes the rotation's bundle and code under the staging entry. Call before uploading the
    // rotation's entries; a failure (passed on) means nothing may be uploaded.
    QCoro::Task<void> stageRotation(RoamRotation rotation, QString accountId);
    // Stores the rotation's keys as the bundle, then removes the staging entry (a failure of
    // that removal is logged only).
    QCoro::Task<void> commitRotation(RoamRotation rotation, QString accountId);
    // Removes the staging entry (the service refused the rotation). Failures are passed on.
    QCoro::Task<void> discardStagedRotation();
    // A staged rotation of `accountId` that is not the stored bundle and whose recovery key opens
    // the keyring's recovery wrap to its data key: the service holds it, so it comes back (with
    // the keyring's epoch as its server epoch) for the caller to commit. Any other staged entry
    // is removed. Never throws.
    QCoro::Task<std::optional<RoamRotation>> restoreStagedRotation(QString accountId, RoamKeyring keyring);
    // Deletes the bundle (failures passed on) and any staged rotation (failures logged).
    QCoro::Task<void> clear();

    // Throws StateError when `state` belongs to another account than `accountId`.
    static void requireSameAccount(const RoamKeyState &state, const QString &accountId);

private:
    QCoro::Task<void> persist(RoamKeyState state);
    QCoro::Task<void> removeStagedQuietly();

    PlatformSecretStore _store;
    RandomSource _random;
};

} // namespace tavrin
