/*
 * Fetches the site settings with one request on the shared client; the client pointer is copied
 * into the coroutine, so nothing after the suspension reads the SettingApi object.
 */
#include "data/api/setting_api.h"

#include "data/api/api_client.h"

QCoro::Task<WebsiteConfig> SettingApi::websiteConfig(bool authenticated)
{
    ApiRequestArgs args;
    args.skipAuth = !authenticated;
    args.maxResponseBytes = ApiClient::recordAnswerBytes;
    auto client = _client;
    const QString path = QStringLiteral("/setting/websiteConfig");
    auto pending = client->request(path, std::move(args));
    const QJsonValue data = co_await pending;
    co_return data.isObject() ? WebsiteConfig::fromJson(data) : WebsiteConfig();
}
