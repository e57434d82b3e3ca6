/*
 * Works out what a profile's server and user allow and keeps the answer as one stored record per
 * profile. probe builds it from three sources: the site configuration, three trial calls and the
 * user's permissions; applyPerms, noteFullSupport and noteDenied later change single flags by
 * loading the record, copying it with changes and saving it. A profile without a record starts
 * from the unprobed one. The coroutines bind the store to a local reference before they suspend,
 * so the store must outlive the running tasks.
 */
#include "data/repositories/capability_repository.h"

#include "core/error/app_exception.h"
#include "data/api/account_api.h"
#include "data/api/email_api.h"
#include "data/api/profile_apis.h"
#include "data/api/star_api.h"
#include "data/repositories/capability_store.h"

#include <QDateTime>

namespace {

// The store is taken by reference and used only to start the load; the profile id is a copy owned
// by the coroutine.
QCoro::Task<InstanceCapabilities> loadOrUnprobed(CapabilityStore &store, QString profileId)
{
    auto loading = store.loadCapabilities(profileId);
    const auto stored = co_await loading;
    co_return stored.value_or(InstanceCapabilities::unprobed());
}

ProbeState presence(bool present)
{
    return present ? ProbeState::available : ProbeState::absent;
}

} // namespace

QCoro::Task<InstanceCapabilities> CapabilityRepository::of(QString profileId)
{
    CapabilityStore &store = _store;
    auto loading = store.loadCapabilities(profileId);
    const auto stored = co_await loading;
    // The unprobed record is only returned, not saved, so asking leaves the store unchanged.
    co_return stored.value_or(InstanceCapabilities::unprobed());
}

QCoro::Task<void> CapabilityRepository::save(QString profileId, InstanceCapabilities capabilities)
{
    CapabilityStore &store = _store;
    auto saving = store.saveCapabilities(profileId, capabilities);
    co_await saving;
}

Stream<std::optional<InstanceCapabilities>> CapabilityRepository::watch(QString profileId)
{
    // Passes the store's optional on, whereas of() replaces a missing record with the unprobed
    // one.
    return _store.watchCapabilities(profileId);
}

QCoro::Task<void> CapabilityRepository::noteFullSupport(QString profileId, bool supported)
{
    CapabilityStore &store = _store;
    auto loading = loadOrUnprobed(store, profileId);
    const auto stored = co_await loading;
    const ProbeState state = presence(supported);
    // Repeating a known answer costs a read but no write. The first differing answer for a profile
    // without a record saves the unprobed record with this one flag changed.
    if (stored.hasFullFlag == state)
        co_return;
    InstanceCapabilities::Changes changes;
    changes.hasFullFlag = state;
    const InstanceCapabilities changed = stored.copyWith(changes);
    auto saving = store.saveCapabilities(profileId, changed);
    co_await saving;
}

QCoro::Task<void> CapabilityRepository::noteDenied(QString profileId, CapabilityFlag flag)
{
    CapabilityStore &store = _store;
    auto loading = loadOrUnprobed(store, profileId);
    const auto stored = co_await loading;
    // Saved without comparing first, so a flag that is already denied is written again.
    const InstanceCapabilities changed = stored.withFlag(flag, ProbeState::denied);
    auto saving = store.saveCapabilities(profileId, changed);
    co_await saving;
}

QCoro::Task<InstanceCapabilities> CapabilityRepository::probe(ProfileApis apis, UserInfo user, WebsiteConfig config)
{
    CapabilityStore &store = _store;
    const QString profileId = apis.profileId;
    auto loading = loadOrUnprobed(store, profileId);
    const auto stored = co_await loading;
    // Two records are kept from here: stored as it was loaded, and this one with the new
    // configuration applied. The trial calls do not alter either of them.
    InstanceCapabilities record = applyWebsiteConfig(stored, config);

    auto starApi = apis.starApi;
    auto accountApi = apis.accountApi;
    auto emailApi = apis.emailApi;
    // Each awaited task is named first: GCC 12 destroys temporaries of a co_await twice.
    std::function<QCoro::Task<void>()> starCall = [starApi, profileId]() -> QCoro::Task<void> {
        auto pending = starApi->list(profileId, 1);
        co_await pending;
    };
    std::function<QCoro::Task<void>()> accountCall = [accountApi]() -> QCoro::Task<void> {
        auto pending = accountApi->list(1);
        co_await pending;
    };
    std::function<QCoro::Task<void>()> latestCall = [emailApi, profileId]() -> QCoro::Task<void> {
        auto pending = emailApi->latest(0, 0, profileId);
        co_await pending;
    };
    // The trial calls run one after another, and their data is dropped: whether a call throws, and
    // with which code, decides the flag. A failing call does not stop the next, because probeCall
    // turns the failure into a state.
    auto starProbe = probeCall(starCall);
    const ProbeState star = co_await starProbe;
    auto accountProbe = probeCall(accountCall);
    const ProbeState accountQuery = co_await accountProbe;
    auto latestProbe = probeCall(latestCall);
    const ProbeState latest = co_await latestProbe;

    InstanceCapabilities::Changes changes;
    changes.hasStar = star;
    changes.hasAccountQuery = accountQuery;
    changes.hasLatest = latest;
    // Send and mailbox adding follow the switches as stored before this configuration.
    changes.hasSend = resolveSend(stored, user);
    changes.hasAccountAdd = resolveAccountAdd(stored, user);
    changes.hasAccountDelete = resolveAccountPerm(user, QStringLiteral("account:delete"));
    // Renaming follows the send permission; the server has no key of its own for it.
    changes.hasAccountRename = resolveAccountPerm(user, QStringLiteral("email:send"));
    changes.probedAt = std::optional<QDateTime>(QDateTime::currentDateTimeUtc());
    // Laid over the configuration values set above; flags not named in the changes, such as
    // hasFullFlag, keep what was stored.
    record = record.copyWith(changes);
    // The single write of the probe, so an exception before it leaves the stored record as it was.
    auto saving = store.saveCapabilities(profileId, record);
    co_await saving;
    co_return record;
}

