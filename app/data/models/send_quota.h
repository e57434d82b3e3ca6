#pragma once

#include <QString>

struct UserInfo;

// The sending allowance of the signed-in user, for the compose screen.
struct SendQuota {
    bool allowed = true;
    bool internal = false;              // only to mailboxes of the instance itself
    qint64 used = 0;
    qint64 limit = 0;                   // 0 means no limit
    bool day = false;                   // the limit is per day
    bool known = false;                 // derived from a signed-in user

    static SendQuota fromUserInfo(const UserInfo &user);

    bool exhausted() const { return limit >= 1 && used >= limit; }
    // "SendQuota(allowed=true, internal=false, 3/20, day=true, known=true)".
    QString toString() const;

    bool operator==(const SendQuota &) const = default;
};
