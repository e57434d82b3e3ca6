/*
 * Connects the update check to the message bar. Construction defers start() to the event loop;
 * start() listens to the check's state and launches one automatic check, and an available state
 * defers announce(). That method reads the state afresh, shows the message and then records the
 * release as announced. Both coroutines run detached, so neither holds up the widget.
 */
#include "features/update/ui/update_host.h"

#include "core/storage/desktop_shell.h"
#include "extension/ui/kit/message_bar.h"
#include "features/update/update_controller.h"
#include "l10n/app_localizations.h"
#include "l10n/ui/localizations_of.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"
#include "platform/state/provider_scope.h"
#include "platform/ui/provider_watcher.h"

#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace {
// The controller comes in by value, so the coroutine's frame keeps it alive until the check has
// finished, even when the host is destroyed first.
QCoro::Task<void> runAutoCheck(std::shared_ptr<UpdateController> controller)
{
    auto checking = controller->autoCheckIfDue();
    co_await checking;
}

QCoro::Task<void> runMarkNotified(std::shared_ptr<UpdateController> controller)
{
    auto marking = controller->markNotified();
    co_await marking;
}
} // namespace

UpdateHost::UpdateHost(QWidget *child, QWidget *parent) : UpdateHost(child, Options{}, parent) {}

UpdateHost::UpdateHost(QWidget *child, Options options, QWidget *parent)
    : PassThroughHost(child, parent), _options(std::move(options))
{
    // Filling in a null desktop here lets the download action call it later without a check.
    if (!_options.desktop)
        _options.desktop = std::make_shared<SystemDesktopShell>();
    QTimer::singleShot(0, this, &UpdateHost::start); // after the frame that shows this host
}

void UpdateHost::setNavigator(std::function<void(const QString &)> go)
{
    _options.go = std::move(go);
}

void UpdateHost::start()
{
    ProviderScope *scope = ProviderScope::of(this);
    if (!scope)
        return;
    // Listening comes before the check starts, so even the state changes made before the check
    // first suspends find the listener in place.
    _watcher = new ProviderWatcher(this, scope);
    _watcher->listen(updateCheckProvider, [this](const UpdateCheckState &state) {
        if (state.status == UpdateCheckStatus::available)
            scheduleAnnouncement();
    });
    // A throw while reading the notifier or launching the check is logged here and does not escape
    // from the timer callback into Qt's event loop.
    try {
        startDetached(runAutoCheck(scope->read(updateCheckProvider.notifier)));
    } catch (...) {
        DebugLog::write(QStringLiteral("自动检查更新没有启动：") + describeCurrentError());
    }
}

void UpdateHost::scheduleAnnouncement()
{
    // Several available states before the timer fires lead to a single announce().
    if (_announcementScheduled)
        return;
    _announcementScheduled = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before announce(), so a state change during the announcement can schedule
        // another one.
        _announcementScheduled = false;
        announce();
    });
}

void UpdateHost::announce()
{
    ProviderScope *scope = ProviderScope::of(this);
    if (!scope)
        return;
    const auto controller = scope->read(updateCheckProvider.notifier);
    const UpdateCheckState state = scope->read(updateCheckProvider);
    MessageArea *area = MessageArea::of(this);
    // Leaving here skips markNotified(), so a later available state can still announce the
    // release.
    if (state.status != UpdateCheckStatus::available || !state.release || !controller->shouldNotify() || !area)
        return;
    const bool zh = localizationsOf(this).isChinese();
    const QString display = state.release->display();
    MessageBarRequest request;
    request.text = zh ? QStringLiteral("发现新版本 ") + display : QStringLiteral("Version ") + display + QStringLiteral(" is available");
    request.durationMs = 12000;
    request.persist = true;
    QPointer<UpdateHost> self(this);
    if (const auto address = selectDownloadUrl(*state.release)) {
        // Desktop and address are captured by value: this action works without the host.
        request.action = MessageBarAction{zh ? QStringLiteral("下载") : QStringLiteral("Download"),
                                          [desktop = _options.desktop, url = *address] {
                                              try {
                                                  if (!desktop->openUrl(QUrl(url)))
                                                      DebugLog::write(QStringLiteral("打开更新下载地址失败 ") + url +
                                                                      QStringLiteral("：系统没有打开"));
                                              } catch (...) {
                                                  DebugLog::write(QStringLiteral("打开更新下载地址失败 ") + url +
                                                                  QStringLiteral("：") + describeCurrentError());
                                              }
                                          }};
    } else {
        // The navigator is looked up at click time, so one set later through setNavigator() is
        // used; self turns null if the host is gone.
        request.action = MessageBarAction{zh ? QStringLiteral("查看") : QStringLiteral("View"), [self] {
                                              if (self && self->_options.go)
                                                  self->_options.go(QStringLiteral("/settings"));
                                          }};
    }
    area->show(request);
    // Comes after show(), so a release whose message threw is not recorded as announced.
    startDetached(runMarkNotified(controller));
}