QCoro::Task<void> CapabilityRepository::applyPerms(QString profileId, UserInfo user)
{
    CapabilityStore &store = _store;
    auto loading = loadOrUnprobed(store, profileId);
    const auto record = co_await loading;
    InstanceCapabilities::Changes changes;
    // Reads the switches from the stored record, so those saved by an earlier probe take effect
    // here without a new configuration.
    changes.hasSend = resolveSend(record, user);
    changes.hasAccountAdd = resolveAccountAdd(record, user);
    changes.hasAccountDelete = resolveAccountPerm(user, QStringLiteral("account:delete"));
    changes.hasAccountRename = resolveAccountPerm(user, QStringLiteral("email:send"));
    const InstanceCapabilities changed = record.copyWith(changes);
    auto saving = store.saveCapabilities(profileId, changed);
    co_await saving;
}

InstanceCapabilities CapabilityRepository::applyWebsiteConfig(const InstanceCapabilities &record, const WebsiteConfig &config)
{
    InstanceCapabilities::Changes changes;
    changes.serverTitle = config.title;
    changes.r2Domain = config.r2Domain;
    changes.domainList = config.domainList;
    // A missing domain, an empty one and one of blanks all count as absent. The value stored in
    // r2Domain above is the untrimmed one.
    changes.hasR2Domain = presence(config.r2Domain && !config.r2Domain->trimmed().isEmpty());
    // The values 0 and 1 both give absent; 2 is the first that gives available.
    changes.hasAutoRefresh = presence(config.autoRefresh > 1);
    // The switches read inversely: 0 leaves the function on and any other value disables it.
    changes.sendDisabledByConfig = config.send != 0;
    changes.registerDisabledByConfig = config.registerSwitch != 0;
    // Either setting is enough to disable adding: addEmail 0 with manyEmail 1 gives true.
    changes.addMailboxDisabledByConfig = config.addEmail != 0 || config.manyEmail != 0;
    return record.copyWith(changes);
}

QCoro::Task<ProbeState> CapabilityRepository::probeCall(std::function<QCoro::Task<void>()> call)
{
    // The function object is a by-value parameter, so the captures of the lambda inside it live as
    // long as this coroutine, including while the call is suspended.
    std::exception_ptr failure;
    try {
        auto pending = call();
        co_await pending;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return ProbeState::available;
    const auto code = probeCodeOf(failure);
    // No code, as with an exception that is not an AppException, or a 401 says nothing about the
    // function itself, so the state stays open instead of becoming absent.
    if (!code || *code == 401)
        co_return ProbeState::unknown;
    // An exception may still carry 200; the call then counts as answered, although it threw.
    if (*code == 200)
        co_return ProbeState::available;
    if (*code == 403)
        co_return ProbeState::denied;
    // Every remaining code ends here: 404 gives absent, and so does 500.
    co_return ProbeState::absent;
}

std::optional<qint64> CapabilityRepository::probeCodeOf(std::exception_ptr failure)
{
    if (!failure)
        return std::nullopt;
    // The type behind an exception_ptr can be examined only by rethrowing it. An AppException
    // without a code and any other exception both give no code, which probeCall turns into
    // unknown.
    try {
        std::rethrow_exception(failure);
    } catch (const AppException &e) {
        if (e.code())
            return qint64(*e.code());
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

ProbeState CapabilityRepository::resolveAccountPerm(const UserInfo &user, const QString &key)
{
    // A missing permission is denied, not absent: the user may not do it, which says nothing about
    // the server.
    return user.hasPerm(key) ? ProbeState::available : ProbeState::denied;
}

ProbeState CapabilityRepository::resolveSend(const InstanceCapabilities &record, const UserInfo &user)
{
    // The site's switch outranks the permission: with sending disabled, a user who holds
    // email:send still gets absent. With it enabled, the same user gets available and one without
    // the permission gets denied.
    if (record.sendDisabledByConfig)
        return ProbeState::absent;
    return resolveAccountPerm(user, QStringLiteral("email:send"));
}

ProbeState CapabilityRepository::resolveAccountAdd(const InstanceCapabilities &record, const UserInfo &user)
{
    // Same precedence as for sending, with the flag that applyWebsiteConfig combines from two
    // settings.
    if (record.addMailboxDisabledByConfig)
        return ProbeState::absent;
    return resolveAccountPerm(user, QStringLiteral("account:add"));
}
