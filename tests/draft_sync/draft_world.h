#pragma once

// A signed-in device against the add-on's fake service with its draft routes, on a fake clock:
// the pieces draft sync's transport, cache and engine tests build on.

#include "account/device_identity_store.h"
#include "platform/async/clock.h"
#include "platform/async/wait.h"
#include "platform/stores/secure_store.h"
#include "support/fake_addon_service.h"
#include "support/fake_draft_routes.h"
#include "sync/draft_sync_transport.h"

#include <QDateTime>

#include <memory>
#include <optional>

struct DraftWorld {
    static inline const QString kDeviceId = QStringLiteral("dev-draft-1");
    static inline const QString kSecret = QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");

    FakeClock clock{QDateTime::currentMSecsSinceEpoch()};
    FakeAddonService service;
    FakeDraftRoutes drafts{service};
    std::shared_ptr<MemorySecureStore> secrets = std::make_shared<MemorySecureStore>();
    bool signedIn = true;

    explicit DraftWorld(bool withIdentity = true)
    {
        service.registerDevice(kDeviceId, kSecret);
        service.setNowSeconds(clock.nowMs() / 1000);
        if (withIdentity) {
            syncWait(secrets->write(tavrin::DeviceIdentityStore::kIdKey, kDeviceId));
            syncWait(secrets->write(tavrin::DeviceIdentityStore::kSecretKey, kSecret));
        }
    }

    tavrin::DraftSyncTransport::Options options(const QString &baseAddress = {})
    {
        tavrin::DraftSyncTransport::Options options;
        options.config.baseAddress = baseAddress.isEmpty() ? service.baseUrl() : baseAddress;
        options.config.trustedCertificates = {service.certificatePem()};
        options.identities = tavrin::DeviceIdentityStore(tavrin::PlatformSecretStore(secrets));
        options.signedIn = [this] { return signedIn; };
        options.clock = &clock;
        return options;
    }

    std::shared_ptr<tavrin::DraftSyncTransport> transport(const QString &baseAddress = {})
    {
        return std::make_shared<tavrin::DraftSyncTransport>(options(baseAddress));
    }

    // Requests that reached the service under `path` (any path when empty).
    int requestsTo(const QString &path = {})
    {
        int count = 0;
        for (const PeerRequest &request : service.peer().requests())
            count += path.isEmpty() || request.path == path ? 1 : 0;
        return count;
    }
};

// Runs `task` and answers the failure of type E it throws (none when it succeeds).
template<typename E, typename T>
std::optional<E> failureOf(QCoro::Task<T> &&task)
{
    try {
        syncWait(std::move(task));
    } catch (const E &error) {
        return error;
    }
    return std::nullopt;
}
