#pragma once

#include <QString>

namespace tavrin {

// A device name as the account service stores it: trimmed, every ".local" / ".local." ending
// removed, control characters dropped, at most 100 UTF-16 units.
QString sanitizeSsoDeviceName(const QString &name);
// An OS version as the account service stores it: no control characters, at most 32 units.
QString sanitizeSsoOsVersion(const QString &version);
// The device name from this machine's host name, or "windows" when it tells none.
QString defaultSsoDeviceName();
// The platform the account service lists this device under: the operating system the client
// runs on ("windows", "macos" or "linux").
QString ssoPlatformText();

} // namespace tavrin
