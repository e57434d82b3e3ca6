/*
 * Turns one call from the core into calls on the registered extensions and merges what they
 * return. Synchronous queries take the first usable answer, stop at a deciding bool or join lists;
 * asynchronous hooks are awaited one at a time and their failures logged. Many loops note the list
 * size first and have checkUnchanged compare it, because a hook can call back into the registry.
 * Attached services travel the other way: the value is kept in a member, then handed to whoever
 * waits on its completer. An extension must be registered before a call to take part in it.
 */
#include "extension/app_extension_registry.h"

#include "platform/async/errors.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"

#include <QSet>

namespace {

// Call this from inside a catch block, since describeCurrentError reports on the exception being
// handled. `what` is UTF-8 text that sits between the id and the error, so it brings its own
// spacing and colon.
void logHookFailure(const std::shared_ptr<AppExtension> &extension, const char *what)
{
    DebugLog::write(QStringLiteral("扩展 ") + extension->id() + QString::fromUtf8(what) + describeCurrentError());
}

// Concatenates the lists in registration order, so an earlier extension's entries come first. T
// has to be named by the caller because it cannot be deduced from `get`.
template<typename T, typename Get>
QList<T> joinAll(const QList<std::shared_ptr<AppExtension>> &extensions, Get get)
{
    QList<T> out;
    for (const auto &extension : extensions)
        out.append(get(*extension));
    return out;
}

} // namespace

AppExtensionRegistry &AppExtensionRegistry::instance()
{
    static AppExtensionRegistry registry;
    return registry;
}

// Compares only the count, which is enough to notice registerAll, as that can only append. Growing
// the list may move its storage, so loops that hold iterators call this after the hook returns and
// before they advance.
void AppExtensionRegistry::checkUnchanged(qsizetype expected) const
{
    if (_extensions.size() != expected)
        throw StateError(QStringLiteral("the extension list changed during a fan-out"));
}

void AppExtensionRegistry::registerAll(const QList<std::shared_ptr<AppExtension>> &builtIns)
{
    for (const auto &candidate : builtIns) {
        if (!candidate)
            continue;
        // The list grows while this loop runs, so repeats within `builtIns` are caught too: ids a,
        // b, a register a and b. The same object or an equal id counts as known, and the earlier
        // registration stays.
        bool known = false;
        for (const auto &registered : std::as_const(_extensions))
            known = known || registered == candidate || registered->id() == candidate->id();
        if (!known)
            _extensions.append(candidate);
    }
}

void AppExtensionRegistry::bootstrapAll(std::function<void(std::exception_ptr)> onUncaught)
{
    // Iterating over a copy keeps the loop valid if a start-up hook registers further extensions.
    // Those newcomers are not started by this call.
    const auto extensions = _extensions;
    for (const auto &extension : extensions)
        startDetached(extension->onBootstrap(), onUncaught);
}

void AppExtensionRegistry::attachMailStore(std::shared_ptr<MailStore> store)
{
    // A null store is ignored and leaves waiters pending, so a later real store can still be
    // attached. The check also keeps the completer from being completed twice.
    if (_mailStore || !store)
        return;
    // Set the member before completing, so that a waiter resumed by the completion already finds
    // the store through mailStore().
    _mailStore = store;
    _mailStoreReady.complete(std::move(store));
}

void AppExtensionRegistry::attachDraftStore(std::shared_ptr<DraftStore> store)
{
    if (_draftStore || !store)
        return;
    // Same order as for the mail store: draftStore() must answer before the waiters run.
    _draftStore = store;
    _draftStoreReady.complete(std::move(store));
}

void AppExtensionRegistry::registerRoamConfigHost(std::shared_ptr<RoamConfigHost> host)
{
    if (_roamConfigHost || !host)
        return;
    _roamConfigHost = host;
    _roamConfigHostReady.complete(std::move(host));
}

void AppExtensionRegistry::attachPushSyncTrigger(PushSyncTrigger trigger)
{
    // An empty std::function tests false, so an empty trigger is ignored and does not take the
    // single slot.
    if (_pushSyncTrigger || !trigger)
        return;
    _pushSyncTrigger = std::move(trigger);
}

