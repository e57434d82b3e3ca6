#pragma once

#include "data/models/website_config.h"

#include <QCoro/QCoroTask>

#include <memory>

class ApiClient;

// The instance's site configuration.
class SettingApi {
public:
    explicit SettingApi(std::shared_ptr<ApiClient> client) : _client(std::move(client)) {}

    // GET "/setting/websiteConfig", with "Authorization" only when `authenticated`. Data that
    // is not a map gives the default configuration.
    QCoro::Task<WebsiteConfig> websiteConfig(bool authenticated = false);

private:
    std::shared_ptr<ApiClient> _client;
};
