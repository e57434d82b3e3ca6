#pragma once

#include <QLocale>
#include <QString>

#include <optional>

namespace tavrin {

// The account texts in Chinese and English, and the one table that turns every failure code
// of the sign-in and the account service into the sentence the user sees.
class AccountCopy {
public:
    static AccountCopy forLocale(const QLocale &locale);
    static AccountCopy chinese() { return AccountCopy(true); }
    static AccountCopy english() { return AccountCopy(false); }

    bool isChinese() const { return _zh; }
    QString pick(const QString &english, const QString &chinese) const { return _zh ? chinese : english; }

    QString errorFor(const QString &code, std::optional<int> retryAfterSeconds = std::nullopt) const;
    // "The account service is temporarily unavailable — try again later".
    QString serviceUnavailable() const;
    QString lastSeen(const QString &timeText) const;
    QString deviceSubtitle(const QString &osLine, const QString &lastSeenText) const;
    QString removedDevicesTitle(int count) const;

private:
    explicit AccountCopy(bool zh) : _zh(zh) {}
    QString rateLimited(std::optional<int> retryAfterSeconds) const;

    bool _zh;
};

// What kind of machine a login device is, guessed from its platform and name. The order is
// the index labels and icons are looked up by.
enum class SsoDeviceKind {
    macbook,
    macDesktop,
    iphone,
    ipad,
    windowsLaptop,
    windowsDesktop,
    androidPhone,
    androidTablet,
    linuxDesktop,
    chromebook,
    web,
    unknown,
};

SsoDeviceKind ssoDeviceKindForDevice(const QString &name, const QString &platform);
SsoDeviceKind ssoDeviceKindFromName(const QString &name);
QString ssoDeviceKindLabel(SsoDeviceKind kind, bool chinese);
// The Material icon name the device list shows for the kind.
QString ssoDeviceKindIcon(SsoDeviceKind kind);
// "Windows 10.0.22631", the bare version when the OS is unknown, empty without a version.
QString ssoOsLineForDevice(const QString &name, const QString &osVersion, const QString &platform);
// "iOS", "macOS", "Windows" … for a platform id; empty for an unknown one.
QString ssoOsDisplayName(const QString &platform);

} // namespace tavrin