void AppExtensionRegistry::attachNavigator(Navigator navigator)
{
    if (_navigator || !navigator)
        return;
    _navigator = std::move(navigator);
}

bool AppExtensionRegistry::pushLocation(QWidget *from, const QString &location) const
{
    if (!_navigator)
        return false;
    // The task's own result is dropped here. True therefore means that a navigator was called, not
    // that the page was shown; use pushAndWait to learn the outcome.
    startDetached(_navigator(from, location));
    return true;
}

QCoro::Task<bool> AppExtensionRegistry::pushAndWait(QWidget *from, QString location) const
{
    if (!_navigator)
        co_return false;
    auto pushing = _navigator(from, std::move(location));
    co_return co_await std::move(pushing);
}

QCoro::Task<void> AppExtensionRegistry::requestPushSync()
{
    if (!_pushSyncTrigger)
        co_return;
    // The copy lives in the coroutine frame, so the callable and its captures last through the
    // suspension without going back to the member.
    auto trigger = _pushSyncTrigger;
    try {
        co_await trigger();
    } catch (...) {
        DebugLog::write(QStringLiteral("requestPushSync 失败：") + describeCurrentError());
    }
}

std::optional<QString> AppExtensionRegistry::appDisplayName() const
{
    const auto size = _extensions.size();
    for (const auto &extension : _extensions) {
        const auto name = extension->appDisplayName();
        checkUnchanged(size);
        // A blank name counts as no answer and the next extension is asked: "  " followed by "
        // Mail " gives "Mail".
        if (name && !name->trimmed().isEmpty())
            return name->trimmed();
    }
    return std::nullopt;
}

QCoro::Task<void> AppExtensionRegistry::prepareNotificationPolicies()
{
    const auto size = _extensions.size();
    // The loop goes by index because iterators must not be held across a co_await, during which
    // other code can run. The size check stands outside the try, so a changed list ends the whole
    // task with StateError instead of being logged as a hook failure.
    for (qsizetype i = 0; i < size; ++i) {
        checkUnchanged(size);
        // This shared_ptr copy keeps the extension alive while its hook is suspended.
        const auto extension = _extensions.at(i);
        try {
            co_await extension->prepareNotificationPolicy();
        } catch (...) {
            logHookFailure(extension, " 的通知规则读取失败：");
        }
    }
}

// One refusal is enough to block the notification, and later extensions are then not asked. With
// no extensions it is allowed. Run prepareNotificationPolicies first, as it loads what the
// extensions decide by.
bool AppExtensionRegistry::allowsNotification(const NotificationCandidate &candidate) const
{
    const auto size = _extensions.size();
    for (const auto &extension : _extensions) {
        const bool allowed = extension->allowsNotification(candidate);
        checkUnchanged(size);
        if (!allowed)
            return false;
    }
    return true;
}

void AppExtensionRegistry::notifyResumed()
{
    notifyEach(&AppExtension::onResumed, " 的 onResumed 失败：");
}

void AppExtensionRegistry::notifyPaused()
{
    notifyEach(&AppExtension::onPaused, " 的 onPaused 失败：");
}

// Shared loop for the plain void hooks. The member pointer still dispatches virtually, so each
// extension's override runs. A hook that throws is logged with `failure` and the loop continues.
void AppExtensionRegistry::notifyEach(void (AppExtension::*hook)(), const char *failure)
{
    const auto size = _extensions.size();
    for (qsizetype i = 0; i < size; ++i) {
        checkUnchanged(size);
        const auto extension = _extensions.at(i);
        try {
            ((*extension).*hook)();
        } catch (...) {
            logHookFailure(extension, failure);
        }
    }
}

QCoro::Task<void> AppExtensionRegistry::notifyDraftChanged()
{
    const auto size = _extensions.size();
    for (qsizetype i = 0; i < size; ++i) {
        checkUnchanged(size);
        const auto extension = _extensions.at(i);
        try {
            co_await extension->onDraftChanged();
        } catch (...) {
            logHookFailure(extension, " 的 onDraftChanged 失败：");
        }
    }
}

