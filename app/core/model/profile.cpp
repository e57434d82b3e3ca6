#include "core/model/profile.h"

#include "core/util/json_utils.h"
#include "core/util/time_utils.h"
#include "core/util/url_utils.h"

namespace {

OrderedJson timeOrNull(const std::optional<QDateTime> &time)
{
    return time && time->isValid() ? OrderedJson(TimeUtils::toIso8601(*time)) : OrderedJson();
}

std::optional<QDateTime> readTime(const QJsonObject &json, const QString &key)
{
    const auto text = JsonUtils::stringOrNull(json, key);
    return text ? TimeUtils::parseIso8601(*text) : std::nullopt;
}

bool readBool(const QJsonObject &json, const QString &key)
{
    const QJsonValue v = json.value(key);
    return v.isBool() ? v.toBool() : JsonUtils::toInt(v) != 0;
}

template<typename T>
void take(T &field, const std::optional<T> &change)
{
    if (change)
        field = *change;
}

} // namespace

bool Profile::isLoggedIn() const
{
    return userId > 0 && !needsLogin && !email.isEmpty();
}

QString Profile::displayName() const
{
    if (!name.isEmpty())
        return name;
    if (!serverTitle.isEmpty())
        return serverTitle;
    if (!email.isEmpty())
        return email;
    return host();
}

QString Profile::host() const
{
    return UrlUtils::hostRoot(baseUrl);
}

QString Profile::subtitle() const
{
    return email.isEmpty() ? host() : email;
}

QString Profile::resolveOssBase(const std::optional<QString> &r2Domain) const
{
    return UrlUtils::ossBase(baseUrl, r2Domain);
}

Profile Profile::copyWith(const Changes &c) const
{
    Profile p = *this;
    take(p.id, c.id);
    take(p.baseUrl, c.baseUrl);
    take(p.name, c.name);
    take(p.email, c.email);
    take(p.serverTitle, c.serverTitle);
    take(p.userName, c.userName);
    take(p.userId, c.userId);
    take(p.ossBase, c.ossBase);
    take(p.sort, c.sort);
    take(p.colorIndex, c.colorIndex);
    take(p.needsLogin, c.needsLogin);
    take(p.lastSyncAt, c.lastSyncAt);
    take(p.createdAt, c.createdAt);
    take(p.lastActiveAt, c.lastActiveAt);
    return p;
}

OrderedJson Profile::toJson() const
{
    return OrderedJson::object({
        {QStringLiteral("id"), id},
        {QStringLiteral("baseUrl"), baseUrl},
        {QStringLiteral("name"), name},
        {QStringLiteral("email"), email},
        {QStringLiteral("serverTitle"), serverTitle},
        {QStringLiteral("userName"), userName},
        {QStringLiteral("userId"), userId},
        {QStringLiteral("ossBase"), ossBase ? OrderedJson(*ossBase) : OrderedJson()},
        {QStringLiteral("sort"), sort},
        {QStringLiteral("colorIndex"), colorIndex},
        {QStringLiteral("needsLogin"), needsLogin},
        {QStringLiteral("lastSyncAt"), timeOrNull(lastSyncAt)},
        {QStringLiteral("createdAt"), timeOrNull(createdAt)},
        {QStringLiteral("lastActiveAt"), timeOrNull(lastActiveAt)},
    });
}

Profile Profile::fromJson(const QJsonObject &json)
{
    using namespace JsonUtils;
    Profile p;
    p.id = string(json, QStringLiteral("id"));
    p.baseUrl = string(json, QStringLiteral("baseUrl"));
    p.name = string(json, QStringLiteral("name"));
    p.email = string(json, QStringLiteral("email"));
    p.serverTitle = string(json, QStringLiteral("serverTitle"));
    p.userName = string(json, QStringLiteral("userName"));
    p.userId = intValue(json, QStringLiteral("userId"));
    p.ossBase = stringOrNull(json, QStringLiteral("ossBase"));
    p.sort = int(intValue(json, QStringLiteral("sort")));
    p.colorIndex = int(intValue(json, QStringLiteral("colorIndex")));
    p.needsLogin = readBool(json, QStringLiteral("needsLogin"));
    p.lastSyncAt = readTime(json, QStringLiteral("lastSyncAt"));
    p.createdAt = readTime(json, QStringLiteral("createdAt"));
    p.lastActiveAt = readTime(json, QStringLiteral("lastActiveAt"));
    return p;
}

QString Profile::toString() const
{
    return QStringLiteral("Profile(") + id + QStringLiteral(", ") + baseUrl + QStringLiteral(", ") + email + QLatin1Char(')');
}
