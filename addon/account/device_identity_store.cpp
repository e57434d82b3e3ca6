/*
 * Keeps the device's id and secret in the secure store and derives the name and system version
 * that the device reports. An identity is handed out by ensure() only after the store has proved
 * that it takes writes: a new pair is written and read back, an existing one is followed by a
 * probe under a separate key. Store failures surface as DeviceIdentityUnavailable, with a prefix
 * naming the step. The device facts come from plain text functions that do not touch the store.
 */
#include "account/device_identity_store.h"

#include "account/sso_config.h"
#include "account/sso_texts.h"

#include "platform/stores/secure_store.h"

#include <QHostInfo>
#include <QRegularExpression>
#include <QSysInfo>

#include <typeinfo>

namespace tavrin {
namespace {

// Gives the error's type, never its message, so nothing the store wrote into the message gets into
// the reason. For other types the spelling of the name depends on the compiler.
QString identityErrorType(const std::exception &error)
{
    if (dynamic_cast<const SecureStoreError *>(&error))
        return QStringLiteral("SecureStoreError");
    return QString::fromLatin1(typeid(error).name());
}

// The id is 1 to 128 characters without whitespace; the secret is exactly 64 hex digits in either
// case, that is 32 bytes.
bool validIdentity(const QString &id, const QString &secret)
{
    static const QRegularExpression idShape(QStringLiteral("^\\S{1,128}$"));
    static const QRegularExpression secretShape(QStringLiteral("^[0-9a-fA-F]{64}$"));
    return idShape.match(id).hasMatch() && secretShape.match(secret).hasMatch();
}

} // namespace

QCoro::Task<std::optional<DeviceIdentity>> DeviceIdentityStore::read() const
{
    std::optional<QString> id;
    std::optional<QString> secret;
    try {
        auto readingId = _store.read(kIdKey);
        id = cleanText(co_await std::move(readingId));
        auto readingSecret = _store.read(kSecretKey);
        secret = cleanText(co_await std::move(readingSecret));
    } catch (const std::exception &error) {
        // A failing store must not look like a missing identity: on none, ensure() creates a new
        // pair and would overwrite a good one.
        throw DeviceIdentityUnavailable(QStringLiteral("read: ") + identityErrorType(error));
    }
    if (!id || !secret || !validIdentity(*id, *secret))
        co_return std::nullopt;
    co_return DeviceIdentity{*id, *secret};
}

QCoro::Task<DeviceIdentity> DeviceIdentityStore::ensure() const
{
    auto reading = read();
    const auto stored = co_await std::move(reading);
    if (stored) {
        auto probing = probeWritable();
        co_await std::move(probing);
        co_return *stored;
    }
    // Both halves are made anew even if one of the stored ones was well formed, so the pair always
    // belongs together.
    DeviceIdentity created{TavrinSigning::newRequestId(_random), TavrinSigning::newDeviceSecret(_random)};
    auto writing = writeVerified(created);
    co_await std::move(writing);
    co_return created;
}

QCoro::Task<void> DeviceIdentityStore::writeVerified(DeviceIdentity identity) const
{
    try {
        auto writingId = _store.write(kIdKey, identity.deviceId);
        co_await std::move(writingId);
        auto writingSecret = _store.write(kSecretKey, identity.deviceSecret);
        co_await std::move(writingSecret);
        auto readingId = _store.read(kIdKey);
        const auto id = co_await std::move(readingId);
        auto readingSecret = _store.read(kSecretKey);
        const auto secret = co_await std::move(readingSecret);
        // The values read back are optionals, so an entry that is missing after the write counts
        // as a mismatch too.
        if (id != identity.deviceId || secret != identity.deviceSecret)
            throw DeviceIdentityUnavailable(QStringLiteral("write: read back mismatch"));
    } catch (const DeviceIdentityUnavailable &) {
        // This type is itself a std::exception; without its own handler the next one would replace
        // the mismatch reason with a type name.
        throw;
    } catch (const std::exception &error) {
        throw DeviceIdentityUnavailable(QStringLiteral("write: ") + identityErrorType(error));
    }
}

QCoro::Task<void> DeviceIdentityStore::probeWritable() const
{
    // The failure is kept rather than thrown at once, because the probe key has to be removed on
    // either outcome and a catch block cannot contain co_await.
    std::optional<DeviceIdentityUnavailable> failure;
    try {
        auto writing = _store.write(kProbeKey, QStringLiteral("1"));
        co_await std::move(writing);
        auto reading = _store.read(kProbeKey);
        const auto value = co_await std::move(reading);
        if (value != QStringLiteral("1"))
            failure.emplace(QStringLiteral("probe: read back mismatch"));
    } catch (const std::exception &error) {
        failure.emplace(QStringLiteral("probe: ") + identityErrorType(error));
    }
    try {
        auto removing = _store.remove(kProbeKey);
        co_await std::move(removing);
    } catch (...) {
        // the probe's own outcome is what counts
    }
    if (failure)
        throw *failure;
}

// Only the comparison uses lower case; the returned name keeps its own. The prefix test goes
// further than the list: "localhost-7" is refused as well.
QString deviceNameFromHostname(const QString &hostName)
{
    const QString name = sanitizeSsoDeviceName(hostName);
    const QString lower = name.toLower();
    static const QStringList placeholders{
        QStringLiteral("localhost"),     QStringLiteral("localhost6"), QStringLiteral("localhost4"),
        QStringLiteral("localhost.localdomain"), QStringLiteral("ip6-localhost"), QStringLiteral("ip6-loopback"),
        QStringLiteral("::1"),           QStringLiteral("::"),         QStringLiteral("0.0.0.0"),
        QStringLiteral("android")};
    if (name.isEmpty() || placeholders.contains(lower) || lower.startsWith(QLatin1String("localhost")) ||
        lower.startsWith(QLatin1String("127.")))
        return {};
    return name;
}

// The number after "version" wins, then the one after "android", then the last dotted number.
// "Version 10 (Build 19045.3)" gives "10" by the first rule, "6.8.0-45-generic" gives "6.8.0" by
// the last. A lone number without a dot, as in "build 7", gives an empty result.
QString osVersionFromPlatformString(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    static const QRegularExpression version(QStringLiteral("version\\s+([0-9]+(?:\\.[0-9]+)*)"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression android(QStringLiteral("android\\s+([0-9]+(?:\\.[0-9]+)*)"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression dotted(QStringLiteral("[0-9]+(?:\\.[0-9]+)+"));
    if (const auto match = version.match(trimmed); match.hasMatch())
        return match.captured(1);
    if (const auto match = android.match(trimmed); match.hasMatch())
        return match.captured(1);
    QString last;
    for (auto it = dotted.globalMatch(trimmed); it.hasNext();)
        last = it.next().captured(0);
    return last;
}

// An unusable host name is replaced by a fixed word, so deviceName is never empty.
DeviceFacts deviceFactsFrom(const QString &hostName, const QString &platformVersion)
{
    const QString version = sanitizeSsoOsVersion(osVersionFromPlatformString(platformVersion));
    QString name = deviceNameFromHostname(hostName);
    if (name.isEmpty())
        name = QStringLiteral("windows");
    return DeviceFacts{name, version};
}

// A host name changed while the program runs is not seen until the next start.
DeviceFacts readDeviceFacts()
{
    // The kernel version, not the product name: "Version 23H2" would read as "23".
    static const DeviceFacts facts = deviceFactsFrom(QHostInfo::localHostName(), QSysInfo::kernelVersion());
    return facts;
}

} // namespace tavrin