// The hooks run one after another, so a slow early one uses up the caller's bounded wait for those
// registered after it.
QCoro::Task<void> AppExtensionRegistry::notifyQuitting()
{
    const auto size = _extensions.size();
    for (qsizetype i = 0; i < size; ++i) {
        checkUnchanged(size);
        const auto extension = _extensions.at(i);
        try {
            co_await extension->onQuitting();
        } catch (...) {
            logHookFailure(extension, " 的 onQuitting 失败：");
        }
    }
}

QCoro::Task<void> AppExtensionRegistry::notifyConfigChanged()
{
    const auto size = _extensions.size();
    for (qsizetype i = 0; i < size; ++i) {
        checkUnchanged(size);
        const auto extension = _extensions.at(i);
        try {
            co_await extension->onConfigChanged();
        } catch (...) {
            logHookFailure(extension, " 的 onConfigChanged 失败：");
        }
    }
}

QCoro::Task<void> AppExtensionRegistry::notifyComposeClosed(std::optional<QString> draftUid, std::optional<QString> profileId)
{
    const auto size = _extensions.size();
    for (qsizetype i = 0; i < size; ++i) {
        checkUnchanged(size);
        const auto extension = _extensions.at(i);
        try {
            // Both values are passed as they are, not moved, because the next extension needs them
            // too.
            co_await extension->onComposeClosed(draftUid, profileId);
        } catch (...) {
            logHookFailure(extension, " 的 onComposeClosed 失败：");
        }
    }
}

