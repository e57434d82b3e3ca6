/*
 * Carries out the account actions of the settings page: activate, sign out and remove an instance,
 * and describes its sync state in a line. The repositories and callbacks are gathered once from
 * the provider scope into a services value, which each action takes by copy and keeps through its
 * awaits. Signing out and removing both begin by ending the server session, whose failure is
 * logged and ignored. An exception from a local step is not caught here and skips the steps after
 * it.
 */
#include "features/settings/instance_actions.h"

#include "core/model/profile.h"
#include "core/storage/token_store.h"
#include "core/util/time_utils.h"
#include "data/repositories/attachment_repository.h"
#include "data/repositories/auth_repository.h"
#include "data/repositories/profile_repository.h"
#include "instance/runtime_registry.h"
#include "platform/diag/debug_log.h"
#include "platform/state/provider_scope.h"
#include "providers/core_providers.h"
#include "providers/profile_providers.h"
#include "providers/sync_controller.h"

#include <QPointer>

InstanceActionServices InstanceActionServices::of(ProviderScope &scope)
{
    InstanceActionServices s;
    s.profiles = scope.read(profileRepositoryProvider);
    s.registry = scope.read(runtimeRegistryProvider);
    s.tokens = scope.read(tokenStoreProvider);
    s.attachments = scope.read(attachmentRepositoryProvider);
    // The callbacks can run after the scope is gone; the guarded pointer then makes auth return
    // null and prioritise do nothing.
    QPointer<ProviderScope> guarded(&scope);
    s.auth = [guarded](const QString &id) -> std::shared_ptr<AuthRepository> {
        if (!guarded)
            return nullptr;
        return guarded->read(authRepositoryProvider(id));
    };
    s.prioritise = [guarded](const QString &id) {
        if (guarded)
            guarded->read(syncControllerProvider.notifier)->setActiveProfile(id);
    };
    return s;
}

QCoro::Task<void> activateInstance(InstanceActionServices services, QString profileId)
{
    auto activating = services.profiles->setActive(profileId);
    co_await activating;
    // Sync is told only once the stored active profile has changed; if setActive throws, the sync
    // order stays as it was.
    if (services.prioritise)
        services.prioritise(profileId);
}

namespace {
// The server sign-out; nothing it throws or fails to reach stops the local steps.
QCoro::Task<void> endServerSession(const InstanceActionServices &services, const QString &profileId)
{
    std::shared_ptr<AuthRepository> auth;
    // Fetching the repository can throw as well as the logout itself, so each has its own catch
    // and a null repository simply ends the task.
    try {
        auth = services.auth ? services.auth(profileId) : nullptr;
    } catch (...) {
        DebugLog::write(QStringLiteral("退出服务器会话失败（忽略）：") + describeCurrentError());
    }
    if (!auth)
        co_return;
    try {
        auto leaving = auth->logout();
        co_await leaving;
    } catch (...) {
        DebugLog::write(QStringLiteral("退出服务器会话失败（忽略）：") + describeCurrentError());
    }
}
} // namespace

QCoro::Task<void> signOutInstance(InstanceActionServices services, QString profileId)
{
    auto leaving = endServerSession(services, profileId);
    co_await leaving;
    // The profile is kept and only marked through its repository; the registry then drops the
    // runtime of that id.
    auto signingOut = services.profiles->signOut(profileId);
    co_await signingOut;
    services.registry->discard(profileId);
}

QCoro::Task<void> removeInstance(InstanceActionServices services, QString profileId)
{
    auto leaving = endServerSession(services, profileId);
    co_await leaving;
    // Here the runtime is dropped before anything local is deleted. Token, profile and attachments
    // follow one at a time, each awaited before the next begins.
    services.registry->discard(profileId);
    auto forgetting = services.tokens->remove(profileId);
    co_await forgetting;
    auto removing = services.profiles->remove(profileId);
    co_await removing;
    auto clearing = services.attachments->clearProfile(profileId);
    co_await clearing;
}

QString instanceStatusText(const Profile &profile, const std::optional<SyncOverview> &overview, bool zh,
                           const Clock &clock)
{
    // The order of the checks sets their priority: a signed-out profile asks for sign-in even
    // while a sync is reported, and a running sync hides the time of the last success.
    if (!profile.isLoggedIn())
        return zh ? QStringLiteral("需要重新登录") : QStringLiteral("Needs sign-in");
    if (!overview)
        return zh ? QStringLiteral("正在同步") : QStringLiteral("Syncing");
    if (overview->syncing)
        return zh ? QStringLiteral("同步中…") : QStringLiteral("Syncing…");
    if (!overview->lastSuccessAt)
        return zh ? QStringLiteral("等待中") : QStringLiteral("Waiting");
    return (zh ? QStringLiteral("上次同步：") : QStringLiteral("Last sync: ")) +
           TimeUtils::fromNow(overview->lastSuccessAt, clock);
}
