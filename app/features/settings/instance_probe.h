#pragma once

#include "data/models/website_config.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

class AppDatabase;
class Clock;
class ConfigRepository;
class RuntimeRegistry;

// The connection test of the add-instance page. It asks the instance at `address`, normalised
// as a new profile's address is (https:// added when no scheme is given, "/api" appended
// once), for its site configuration through a throw-away runtime under the reserved profile
// id "__probe__", without authorisation. Whatever happens, the probe's runtime and cached
// configuration are removed afterwards, and the capability row the fetch may still write is
// deleted three times (at once, 300 ms and 2 s later on `clock`).
class InstanceProbe {
public:
    InstanceProbe(std::shared_ptr<RuntimeRegistry> registry, std::shared_ptr<ConfigRepository> config,
                  std::shared_ptr<AppDatabase> database, Clock &clock);

    // The instance's site configuration; throws what the request threw.
    QCoro::Task<WebsiteConfig> test(QString address);

private:
    std::shared_ptr<RuntimeRegistry> _registry;
    std::shared_ptr<ConfigRepository> _config;
    std::shared_ptr<AppDatabase> _database;
    Clock &_clock;
};
