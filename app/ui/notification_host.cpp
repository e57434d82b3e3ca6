#include "ui/notification_host.h"

#include "bootstrap/bootstrap_data.h"
#include "core/notify/new_mail_bus.h"
#include "core/notify/notification_service.h"
#include "core/push/push_service.h"
#include "extension/app_extension_registry.h"
#include "instance/background_sync_task.h"
#include "instance/sync_scheduler.h"
#include "core/model/profile.h"
#include "features/shell/app_router.h"
#include "features/shell/routes.h"
#include "l10n/app_localizations.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"
#include "platform/state/provider_scope.h"
#include "platform/ui/provider_watcher.h"
#include "providers/bootstrap_providers.h"
#include "providers/core_providers.h"
#include "providers/notification_providers.h"
#include "providers/profile_providers.h"
#include "providers/settings_providers.h"
#include "providers/sync_providers.h"
#include "providers/sync_scheduler_provider.h"

#include <QPointer>
#include <QTimer>

namespace {
QCoro::Task<void> initService(std::shared_ptr<NotificationService> service)
{
    auto starting = service->init();
    co_await starting;
}

QCoro::Task<void> showBatch(std::shared_ptr<NotificationService> service, bool enabled, QString profileId,
                            std::optional<QString> label, QList<MailRow> rows)
{
    auto showing = service->showFor(enabled, std::move(profileId), std::move(label), std::move(rows));
    co_await showing;
}

QCoro::Task<void> refresh(std::shared_ptr<SyncScheduler> scheduler, std::optional<QString> profileId)
{
    auto refreshing = scheduler->refreshNow(std::move(profileId));
    co_await refreshing;
}

QCoro::Task<void> syncPush(std::weak_ptr<PushService> weak, QString reason)
{
    auto push = weak.lock();
    if (!push)
        co_return;
    auto syncing = push->syncAll(std::move(reason));
    co_await syncing;
}

// Push wiring at start: only when the relay settings are complete and push is switched on.
QCoro::Task<void> wirePush(std::shared_ptr<PushService> push, std::function<void(PushMailEvent)> onOpen)
{
    auto refreshing = push->refreshManagedConfig();
    co_await refreshing;
    if (!push->isConfigured() || !push->enabled())
        co_return;
    auto ensuring = push->ensureDeviceId();
    co_await ensuring;
    auto starting = push->initialize();
    if (!co_await starting)
        co_return;
    auto attaching = push->attachListeners(std::move(onOpen));
    co_await attaching;
    startDetached(push->syncAll(QStringLiteral("启动")));
}

QCoro::Task<void> cancelNotification(std::shared_ptr<NotificationService> service, MailRef ref)
{
    auto cancelling = service->cancelFor(std::move(ref));
    co_await cancelling;
}
} // namespace

NotificationHost::NotificationHost(QWidget *child, QWidget *parent) : PassThroughHost(child, parent)
{
    QTimer::singleShot(0, this, &NotificationHost::start); // once the host sits in the window
}

NotificationHost::~NotificationHost() = default;

void NotificationHost::setShowWindow(std::function<void()> showWindow)
{
    _showWindow = std::move(showWindow);
}

void NotificationHost::start()
{
    ProviderScope *scope = ProviderScope::of(this);
    if (!scope)
        return;
    try {
        _service = scope->read(notificationServiceProvider);
        QPointer<NotificationHost> guard(this);
        _service->attachOpenHandler([guard](const MailRef &ref) {
            if (guard)
                guard->openFromNotification(ref);
        });
        const auto data = scope->read(bootstrapProvider);
        if (data && !data->failure) {
            // After the first frame; a failed start-up never initialises the desktop client.
            QTimer::singleShot(0, this, [service = _service] { startDetached(initService(service)); });
        }
        _watcher = new ProviderWatcher(this, scope);
        const auto applyTexts = [service = _service](const std::optional<QString> &code) {
            service->setTexts(&lookupAppLocalizations(AppLanguage::resolveForSystem(code)));
        };
        applyTexts(scope->read(localeProvider));
        _watcher->listen(localeProvider, applyTexts);
        _newMail = scope->read(newMailProvider).listen([guard](const NewMailRecord &record) {
            if (guard)
                guard->notifyBatch(record.profileId, record.mails);
        });
        startPush(*scope);
        // Neither Linux nor Windows schedules the background task; the calls keep their place.
        startDetached(scope->read(notifyEnabledProvider) ? BackgroundSyncTask::registerTask()
                                                          : BackgroundSyncTask::cancel());
    } catch (...) {
        DebugLog::write(QStringLiteral("通知：启动失败：") + describeCurrentError());
    }
}

