#pragma once

#include "ai/tavrin_signing.h"
#include "platform_secret_store.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <stdexcept>

namespace tavrin {

// This installation's identity towards the add-on's service: an id and a 64-hex-digit secret,
// made at the first sign-in and kept only in the secure store.
struct DeviceIdentity {
    QString deviceId;
    QString deviceSecret;

    bool operator==(const DeviceIdentity &) const = default;
    // Never prints the secret.
    QString toString() const { return QStringLiteral("DeviceIdentity(device: %1, secret: <已隐藏>)").arg(deviceId); }
};

// The secure store cannot be read or cannot hold the identity. The reason starts with "read: ",
// "write: " or "probe: ".
class DeviceIdentityUnavailable : public std::runtime_error {
public:
    explicit DeviceIdentityUnavailable(const QString &reason) : std::runtime_error(reason.toStdString()), _reason(reason) {}
    const QString &reason() const { return _reason; }
    QString toString() const { return QStringLiteral("DeviceIdentityUnavailable(%1)").arg(_reason); }

private:
    QString _reason;
};

class DeviceIdentityStore {
public:
    static inline const QString kIdKey = QStringLiteral("tavrin_mail_pro.device.id");
    static inline const QString kSecretKey = QStringLiteral("tavrin_mail_pro.device.secret");
    static inline const QString kProbeKey = QStringLiteral("tavrin_mail_pro.device.identity.probe");

    explicit DeviceIdentityStore(PlatformSecretStore store = {}, RandomSource random = secureRandomBytes)
        : _store(std::move(store)), _random(std::move(random))
    {
    }

    // The stored identity; none when either half is missing or malformed. Throws
    // DeviceIdentityUnavailable ("read: …") when the store fails.
    QCoro::Task<std::optional<DeviceIdentity>> read() const;
    // The identity, created and stored (and read back) first when none is valid; for an
    // existing one, a probe write proves the store still takes writes. Throws
    // DeviceIdentityUnavailable.
    QCoro::Task<DeviceIdentity> ensure() const;

private:
    QCoro::Task<void> writeVerified(DeviceIdentity identity) const;
    QCoro::Task<void> probeWritable() const;

    PlatformSecretStore _store;
    RandomSource _random;
};

// What this device reports when it registers: a readable name from the host name and the
// operating system's version in dotted digits.
struct DeviceFacts {
    QString deviceName;
    QString osVersion;

    bool operator==(const DeviceFacts &) const = default;
    QString toString() const
    {
        return QStringLiteral("DeviceFacts(deviceName: %1, osVersion: %2)").arg(deviceName, osVersion);
    }
};

// The facts, computed once per process (the host name and the kernel version).
DeviceFacts readDeviceFacts();
// The facts for a given host name and platform version text (what readDeviceFacts computes).
DeviceFacts deviceFactsFrom(const QString &hostName, const QString &platformVersion);
// The cleaned device name for a host name; empty for no usable name (loopback, sandbox names).
QString deviceNameFromHostname(const QString &hostName);
// The dotted version in a platform's version text, or empty.
QString osVersionFromPlatformString(const QString &text);

} // namespace tavrin
