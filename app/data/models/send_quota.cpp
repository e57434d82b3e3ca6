/*
 * Derives the sending allowance by joining two sources: the user record gives the amount used, the
 * role gives the limit and its kind.
 */
#include "data/models/send_quota.h"

#include "data/models/user_info.h"

namespace {

QString boolText(bool v)
{
    return v ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

SendQuota SendQuota::fromUserInfo(const UserInfo &user)
{
    SendQuota q;
    // Without a signed-in user the defaults stand, and `known` stays false to tell them from a
    // real allowance.
    if (user.userId < 1)
        return q;
    // A missing role becomes the default one, "count" with limit 0, so sending is allowed without
    // a limit.
    const UserRole role = user.role ? UserRole::fromJson(*user.role) : UserRole();
    q.allowed = role.sendType != QLatin1String("ban");
    q.internal = role.sendType == QLatin1String("internal");
    q.used = user.sendCount;
    q.limit = role.sendCount;
    q.day = role.isDayQuota();
    q.known = true;
    return q;
}

QString SendQuota::toString() const
{
    return QStringLiteral("SendQuota(allowed=") + boolText(allowed) + QStringLiteral(", internal=") + boolText(internal)
        + QStringLiteral(", ") + QString::number(used) + QLatin1Char('/') + QString::number(limit) + QStringLiteral(", day=")
        + boolText(day) + QStringLiteral(", known=") + boolText(known) + QLatin1Char(')');
}
