#pragma once

#include "core/model/profile.h"
#include "data/api/profile_apis.h"
#include "data/models/website_config.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

class CapabilityRepository;

// Fetches instances' site configurations, keeps the last one per profile in memory for the
// life of the process, and passes its switches into the capabilities.
class ConfigRepository {
public:
    // The profile id under which an address is tested before its instance is added.
    static const QString probeProfileId; // "__probe__"

    ConfigRepository(CapabilityRepository &capabilities, ProfileApisLookup lookup);
    ~ConfigRepository();

    // Asks the server; callers that arrive while a load for the same profile runs share its
    // result or failure. A cached configuration is not returned by this call.
    QCoro::Task<WebsiteConfig> fetch(Profile profile);
    // The cached configuration, without a request.
    std::optional<WebsiteConfig> peek(const QString &profileId) const;
    void seed(const QString &profileId, const WebsiteConfig &config);
    // Drops what is cached or loading for the probe profile.
    void forget();
    // The profile's object-storage base: its stored one, else derived from its address and
    // the cached configuration's r2Domain.
    QString ossBaseOf(const Profile &profile) const;

private:
    struct State;
    struct Flight;
    struct FlightAwaiter;
    static QCoro::Task<void> runFlight(std::shared_ptr<State> state, std::shared_ptr<Flight> flight, Profile profile);
    static QCoro::Task<WebsiteConfig> load(std::shared_ptr<State> state, Profile profile);
    static QCoro::Task<void> syncCapabilities(std::shared_ptr<State> state, Profile profile, WebsiteConfig config);

    std::shared_ptr<State> _state;
};
