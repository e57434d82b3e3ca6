#include "features/settings/instance_probe.h"

#include "core/db/app_database.h"
#include "core/db/daos/profile_dao.h"
#include "core/model/profile.h"
#include "data/repositories/config_repository.h"
#include "instance/runtime_registry.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"

namespace {

QCoro::Task<void> clearProbeCapabilities(std::shared_ptr<AppDatabase> database, Clock *clock)
{
    // A capability write the fetch started may land after it returned: delete three times.
    for (const qint64 wait : {0, 300, 2000}) {
        try {
            if (wait > 0) {
                auto sleeping = clock->sleep(wait);
                co_await sleeping;
            }
            auto deleting = database->profileDao().deleteCapabilities();
            co_await deleting;
        } catch (...) {
            co_return; // the clean-up ends silently
        }
    }
}

} // namespace

InstanceProbe::InstanceProbe(std::shared_ptr<RuntimeRegistry> registry, std::shared_ptr<ConfigRepository> config,
                             std::shared_ptr<AppDatabase> database, Clock &clock)
    : _registry(std::move(registry)), _config(std::move(config)), _database(std::move(database)), _clock(clock)
{
}

QCoro::Task<WebsiteConfig> InstanceProbe::test(QString address)
{
    // The operation holds what it uses: the page may close while it waits.
    const auto registry = _registry;
    const auto config = _config;
    const auto database = _database;
    Clock *clock = &_clock;

    Profile probe;
    probe.id = ConfigRepository::probeProfileId;
    // Probed exactly as typed: the stored profile gets the scheme and "/api" added, the test not.
    probe.baseUrl = address.trimmed();
    std::exception_ptr failure;
    WebsiteConfig result;
    try {
        registry->ensure(probe);
        auto fetching = config->fetch(probe);
        result = co_await fetching;
    } catch (...) {
        failure = std::current_exception();
    }
    registry->discard(ConfigRepository::probeProfileId);
    config->forget();
    startDetached(clearProbeCapabilities(database, clock));
    if (failure)
        std::rethrow_exception(failure);
    co_return result;
}
