/*
 * Builds the settings blocks for fetching mail and for notifications. Both sections take the
 * values they display from the watcher passed to buildBlocks, and their controls write changes
 * back through the provider notifiers. Those writes run as detached tasks, with failures sent to
 * the debug log. The notification switch reaches further than its own setting: setNotifications
 * also drives the sync controller, asks for permission and registers or cancels the background
 * task.
 */
#include "features/settings/ui/sections/polling_section.h"

#include "core/defaults/app_defaults.h"
#include "core/notify/notification_service.h"
#include "extension/app_extension_registry.h"
#include "extension/ui/kit/drop_down.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/switch_row.h"
#include "extension/ui/settings_group.h"
#include "extension/ui/settings_tile.h"
#include "features/settings/settings_values.h"
#include "instance/background_sync_task.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"
#include "platform/ui/provider_watcher.h"
#include "providers/notification_providers.h"
#include "providers/settings_providers.h"
#include "providers/sync_controller.h"

#include <QPointer>

namespace {
// Handles failures of the detached tasks in this file. No caller awaits them, so an exception is
// reported here, in the log, and not on the page.
void pollingLogFailure(std::exception_ptr failure)
{
    DebugLog::write(QStringLiteral("设置写入失败：") + describeError(failure));
}
} // namespace

PollingSection::PollingSection(QWidget *parent) : WatchedSection(QStringLiteral("pollingSection"), parent) {}

QList<QWidget *> PollingSection::buildBlocks(ProviderWatcher &watcher, bool zh)
{
    const auto interval = watcher.watch(pollIntervalProvider);
    const bool prefetch = watcher.watch(prefetchFullProvider);
    auto *choices = new DropDown();
    choices->setObjectName(QStringLiteral("polling-interval"));
    // Each entry carries its length in seconds as a qint64, the type also used for the selection
    // and read back in the handler: a 300-second choice is stored as 300 and comes back as
    // std::chrono::seconds(300).
    for (const std::chrono::seconds choice : AppDefaults::pollChoices())
        choices->addEntry(SettingsValues::minutesLabel(int(choice.count()), zh), qint64(choice.count()));
    // An interval that is not among the offered choices still selects an entry, the nearest one.
    // This happens before the signal is connected, so the initial selection cannot start a write.
    choices->setCurrentValue(qint64(AppDefaults::nearestPollChoice(interval).count()));
    // The callbacks below hold a guarded pointer because a control can fire after the watcher is
    // gone; the change is then dropped.
    QPointer<ProviderWatcher> w(&watcher);
    connect(choices, &DropDown::picked, choices, [w](const QVariant &value) {
        if (w)
            startDetached(w->scope().read(pollIntervalProvider.notifier)->set(std::chrono::seconds(value.toLongLong())),
                          pollingLogFailure);
    });
    auto *intervalTile = new SettingsTile(
        zh ? QStringLiteral("检查邮件间隔") : QStringLiteral("Check for mail every"), QStringLiteral("schedule"),
        zh ? QStringLiteral("多久收一次新邮件（1 分钟 – 1 小时）。越短越及时，也越费电。")
           : QStringLiteral("How often new mail is fetched (1 minute – 1 hour). Shorter is more timely and uses more battery."),
        choices);
    auto *prefetchRow = new SwitchRow(
        zh ? QStringLiteral("后台预取完整正文") : QStringLiteral("Prefetch full bodies"), QStringLiteral("download"),
        zh ? QStringLiteral("列表翻页时顺带预取完整正文，打开邮件更快；关闭可省流量")
           : QStringLiteral("Prefetches full message bodies while paging so messages open instantly; turn off to save data"),
        prefetch, [w](bool on) {
            if (w)
                startDetached(w->scope().read(prefetchFullProvider.notifier)->set(on), pollingLogFailure);
        });
    prefetchRow->setObjectName(QStringLiteral("polling-prefetch"));
    return {new SettingsGroup(SettingsGroupHeader{zh ? QStringLiteral("收信") : QStringLiteral("Fetching"),
                                                  QStringLiteral("sync"), {}, nullptr},
                              {intervalTile, prefetchRow})};
}

NotificationsSection::NotificationsSection(std::function<void()> openPush, QWidget *parent)
    : WatchedSection(QStringLiteral("notificationsSection"), parent), _openPush(std::move(openPush))
{
}

