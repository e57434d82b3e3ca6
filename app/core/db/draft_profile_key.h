#pragma once

#include <QString>

struct Profile;

// The device-independent key of a profile for draft sync: the SHA-256 digest, as 64 lower-case
// hex digits, of the UTF-8 bytes of the host root in lower case, a line feed, and the address
// trimmed and in lower case. A synced draft is named on every device by (key, uid).
QString draftProfileKey(const QString &hostRoot, const QString &email);

// The key of a profile: its host root (UrlUtils::hostRoot of baseUrl) and signed-in address.
QString draftProfileKeyOf(const Profile &profile);

// A key given by a caller, ready for comparison: trimmed and in lower case.
QString normalizeDraftProfileKey(const QString &key);

// The key as log lines show it: at most its first 8 characters, "…" when cut.
QString draftProfileKeyPrefix(const QString &key);
