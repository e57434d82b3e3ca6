/*
 * Maps the server's site settings onto a WebsiteConfig key by key, so that an answer with only
 * some of the keys still gives a complete configuration.
 */
#include "data/models/website_config.h"

#include "core/util/json_utils.h"

#include <QJsonObject>

WebsiteConfig WebsiteConfig::fromJson(const QJsonValue &value)
{
    using namespace JsonUtils;
    WebsiteConfig c;
    if (!value.isObject())
        return c;
    const QJsonObject json = value.toObject();
    // The fallback is the member's own initial value, which keeps the default title in one place.
    c.title = string(json, QStringLiteral("title"), c.title);
    // The switches fall back to 1, meaning closed, so a key the server leaves out does not open a
    // feature.
    c.registerSwitch = int(intValue(json, QStringLiteral("register"), 1));
    c.send = int(intValue(json, QStringLiteral("send"), 1));
    c.autoRefresh = int(intValue(json, QStringLiteral("autoRefresh"), 0));
    c.r2Domain = stringOrNull(json, QStringLiteral("r2Domain"));
    c.domainList = stringList(json, QStringLiteral("domainList"));
    c.addEmail = int(intValue(json, QStringLiteral("addEmail"), 1));
    c.manyEmail = int(intValue(json, QStringLiteral("manyEmail"), 1));
    c.siteKey = stringOrNull(json, QStringLiteral("siteKey"));
    c.background = stringOrNull(json, QStringLiteral("background"));
    c.minEmailPrefix = int(intValue(json, QStringLiteral("minEmailPrefix"), 1));
    c.noticeTitle = stringOrNull(json, QStringLiteral("noticeTitle"));
    c.noticeContent = stringOrNull(json, QStringLiteral("noticeContent"));
    c.noticeType = stringOrNull(json, QStringLiteral("noticeType"));
    c.addEmailVerify = int(intValue(json, QStringLiteral("addEmailVerify"), 1));
    // Here a number becomes a bool in the plain sense, with 0 as false, unlike the switches where
    // 0 means open.
    c.addVerifyOpen = intValue(json, QStringLiteral("addVerifyOpen")) != 0;
    return c;
}
