#pragma once

#include "core/model/instance_capabilities.h"
#include "platform/async/stream.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

// Where capability records are kept, one per profile (the profile tables).
class CapabilityStore {
public:
    virtual ~CapabilityStore();
    // The stored record, or nullopt when the profile has none.
    virtual QCoro::Task<std::optional<InstanceCapabilities>> loadCapabilities(QString profileId) = 0;
    virtual QCoro::Task<void> saveCapabilities(QString profileId, InstanceCapabilities capabilities) = 0;
    // The stored record now and after every change (nullopt while none is stored).
    virtual Stream<std::optional<InstanceCapabilities>> watchCapabilities(QString profileId) = 0;
};