void NotificationsSection::setNotifications(bool on)
{
    // The providers are reached through the watcher's scope, so without a watcher nothing is
    // stored and fetching is left as it was.
    if (!watcher())
        return;
    ProviderScope &scope = watcher()->scope();
    // The write is started but not awaited: the steps below go ahead even if storing the value
    // fails later.
    startDetached(scope.read(notifyEnabledProvider.notifier)->set(on), pollingLogFailure);
    auto sync = scope.read(syncControllerProvider.notifier);
    if (on) {
        sync->resume();
        auto service = scope.read(notificationServiceProvider);
        // A coroutine lambda must not rely on captures here, since the closure is gone once this
        // method returns while the request may still be waiting. The service is therefore a
        // parameter, and the shared pointer in the coroutine frame keeps it alive until the
        // request ends. The answer is not used, so a refusal leaves the setting on.
        auto asking = [](std::shared_ptr<NotificationService> service) -> QCoro::Task<void> {
            auto permission = service->ensurePermission();
            co_await permission;
        };
        if (service)
            startDetached(asking(service), pollingLogFailure);
        // Registered whether or not there is a notification service, and without waiting for the
        // permission answer.
        startDetached(BackgroundSyncTask::registerTask(), pollingLogFailure);
    } else {
        // The outbox keeps being flushed while fetching is paused.
        sync->pause();
        startDetached(BackgroundSyncTask::cancel(), pollingLogFailure);
    }
}

QList<QWidget *> NotificationsSection::buildBlocks(ProviderWatcher &watcher, bool zh)
{
    const bool enabled = watcher.watch(notifyEnabledProvider);
    const bool banner = watcher.watch(notifyBannerProvider);
    const auto service = watcher.scope().read(notificationServiceProvider);
    // The main switch calls back into the section, not just a notifier, so it needs a guard on the
    // section itself.
    QPointer<NotificationsSection> self(this);
    QPointer<ProviderWatcher> w(&watcher);
    auto *enabledRow = new SwitchRow(
        zh ? QStringLiteral("通知") : QStringLiteral("Notifications"), QStringLiteral("notifications"),
        zh ? QStringLiteral("关闭后不再定时收信，也不再提醒新邮件；已收到的邮件仍可正常阅读。")
           : QStringLiteral("Turning this off stops scheduled fetching and new-mail alerts; mail you already received stays readable."),
        enabled, [self](bool on) {
            if (self)
                self->setNotifications(on);
        });
    enabledRow->setObjectName(QStringLiteral("notify-enabled"));
    QList<QWidget *> alerts{enabledRow};
    // The banner row appears only while notifications are on, and a missing service does not hide
    // it. With enabled true and a null service both rows are shown; with a service whose
    // isAvailable() is false only the main switch remains. The null test has to come first.
    if (enabled && (!service || service->isAvailable())) {
        auto *bannerRow = new SwitchRow(
            zh ? QStringLiteral("应用内横幅提醒") : QStringLiteral("In-app banner"), QStringLiteral("chat_bubble_outline"),
            zh ? QStringLiteral("关闭后照样收信（列表会更新），只是不再弹通知。")
               : QStringLiteral("Turning this off still fetches mail (the list keeps updating) — it just stops the pop-ups."),
            banner, [w](bool on) {
                if (w)
                    startDetached(w->scope().read(notifyBannerProvider.notifier)->set(on), pollingLogFailure);
            });
        bannerRow->setObjectName(QStringLiteral("notify-banner"));
        alerts.append(bannerRow);
    }
    auto *pushTile = new SettingsTile(
        zh ? QStringLiteral("系统推送") : QStringLiteral("System notifications"), QStringLiteral("settings_remote"),
        zh ? QStringLiteral("App 退到后台或被系统冻结时，靠推送中转把新邮件提醒送到手机。不配也能用 —— 只是后台不再提醒。")
           : QStringLiteral("When the app is backgrounded or frozen by the system, a relay delivers new-mail alerts. You can skip "
                            "this — you just won't be alerted in the background."),
        new IconView(QStringLiteral("chevron_right"), 20, ColorRole::onSurfaceVariant), [open = _openPush] {
            // The tile keeps its own copy of the callback. Calling an empty std::function throws,
            // so without a callback a tap does nothing.
            if (open)
                open();
        });
    pushTile->setObjectName(QStringLiteral("notify-push"));
    QList<QWidget *> blocks{
        new SettingsGroup(SettingsGroupHeader{zh ? QStringLiteral("应用内提醒") : QStringLiteral("In-app alerts"),
                                              QStringLiteral("notifications_none"), {}, nullptr},
                          alerts),
        new SettingsGroup(SettingsGroupHeader{zh ? QStringLiteral("后台推送") : QStringLiteral("Background push"),
                                              QStringLiteral("notifications_active"), {}, nullptr},
                          {pushTile})};
    // Extension blocks follow the built-in ones in registry order. An empty builder is skipped,
    // and so is one that returns null.
    for (const ViewBuilder &extra : AppExtensionRegistry::instance().notificationExtras())
        if (QWidget *view = extra ? extra(this) : nullptr)
            blocks.append(view);
    return blocks;
}
