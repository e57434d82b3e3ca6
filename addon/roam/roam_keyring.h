#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace tavrin {

// One device listed in the service's keyring.
struct RoamDeviceKey {
    QString deviceId;
    // The device's public key in hex, as the service holds it (may be empty or malformed).
    QString pubkey;

    bool operator==(const RoamDeviceKey &) const = default;
};

// The service's keyring of an account: its key epoch, whether a recovery wrap exists, the
// devices with a wrap, and the recovery wrap itself.
struct RoamKeyring {
    qint64 epoch = 0;
    bool recovery = false;
    QList<RoamDeviceKey> devices;
    std::optional<QString> recoveryWrapped;

    // Never prints a wrap.
    QString toString() const
    {
        return QStringLiteral("RoamKeyring(epoch: %1, recovery: %2, devices: %3)")
            .arg(epoch)
            .arg(recovery ? QStringLiteral("true") : QStringLiteral("false"))
            .arg(devices.size());
    }
};

// One keyring entry sent to the service: a device wrap ("device", the device id, its public
// key) or the recovery wrap ("recovery", "v1", no public key).
struct RoamKeyEntry {
    QString kind;
    QString ref;
    QString wrapped;
    std::optional<QString> pubkey;

    bool operator==(const RoamKeyEntry &) const = default;
    // Never prints the wrap.
    QString toString() const { return QStringLiteral("RoamKeyEntry(%1, %2)").arg(kind, ref); }
};

} // namespace tavrin
