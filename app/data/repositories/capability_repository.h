#pragma once

#include "core/model/instance_capabilities.h"
#include "data/models/user_info.h"
#include "data/models/website_config.h"
#include "platform/async/stream.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

class CapabilityStore;
struct ProfileApis;

// Keeps one InstanceCapabilities record per profile: filled by the probe after a sign-in,
// by the site configuration and by what the server answers during work.
class CapabilityRepository {
public:
    explicit CapabilityRepository(CapabilityStore &store) : _store(store) {}

    // The stored record, or the unprobed one.
    QCoro::Task<InstanceCapabilities> of(QString profileId);
    QCoro::Task<void> save(QString profileId, InstanceCapabilities capabilities);
    Stream<std::optional<InstanceCapabilities>> watch(QString profileId);
    // Records whether list answers carry full bodies; writes only when the state changes.
    QCoro::Task<void> noteFullSupport(QString profileId, bool supported);
    // Marks one feature as denied to the user.
    QCoro::Task<void> noteDenied(QString profileId, CapabilityFlag flag);
    // Probes the instance through the profile's endpoints (star list, mailbox list, latest
    // mail, one after another) and stores the new record.
    QCoro::Task<InstanceCapabilities> probe(ProfileApis apis, UserInfo user, WebsiteConfig config);
    // Recomputes the permission-derived states against the stored record.
    QCoro::Task<void> applyPerms(QString profileId, UserInfo user);

    static InstanceCapabilities applyWebsiteConfig(const InstanceCapabilities &record, const WebsiteConfig &config);
    // Runs one probing call: success is available; a failure maps its code (none or 401
    // unknown, 200 available, 403 denied, any other absent). Never fails.
    static QCoro::Task<ProbeState> probeCall(std::function<QCoro::Task<void>()> call);
    // The integer code a failure carries, or nullopt.
    static std::optional<qint64> probeCodeOf(std::exception_ptr failure);
    static ProbeState resolveSend(const InstanceCapabilities &record, const UserInfo &user);
    static ProbeState resolveAccountAdd(const InstanceCapabilities &record, const UserInfo &user);
    static ProbeState resolveAccountPerm(const UserInfo &user, const QString &key);

private:
    CapabilityStore &_store;
};
