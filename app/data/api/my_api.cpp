/*
 * Fetches the signed-in user with one request capped at a single record's size and leaves parsing
 * to UserInfo::fromJson.
 */
#include "data/api/my_api.h"

#include "data/api/api_client.h"

QCoro::Task<UserInfo> MyApi::loginUserInfo()
{
    auto client = _client;
    const QString path = QStringLiteral("/my/loginUserInfo");
    ApiRequestArgs args;
    args.maxResponseBytes = ApiClient::recordAnswerBytes;
    auto pending = client->request(path, std::move(args));
    const QJsonValue data = co_await pending;
    co_return UserInfo::fromJson(data);
}
