#include "account/device_identity_store.h"

#include "platform/stores/secure_store.h"

#include <QRegularExpression>

namespace tavrin {

QCoro::Task<std::optional<DeviceIdentity>> DeviceIdentityStore::read() const
{
    std::optional<QString> id;
    std::optional<QString> secret;
    try {
        auto readingId = _store.read(kIdKey);
        id = co_await std::move(readingId);
        auto readingSecret = _store.read(kSecretKey);
        secret = co_await std::move(readingSecret);
    } catch (const SecureStoreError &error) {
        throw DeviceIdentityUnavailable(error.message());
    }
    static const QRegularExpression idShape(QStringLiteral("^\\S{1,128}$"));
    static const QRegularExpression secretShape(QStringLiteral("^[0-9a-fA-F]{64}$"));
    if (!id || !secret || !idShape.match(*id).hasMatch() || !secretShape.match(*secret).hasMatch())
        co_return std::nullopt;
    co_return DeviceIdentity{*id, *secret};
}

} // namespace tavrin
