#pragma once

#include "platform_secret_store.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <stdexcept>

namespace tavrin {

// This installation's identity towards the add-on's service: an id and a 64-hex-digit secret,
// made at sign-in and kept only in the secure store.
struct DeviceIdentity {
    QString deviceId;
    QString deviceSecret;

    // Never prints the secret.
    QString toString() const { return QStringLiteral("DeviceIdentity(%1, <已隐藏>)").arg(deviceId); }
};

// The secure store could not be read.
class DeviceIdentityUnavailable : public std::runtime_error {
public:
    explicit DeviceIdentityUnavailable(const QString &reason) : std::runtime_error(reason.toStdString()) {}
};

class DeviceIdentityStore {
public:
    static inline const QString kIdKey = QStringLiteral("tavrin_mail_pro.device.id");
    static inline const QString kSecretKey = QStringLiteral("tavrin_mail_pro.device.secret");

    explicit DeviceIdentityStore(PlatformSecretStore store = {}) : _store(std::move(store)) {}

    // The stored identity; none when either half is missing or malformed. Throws
    // DeviceIdentityUnavailable when the store fails.
    QCoro::Task<std::optional<DeviceIdentity>> read() const;

private:
    PlatformSecretStore _store;
};

} // namespace tavrin
