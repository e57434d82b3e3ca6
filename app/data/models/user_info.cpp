/*
 * Reads the signed-in user and the role from JSON and answers permission questions. The user keeps
 * account and role as raw objects; the role is parsed separately through UserRole::fromJson, as
 * SendQuota does.
 */
#include "data/models/user_info.h"

#include "core/util/json_utils.h"

UserInfo UserInfo::fromJson(const QJsonValue &value)
{
    using namespace JsonUtils;
    UserInfo u;
    if (!value.isObject())
        return u;
    const QJsonObject json = value.toObject();
    u.userId = intValue(json, QStringLiteral("userId"));
    u.email = string(json, QStringLiteral("email"));
    u.name = string(json, QStringLiteral("name"));
    u.sendCount = intValue(json, QStringLiteral("sendCount"));
    u.permKeys = stringList(json, QStringLiteral("permKeys"));
    // Stored only when it is an object, so null, a missing key or another type leaves the optional
    // empty.
    const QJsonValue account = json.value(QStringLiteral("account"));
    if (account.isObject())
        u.account = account.toObject();
    const QJsonValue role = json.value(QStringLiteral("role"));
    if (role.isObject())
        u.role = role.toObject();
    return u;
}

QString UserInfo::primaryAccountName() const
{
    if (account) {
        const QJsonValue v = account->value(QStringLiteral("name"));
        // A missing key reads as undefined, not null, so both must be tested before the account's
        // name may win.
        if (!v.isNull() && !v.isUndefined())
            return JsonUtils::textOf(v);
    }
    return name;
}

bool UserInfo::isSuperAdmin() const
{
    return permKeys.contains(QStringLiteral("*"));
}

bool UserInfo::hasPerm(const QString &key) const
{
    // The "*" key grants everything: a user holding just "*" passes for a key that is not listed.
    // Other keys must match exactly, including case.
    return isSuperAdmin() || permKeys.contains(key);
}

QString UserInfo::toString() const
{
    return QStringLiteral("UserInfo(") + QString::number(userId) + QStringLiteral(", ") + email + QStringLiteral(", perms=")
        + QString::number(permKeys.size()) + QLatin1Char(')');
}

UserRole UserRole::fromJson(const QJsonValue &value)
{
    using namespace JsonUtils;
    UserRole r;
    if (!value.isObject())
        return r;
    const QJsonObject json = value.toObject();
    r.roleId = intOrNull(json, QStringLiteral("roleId"));
    r.name = string(json, QStringLiteral("name"));
    r.description = stringOrNull(json, QStringLiteral("description"));
    r.sendCount = intValue(json, QStringLiteral("sendCount"));
    // The fallback repeats the member's initial value because this assignment overwrites it; a
    // role without the key is then neither banned nor on a daily quota.
    r.sendType = string(json, QStringLiteral("sendType"), QStringLiteral("count"));
    return r;
}

QString UserRole::toString() const
{
    const QString id = roleId ? QString::number(*roleId) : QStringLiteral("null");
    return QStringLiteral("UserRole(") + id + QStringLiteral(", ") + name + QStringLiteral(", ") + sendType + QLatin1Char('/')
        + QString::number(sendCount) + QLatin1Char(')');
}