void NotificationHost::startPush(ProviderScope &scope)
{
    const std::shared_ptr<PushService> push = scope.read(pushServiceProvider);
    const std::weak_ptr<PushService> weak = push;
    AppExtensionRegistry::instance().attachPushSyncTrigger(
        [weak]() { return syncPush(weak, QStringLiteral("扩展请求登记")); });
    QPointer<NotificationHost> guard(this);
    const auto onPush = [guard](const PushMailEvent &event) {
        if (guard)
            guard->onPush(event);
    };
    _pushForeground = push->foreground().listen(onPush);
    _pushBackground = push->background().listen(onPush);
    startDetached(wirePush(push, [guard](PushMailEvent event) {
        if (guard)
            guard->openFromPush(event);
    }));
}

void NotificationHost::onPush(const PushMailEvent &event)
{
    ProviderScope *scope = ProviderScope::of(this);
    if (!scope)
        return;
    try {
        const auto profile = event.profileId.isEmpty() ? std::nullopt : std::optional<QString>(event.profileId);
        startDetached(refresh(scope->read(syncSchedulerProvider), profile));
    } catch (...) {
        DebugLog::write(QStringLiteral("推送：刷新失败：") + describeCurrentError());
    }
}

void NotificationHost::openFromPush(const PushMailEvent &event)
{
    if (const auto ref = event.ref()) {
        openFromNotification(*ref);
        return;
    }
    ProviderScope *scope = ProviderScope::of(this);
    if (!scope)
        return;
    if (_showWindow)
        _showWindow();
    try {
        startDetached(refresh(scope->read(syncSchedulerProvider), std::nullopt));
    } catch (...) {
        DebugLog::write(QStringLiteral("推送：刷新失败：") + describeCurrentError());
    }
}

void NotificationHost::notifyBatch(const QString &profileId, const QList<MailRow> &rows)
{
    ProviderScope *scope = ProviderScope::of(this);
    if (!scope || !_service)
        return;
    bool enabled = false;
    std::optional<QString> label;
    try {
        // Both switches are read at the moment of the batch; the gate runs whatever they say.
        enabled = scope->read(notifyEnabledProvider) && scope->read(notifyBannerProvider);
        if (const std::optional<Profile> profile = scope->read(profileByIdProvider(profileId)))
            label = profile->displayName();
    } catch (...) {
        DebugLog::write(QStringLiteral("通知：读取设置失败：") + describeCurrentError());
    }
    startDetached(showBatch(_service, enabled, profileId, label, rows));
}

void NotificationHost::openFromNotification(const MailRef &ref)
{
    ProviderScope *scope = ProviderScope::of(this);
    if (!scope)
        return;
    if (_showWindow)
        _showWindow();
    if (_service)
        startDetached(cancelNotification(_service, ref));
    try {
        scope->read(routerProvider)->go(detailRouteOf(ref.emailId, MailFolder::receive, QStringLiteral("all"), ref.profileId));
    } catch (...) {
        DebugLog::write(QStringLiteral("通知：打开邮件失败：") + describeCurrentError());
    }
}

IconBadgeHost::IconBadgeHost(QWidget *child, QWidget *parent) : PassThroughHost(child, parent)
{
    QTimer::singleShot(0, this, &IconBadgeHost::start); // after the first frame
}

void IconBadgeHost::setSender(Sender sender)
{
    _sender = std::move(sender);
}

void IconBadgeHost::start()
{
    ProviderScope *scope = ProviderScope::of(this);
    if (!scope)
        return;
    _watcher = new ProviderWatcher(this, scope);
    try {
        push(scope->read(totalUnreadProvider));
    } catch (...) {
        push(0);
    }
    _watcher->listen(totalUnreadProvider, [this](const int &total) { push(total); });
}

void IconBadgeHost::push(qint64 count)
{
    count = std::max<qint64>(count, 0);
    if (_last && *_last == count)
        return;
    _last = count;
    if (_sender)
        _sender(count);
}
