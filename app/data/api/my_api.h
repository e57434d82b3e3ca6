#pragma once

#include "data/models/user_info.h"

#include <QCoro/QCoroTask>

#include <memory>

class ApiClient;

// The signed-in user.
class MyApi {
public:
    explicit MyApi(std::shared_ptr<ApiClient> client) : _client(std::move(client)) {}

    // GET "/my/loginUserInfo"; data that is not a map gives the empty user.
    QCoro::Task<UserInfo> loginUserInfo();

private:
    std::shared_ptr<ApiClient> _client;
};
