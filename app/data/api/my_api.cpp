#include "data/api/my_api.h"

#include "data/api/api_client.h"

QCoro::Task<UserInfo> MyApi::loginUserInfo()
{
    auto client = _client;
    const QJsonValue data = co_await client->request(QStringLiteral("/my/loginUserInfo"));
    co_return UserInfo::fromJson(data);
}