QCoro::Task<std::optional<QString>> AppExtensionRegistry::draftWarningFor(qint64 localDraftId, QString profileId)
{
    const auto size = _extensions.size();
    for (qsizetype i = 0; i < size; ++i) {
        checkUnchanged(size);
        const auto extension = _extensions.at(i);
        std::optional<QString> warning;
        try {
            warning = co_await extension->draftWarningFor(localDraftId, profileId);
        } catch (...) {
            logHookFailure(extension, " 的写信页警示读取失败：");
            // A failed lookup counts as no warning, so a later extension can still supply one.
            continue;
        }
        // The first warning that is not blank wins, and the remaining extensions are not asked.
        if (warning && !warning->trimmed().isEmpty())
            co_return warning->trimmed();
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<ManagedPushConfig>> AppExtensionRegistry::managedPushConfig()
{
    const auto size = _extensions.size();
    for (qsizetype i = 0; i < size; ++i) {
        checkUnchanged(size);
        const auto extension = _extensions.at(i);
        std::optional<ManagedPushConfig> config;
        try {
            config = co_await extension->managedPushConfig();
        } catch (...) {
            logHookFailure(extension, " 的托管推送配置读取失败：");
            continue;
        }
        // Any config that is present ends the search; its contents are not examined here.
        if (config)
            co_return config;
    }
    co_return std::nullopt;
}

// Only the extension registered first is consulted, and it decides whether `fallback` is used.
// With two extensions, the second one's pushSettings is never called, so registration order
// matters here.
ViewBuilder AppExtensionRegistry::pushSettings(PushFacade *facade, ViewBuilder fallback) const
{
    if (_extensions.isEmpty())
        return fallback;
    return _extensions.first()->pushSettings(facade, std::move(fallback));
}

std::shared_ptr<AiTransport> AppExtensionRegistry::aiTransport() const
{
    const auto size = _extensions.size();
    for (const auto &extension : _extensions) {
        auto transport = extension->aiTransport();
        checkUnchanged(size);
        if (transport)
            return transport;
    }
    return nullptr;
}

ViewBuilder AppExtensionRegistry::aiChannelCard() const
{
    const auto size = _extensions.size();
    for (const auto &extension : _extensions) {
        auto card = extension->aiChannelCard();
        checkUnchanged(size);
        // An empty builder tests false and means that this extension has no card.
        if (card)
            return card;
    }
    return {};
}

bool AppExtensionRegistry::aiEntryAlwaysVisible() const
{
    for (const auto &extension : _extensions)
        if (extension->aiEntryAlwaysVisible())
            return true;
    return false;
}

bool AppExtensionRegistry::syncsDrafts() const
{
    for (const auto &extension : _extensions)
        if (extension->syncsDrafts())
            return true;
    return false;
}

bool AppExtensionRegistry::autoLoadExternalResources() const
{
    for (const auto &extension : _extensions)
        if (extension->autoLoadExternalResources())
            return true;
    return false;
}

std::optional<QString> AppExtensionRegistry::rewriteExternalResourceUrl(const QString &address) const
{
    const auto size = _extensions.size();
    for (const auto &extension : _extensions) {
        // Each extension is given the original address, so rewrites do not chain. Any engaged
        // result ends the search, even an empty string, unlike appDisplayName, which skips blank
        // text.
        auto rewritten = extension->rewriteExternalResourceUrl(address);
        checkUnchanged(size);
        if (rewritten)
            return rewritten;
    }
    return std::nullopt;
}

QList<ExtensionRoute> AppExtensionRegistry::routes() const
{
    return joinAll<ExtensionRoute>(_extensions, [](const AppExtension &e) { return e.routes(); });
}

QList<ExtensionRoute> AppExtensionRegistry::mailBranchRoutes() const
{
    return joinAll<ExtensionRoute>(_extensions, [](const AppExtension &e) { return e.mailBranchRoutes(); });
}

QList<ViewBuilder> AppExtensionRegistry::shellActions() const
{
    return joinAll<ViewBuilder>(_extensions, [](const AppExtension &e) { return e.shellActions(); });
}

QList<ViewBuilder> AppExtensionRegistry::welcomeActions() const
{
    return joinAll<ViewBuilder>(_extensions, [](const AppExtension &e) { return e.welcomeActions(); });
}

QList<ViewBuilder> AppExtensionRegistry::aboutExtras() const
{
    return joinAll<ViewBuilder>(_extensions, [](const AppExtension &e) { return e.aboutExtras(); });
}

QList<ViewBuilder> AppExtensionRegistry::aiNoticeExtras() const
{
    return joinAll<ViewBuilder>(_extensions, [](const AppExtension &e) { return e.aiNoticeExtras(); });
}

QList<SettingsSection> AppExtensionRegistry::settingsSections() const
{
    return joinAll<SettingsSection>(_extensions, [](const AppExtension &e) { return e.settingsSections(); });
}

QList<ViewBuilder> AppExtensionRegistry::composeExtras() const
{
    return joinAll<ViewBuilder>(_extensions, [](const AppExtension &e) { return e.composeExtras(); });
}

QList<ViewBuilder> AppExtensionRegistry::notificationExtras() const
{
    return joinAll<ViewBuilder>(_extensions, [](const AppExtension &e) { return e.notificationExtras(); });
}

QList<ViewBuilder> AppExtensionRegistry::securityExtras() const
{
    return joinAll<ViewBuilder>(_extensions, [](const AppExtension &e) { return e.securityExtras(); });
}

QList<ViewBuilder> AppExtensionRegistry::aiUsageExtras() const
{
    return joinAll<ViewBuilder>(_extensions, [](const AppExtension &e) { return e.aiUsageExtras(); });
}

QList<std::shared_ptr<ThemePack>> AppExtensionRegistry::themePacks() const
{
    QList<std::shared_ptr<ThemePack>> out;
    QSet<QString> seen;
    for (const auto &extension : _extensions) {
        for (const auto &pack : extension->themePacks()) {
            // Null packs are dropped, and an id seen before loses to the earlier pack. If one
            // extension gives dark and blue and the next gives blue and red, the result is dark,
            // blue, red, with blue from the first.
            if (!pack || seen.contains(pack->id()))
                continue;
            seen.insert(pack->id());
            out.append(pack);
        }
    }
    return out;
}
