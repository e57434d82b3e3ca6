/*
 * Loads site configurations so that callers asking for the same profile at the same time share one
 * request. fetch() joins or starts a Flight, runFlight() drives load() and then resumes the
 * waiting callers, and load() fills the cache and starts syncCapabilities() on the side. The
 * detached coroutines hold State by shared_ptr, so they may outlive the repository, and its alive
 * flag tells them when that has happened. There is no lock, so all of this belongs on one thread.
 */
#include "data/repositories/config_repository.h"

#include "data/api/setting_api.h"
#include "data/repositories/capability_repository.h"
#include "platform/async/errors.h"
#include "platform/async/task.h"

#include <QHash>

#include <coroutine>
#include <vector>

const QString ConfigRepository::probeProfileId = QStringLiteral("__probe__");

// One running load. Either value or error is set before done turns true; waiters holds the
// suspended fetch() calls.
struct ConfigRepository::Flight {
    bool done = false;
    std::optional<WebsiteConfig> value;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;
};

struct ConfigRepository::State {
    // Borrowed from the constructor's argument, not owned.
    CapabilityRepository *capabilities = nullptr;
    ProfileApisLookup lookup;
    QHash<QString, WebsiteConfig> cache;
    QHash<QString, std::shared_ptr<Flight>> inFlight;
    bool alive = true;
};

// Suspends a caller of fetch() until the shared load has finished.
struct ConfigRepository::FlightAwaiter {
    std::shared_ptr<Flight> flight;
    bool await_ready() const noexcept { return flight->done; }
    void await_suspend(std::coroutine_handle<> handle) { flight->waiters.push_back(handle); }
    void await_resume() const noexcept {}
};

ConfigRepository::ConfigRepository(CapabilityRepository &capabilities, ProfileApisLookup lookup)
    : _state(std::make_shared<State>())
{
    _state->capabilities = &capabilities;
    _state->lookup = std::move(lookup);
}

ConfigRepository::~ConfigRepository()
{
    _state->alive = false;
}

QCoro::Task<WebsiteConfig> ConfigRepository::fetch(Profile profile)
{
    std::shared_ptr<Flight> flight = _state->inFlight.value(profile.id);
    if (!flight) {
        flight = std::make_shared<Flight>();
        _state->inFlight.insert(profile.id, flight);
        // The flight is registered before the start: if the load ends without suspending,
        // runFlight() can already find and remove the entry, and the awaiter below does not
        // suspend.
        startDetached(runFlight(_state, flight, profile));
    }
    FlightAwaiter awaiter{flight}; // named: GCC 12 destroys a temporary in co_await twice
    co_await awaiter;
    if (flight->error)
        std::rethrow_exception(flight->error);
    // A copy: QCoro's co_return moves from any non-const lvalue it is given, and the value is
    // shared by every caller of this load.
    WebsiteConfig result = *flight->value;
    co_return result;
}

QCoro::Task<void> ConfigRepository::runFlight(std::shared_ptr<State> state, std::shared_ptr<Flight> flight, Profile profile)
{
    try {
        auto loading = load(state, profile);
        flight->value = co_await loading;
    } catch (...) {
        flight->error = std::current_exception();
    }
    // Set before any waiter is resumed, so that a later await on this flight passes straight
    // through instead of joining a list that is not walked again.
    flight->done = true;
    // forget() may have dropped this flight and a newer fetch() registered another under the same
    // id; that one must stay.
    if (state->inFlight.value(profile.id) == flight)
        state->inFlight.remove(profile.id);
    const auto waiters = std::move(flight->waiters);
    flight->waiters.clear();
    for (auto handle : waiters)
        handle.resume();
}

QCoro::Task<WebsiteConfig> ConfigRepository::load(std::shared_ptr<State> state, Profile profile)
{
    const auto apis = state->lookup ? state->lookup(profile.id) : nullptr;
    // The error ends up in the flight, so each caller sharing this load receives it.
    if (!apis || !apis->settingApi || (apis->isDisposed && apis->isDisposed()))
        throw StateError(QStringLiteral("实例未就绪：") + profile.id);
    const bool signedIn = apis->hasToken && apis->hasToken();
    auto settingApi = apis->settingApi;
    auto pending = settingApi->websiteConfig(signedIn);
    const WebsiteConfig config = co_await pending;
    // The callers still get their answer after the repository is gone, but cache and capabilities
    // are left alone.
    if (!state->alive)
        co_return config;
    state->cache.insert(profile.id, config);
    startDetached(syncCapabilities(state, profile, config), [](std::exception_ptr) {});
    co_return config;
}

QCoro::Task<void> ConfigRepository::syncCapabilities(std::shared_ptr<State> state, Profile profile, WebsiteConfig config)
{
    // The configuration has already been returned: a failure here is dropped.
    try {
        CapabilityRepository *capabilities = state->capabilities;
        auto reading = capabilities->of(profile.id);
        const InstanceCapabilities record = co_await reading;
        // Checked again because the repository may have been destroyed during the read.
        if (!state->alive)
            co_return;
        const InstanceCapabilities updated = CapabilityRepository::applyWebsiteConfig(record, config);
        auto saving = capabilities->save(profile.id, updated);
        co_await saving;
    } catch (...) {
    }
}

std::optional<WebsiteConfig> ConfigRepository::peek(const QString &profileId) const
{
    if (!_state->cache.contains(profileId))
        return std::nullopt;
    return _state->cache.value(profileId);
}

void ConfigRepository::seed(const QString &profileId, const WebsiteConfig &config)
{
    _state->cache.insert(profileId, config);
}

void ConfigRepository::forget()
{
    // Removing the entry does not stop a running load: its callers still get the result, while the
    // next fetch() sends a new request.
    _state->cache.remove(probeProfileId);
    _state->inFlight.remove(probeProfileId);
}

QString ConfigRepository::ossBaseOf(const Profile &profile) const
{
    // An empty stored base counts as none.
    if (profile.ossBase && !profile.ossBase->isEmpty())
        return *profile.ossBase;
    const auto cached = peek(profile.id);
    return profile.resolveOssBase(cached ? cached->r2Domain : std::nullopt);
}
