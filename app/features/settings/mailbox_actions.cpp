/*
 * Decides what may be sent when a mailbox is added or renamed, and carries out the add, rename,
 * pin and remove on one instance. The rules are pure functions that turn stored state, input and
 * the language flag into values or a ready message. The actions are coroutines that own copies of
 * their services and profile; they pass requireRuntime first and only then call the account
 * repository, so a failure reaches the caller as an exception.
 */
#include "features/settings/mailbox_actions.h"

#include "core/error/app_exception.h"
#include "core/util/email_address.h"
#include "data/repositories/account_repository.h"
#include "data/repositories/capability_repository.h"
#include "data/repositories/config_repository.h"
#include "instance/runtime_registry.h"
#include "platform/state/provider_scope.h"
#include "providers/core_providers.h"

#include <QPointer>

namespace MailboxRules {

// The login test comes first, so a signed-out profile is told to sign in whatever its capabilities
// say. Of the probe states only denied blocks; with any other the user may try.
std::optional<QString> blockingReason(const Profile &profile, const InstanceCapabilities &capabilities, bool zh)
{
    if (!profile.isLoggedIn())
        return zh ? QStringLiteral("需要先登录这台实例") : QStringLiteral("Sign in to this instance first");
    if (capabilities.addMailboxDisabledByConfig)
        return zh ? QStringLiteral("这台实例关闭了添加邮箱") : QStringLiteral("This instance has adding disabled");
    if (capabilities.hasAccountAdd == ProbeState::denied)
        return zh ? QStringLiteral("该账号没有添加邮箱的权限，请联系管理员")
                  : QStringLiteral("This account may not add mailboxes — ask your administrator");
    return std::nullopt;
}

AddChoices addChoices(const std::optional<WebsiteConfig> &config, const InstanceCapabilities &capabilities)
{
    AddChoices choices;
    // A cached configuration with an empty list falls back to the probed domains, just as a
    // missing one does.
    choices.domains = config && !config->domainList.isEmpty() ? config->domainList : capabilities.domainList;
    if (config) {
        choices.minPrefix = config->minEmailPrefix;
        // 0 turns the check on, 2 does so only while addVerifyOpen is set, and other values leave
        // it off. Without a configuration the defaults stay: a prefix of 1 and no check.
        choices.humanCheck = config->addEmailVerify == 0 || (config->addEmailVerify == 2 && config->addVerifyOpen);
    }
    return choices;
}

NewAddress newAddress(const QString &input, const QStringList &domains, int chosen, int minPrefix, bool zh)
{
    NewAddress result;
    result.address = input.trimmed();
    if (!domains.isEmpty())
        result.address += domains.value(chosen >= 0 && chosen < domains.size() ? chosen : 0);
    if (!isEmailAddress(result.address)) {
        result.error = zh ? QStringLiteral("邮箱地址格式不正确") : QStringLiteral("That is not a valid email address");
        return result;
    }
    const qsizetype prefix = result.address.indexOf(QLatin1Char('@'));
    if (prefix < minPrefix)
        result.error = zh ? QStringLiteral("前缀至少 %1 个字符").arg(minPrefix)
                          : QStringLiteral("Prefix must be at least %1 characters").arg(minPrefix);
    return result;
}

NewName newName(const QString &text, const QString &current, bool zh)
{
    NewName result;
    result.name = text.trimmed();
    // The length counts UTF-16 units after trimming: 30 pass, 31 fail. `unchanged` is set only for
    // a name that passed both tests, so it never comes with an error.
    if (result.name.isEmpty())
        result.error = zh ? QStringLiteral("名字不能为空") : QStringLiteral("Name cannot be empty");
    else if (result.name.size() > 30)
        result.error = zh ? QStringLiteral("名字最多 30 个字符") : QStringLiteral("Name must be at most 30 characters");
    else
        result.unchanged = result.name == current;
    return result;
}

QString noRuntimeMessage(bool zh)
{
    return zh ? QStringLiteral("连不上这台实例，请重新登录后再试")
              : QStringLiteral("Could not reach this instance — sign in again and retry");
}

} // namespace MailboxRules

MailboxActionServices MailboxActionServices::of(ProviderScope &scope)
{
    MailboxActionServices s;
    s.accounts = scope.read(accountRepositoryProvider);
    s.capabilities = scope.read(capabilityRepositoryProvider);
    s.config = scope.read(configRepositoryProvider);
    // Held weakly, so a stored copy of the services does not keep the registry alive.
    std::weak_ptr<RuntimeRegistry> registry = scope.read(runtimeRegistryProvider);
    // The coroutine reads the captured pointer from the closure, also after its wait, so the
    // function object must live until the task ends. The actions ensure that with their own copy
    // of the services.
    s.ensureRuntime = [registry](Profile profile) -> QCoro::Task<bool> {
        auto live = registry.lock();
        if (!live)
            co_return false;
        auto warming = live->ensureReady(profile);
        co_await warming;
        live = registry.lock();
        co_return live && live->liveRuntime(profile.id) != nullptr;
    };
    return s;
}

namespace MailboxActions {
namespace {
// Takes references across a wait: the caller must keep both objects alive until this task is done,
// as the actions do with their by-value parameters. An unset ensureRuntime counts as not ready.
QCoro::Task<void> requireRuntime(const MailboxActionServices &services, const Profile &profile, bool zh)
{
    bool ready = false;
    if (services.ensureRuntime) {
        auto ensuring = services.ensureRuntime(profile);
        ready = co_await ensuring;
    }
    if (!ready)
        throw AppException(MailboxRules::noRuntimeMessage(zh));
}
} // namespace

QCoro::Task<std::optional<MailboxAccount>> add(MailboxActionServices services, Profile profile, QString address, bool zh)
{
    auto ensuring = requireRuntime(services, profile, zh);
    co_await ensuring;
    auto adding = services.accounts->add(profile, address);
    std::optional<MailboxAccount> added = co_await adding;
    co_return added;
}

QCoro::Task<void> rename(MailboxActionServices services, Profile profile, qint64 accountId, QString name, bool zh)
{
    auto ensuring = requireRuntime(services, profile, zh);
    co_await ensuring;
    auto naming = services.accounts->setName(profile, accountId, name);
    co_await naming;
    // Runs only when setName did not throw. If the refresh itself throws, the action fails
    // although the new name was already accepted.
    auto refreshing = services.accounts->refresh(profile);
    co_await refreshing;
}

QCoro::Task<void> pin(MailboxActionServices services, Profile profile, qint64 accountId, bool zh)
{
    auto ensuring = requireRuntime(services, profile, zh);
    co_await ensuring;
    auto pinning = services.accounts->setAsTop(profile, accountId);
    co_await pinning;
}

QCoro::Task<void> remove(MailboxActionServices services, Profile profile, qint64 accountId, bool zh)
{
    auto ensuring = requireRuntime(services, profile, zh);
    co_await ensuring;
    auto removing = services.accounts->remove(profile, accountId);
    co_await removing;
    auto refreshing = services.accounts->refresh(profile);
    co_await refreshing;
}
} // namespace MailboxActions
