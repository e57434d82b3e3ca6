#include "data/api/setting_api.h"

#include "data/api/api_client.h"

QCoro::Task<WebsiteConfig> SettingApi::websiteConfig(bool authenticated)
{
    ApiRequestArgs args;
    args.skipAuth = !authenticated;
    auto client = _client;
    const QJsonValue data = co_await client->request(QStringLiteral("/setting/websiteConfig"), std::move(args));
    co_return data.isObject() ? WebsiteConfig::fromJson(data) : WebsiteConfig();
}
