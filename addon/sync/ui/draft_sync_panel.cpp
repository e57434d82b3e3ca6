/*
 * Builds the draft sync settings panel: a privacy note and a switch, then, while the switch is on,
 * quota, status and a sync button. Clicks, status signals and the late load of the saved switch
 * only change state and then call refresh(), which redraws from the panel's flags and the
 * service's current status. Switch changes and manual syncs run as detached coroutines that hold
 * the panel weakly, so closing the page does not cancel them. They share one busy flag, so the
 * panel starts no second action before the first has ended.
 */
#include "sync/ui/draft_sync_panel.h"

#include "copy_for.h"
#include "sync/draft_sync_service.h"
#include "sync/draft_sync_settings.h"

#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/circular_progress.h"
#include "extension/ui/kit/switch_row.h"
#include "extension/ui/settings_group.h"
#include "extension/ui/settings_note.h"
#include "extension/ui/settings_tile.h"
#include "platform/async/task.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavrin {

DraftSyncCopy DraftSyncCopy::english()
{
    // The struct is filled by position, so these strings must follow the order of its fields. Two
    // swapped strings still compile and show up under the wrong label.
    return DraftSyncCopy{
        QStringLiteral("Draft Sync"),
        QStringLiteral("Enable draft sync"),
        QStringLiteral("Sync drafts between this device and Tavrin cloud"),
        QStringLiteral("When enabled, draft bodies and attachments are stored in plain text on Tavrin’s hosted service. The "
                       "service can read them for sync and quota management. When disabled, drafts stay on this device."),
        QStringLiteral("Usage & quota"),
        QStringLiteral("Used"),
        QStringLiteral("Max attachment size"),
        QStringLiteral("Unknown"),
        QStringLiteral("Sync status"),
        QStringLiteral("Idle"),
        QStringLiteral("Syncing"),
        QStringLiteral("Signed out"),
        QStringLiteral("Error"),
        QStringLiteral("Waiting for the local draft database…"),
        QStringLiteral("Last sync"),
        QStringLiteral("No successful sync yet"),
        QStringLiteral("Last error"),
        QStringLiteral("Sync now"),
    };
}

DraftSyncCopy DraftSyncCopy::chinese()
{
    // Same positional order as english(): a new field needs its string at the same place in both
    // lists, or the texts after it shift by one.
    return DraftSyncCopy{
        QStringLiteral("云草稿"),
        QStringLiteral("启用云草稿同步"),
        QStringLiteral("在本机与 Tavrin 托管服务之间同步草稿"),
        QStringLiteral("开启后，草稿正文与附件会以明文存储于 Tavrin 托管服务，服务端可读取这些内容用于同步与配额管理。"
                       "未开启时草稿只留在本机。"),
        QStringLiteral("用量与配额"),
        QStringLiteral("已用配额"),
        QStringLiteral("单个附件上限"),
        QStringLiteral("未知"),
        QStringLiteral("同步状态"),
        QStringLiteral("空闲"),
        QStringLiteral("同步中"),
        QStringLiteral("登录失效"),
        QStringLiteral("错误"),
        QStringLiteral("正在等待本机草稿库就绪…"),
        QStringLiteral("上次同步"),
        QStringLiteral("还没有成功同步过"),
        QStringLiteral("最近错误"),
        QStringLiteral("立即同步"),
    };
}

DraftSyncCopy DraftSyncCopy::forLocale(const QLocale &locale)
{
    return copyFor(locale, english(), chinese());
}

QString draftSyncMegabytes(qint64 bytes)
{
    // Dividing as double keeps the fraction: 1,572,864 bytes gives "1.5 MB", where integer
    // division would give 1. Small sizes round down to nothing, so 10,000 bytes reads "0.0 MB".
    return QString::number(double(bytes) / 1'048'576.0, 'f', 1) + QStringLiteral(" MB");
}

QString draftSyncTime(const QDateTime &time)
{
    const QDateTime local = time.toLocalTime();
    // The year is written as a plain number, without padding; only month, day and time go through
    // the format string.
    return QString::number(local.date().year()) + local.toString(QStringLiteral("-MM-dd HH:mm"));
}

namespace {

QLabel *valueLabel(const QString &text, const QString &name)
{
    auto *label = new QLabel(text);
    label->setObjectName(name);
    // Mouse selection lets the user copy a value without making the label a keyboard focus stop,
    // which refresh() counts on when it deletes these labels.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QString phaseText(const DraftSyncCopy &copy, DraftSyncPhase phase)
{
    switch (phase) {
    case DraftSyncPhase::idle:
        return copy.idle;
    case DraftSyncPhase::syncing:
        return copy.syncing;
    case DraftSyncPhase::authFailed:
        return copy.authFailed;
    case DraftSyncPhase::error:
        return copy.error;
    }
    // Catches a value without a case above, so an unknown phase reads as idle.
    return copy.idle;
}

// Waits for the saved settings, then hands the switch value to `apply`. Both arguments are copied
// into the coroutine frame, so they outlive the showEvent() call that started it.
QCoro::Task<void> restorePanel(QPointer<DraftSyncPanel> panel, std::function<void(bool)> apply)
{
    auto loading = DraftSyncSettings::load();
    co_await loading;
    // The panel can be destroyed while the load is pending; the QPointer is null then and the
    // result is dropped.
    if (panel)
        apply(DraftSyncSettings::enabled());
}

} // namespace

// The service is kept by reference and must outlive the panel. _enabled starts from the settings
// as they stand now, and showEvent() corrects it once they are loaded.
DraftSyncPanel::DraftSyncPanel(DraftSyncService &service, DraftSyncCopy copy, QWidget *parent)
    : QWidget(parent), _service(service), _copy(std::move(copy)), _enabled(DraftSyncSettings::enabled())
{
    setObjectName(QStringLiteral("draft-sync-panel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto *note = new SettingsNote(_copy.privacyNote, QStringLiteral("visibility"));
    note->setObjectName(QStringLiteral("draft-sync-privacy"));
    layout->addWidget(note);

    _switch = new SwitchRow(_copy.switchTitle, QStringLiteral("cloud_sync"), _copy.switchSubtitle, _enabled,
                            [this](bool value) { toggle(value); });
    _switch->setObjectName(QStringLiteral("draft-sync-switch"));
    layout->addWidget(new SettingsGroup(SettingsGroupHeader{_copy.groupTitle, QStringLiteral("cloud")}, {_switch}));

    // Only this container and its layout are permanent. refresh() empties the layout on each run,
    // so a widget added to it elsewhere would not survive.
    _details = new QWidget;
    _details->setObjectName(QStringLiteral("draft-sync-details"));
    _detailsLayout = new QVBoxLayout(_details);
    _detailsLayout->setContentsMargins(0, 0, 0, 0);
    _detailsLayout->setSpacing(8);
    layout->addWidget(_details);

    // The button row stays outside _details because a click on the button leads to refresh() at
    // once; inside, the button would be deleted during its own click handler.
    _buttonRow = new QWidget;
    auto *buttons = new QHBoxLayout(_buttonRow);
    buttons->setContentsMargins(16, 0, 16, 8);
    _syncButton = makeButton(ButtonVariant::filled, _copy.syncNow, QStringLiteral("sync"));
    _syncButton->setObjectName(QStringLiteral("draft-sync-now"));
    connect(_syncButton, &QPushButton::clicked, this, [this] { runSyncNow(); });
    buttons->addWidget(_syncButton);
    buttons->addStretch(1);
    layout->addWidget(_buttonRow);

    // With `this` as context the connection ends with the panel, so a later status change cannot
    // call into a destroyed one.
    connect(&_service.status(), &DraftSyncStatusValue::changed, this, [this] { refresh(); });
    refresh();
}

void DraftSyncPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (_restored)
        return;
    // Set before the load starts, so that another show event during the wait does not start a
    // second one.
    _restored = true;
    QPointer<DraftSyncPanel> self(this);
    startDetached(restorePanel(self, [self](bool loaded) {
        if (self && loaded != self->_enabled) {
            self->_enabled = loaded;
            self->refresh();
        }
    }));
}

void DraftSyncPanel::refresh()
{
    // During a change this still shows the old value, because toggle() sets _enabled only after
    // the save.
    _switch->setOn(_enabled);
    _switch->setEnabled(!_busy);
    _details->setVisible(_enabled);
    _buttonRow->setVisible(_enabled);

    // One copy serves the whole redraw, so phase, quota and times belong to the same moment.
    const DraftSyncStatus status = _service.status().value();
    const bool running = _service.isRunning();
    // The ring also covers the panel's own action, during which the service may still report
    // another phase.
    const bool spinning = _busy || status.phase == DraftSyncPhase::syncing;
    _syncButton->setEnabled(running && !_busy);

    // The two groups follow the status; they hold nothing focusable, so rebuilding them is safe.
    while (QLayoutItem *item = _detailsLayout->takeAt(0)) {
        // takeAt() releases the layout item but not its widget, which remains a child of _details;
        // both must be deleted for the old group to disappear.
        if (QWidget *widget = item->widget())
            delete widget;
        delete item;
    }
    if (!_enabled)
        return;

    const std::optional<DraftQuota> quota = status.quota;
    // Both numbers or neither: 1,572,864 of 104,857,600 bytes gives "1.5 MB / 100.0 MB", and a
    // missing quota gives the unknown text.
    const QString used = quota ? draftSyncMegabytes(quota->usedBytes) + QStringLiteral(" / ") + draftSyncMegabytes(quota->quotaBytes)
                               : _copy.unknown;
    // A limit of zero or less also counts as unknown.
    const QString largest = quota && quota->maxFileBytes > 0 ? draftSyncMegabytes(quota->maxFileBytes) : _copy.unknown;
    auto *usedTile = new SettingsTile(_copy.usedTile, QStringLiteral("storage"), {}, valueLabel(used, QStringLiteral("draft-sync-used")));
    auto *largestTile = new SettingsTile(_copy.maxFileTile, QStringLiteral("attachment"), {},
                                         valueLabel(largest, QStringLiteral("draft-sync-max-file")));
    _detailsLayout->addWidget(new SettingsGroup(SettingsGroupHeader{_copy.quotaTitle, QStringLiteral("data_usage")},
                                                {usedTile, largestTile}));

    auto *phaseBox = new QWidget;
    auto *phaseRow = new QHBoxLayout(phaseBox);
    phaseRow->setContentsMargins(0, 0, 0, 0);
    phaseRow->setSpacing(8);
    // A sign-out stops the engine; the panel still says so rather than waiting for drafts.
    const bool showPhase = running || status.phase == DraftSyncPhase::error || status.phase == DraftSyncPhase::authFailed;
    // A stopped engine in the idle or syncing phase gives the waiting text; a stopped one in the
    // error phase still shows the error.
    phaseRow->addWidget(valueLabel(showPhase ? phaseText(_copy, status.phase) : _copy.waiting, QStringLiteral("draft-sync-phase")));
    if (spinning) {
        auto *ring = new CircularProgress(18, 2);
        ring->setObjectName(QStringLiteral("draft-sync-progress"));
        phaseRow->addWidget(ring);
    }
    QList<QWidget *> rows{new SettingsTile(_copy.statusTitle, QStringLiteral("info"), {}, phaseBox)};
    rows.append(new SettingsTile(_copy.lastSyncTile, QStringLiteral("schedule"), {},
                                 valueLabel(status.lastSuccess ? draftSyncTime(*status.lastSuccess) : _copy.noSuccess,
                                            QStringLiteral("draft-sync-last-success"))));
    // This row depends on the error text alone, not on the phase, so an idle service can still
    // show its last error.
    if (status.lastError) {
        auto *errorTile = new SettingsTile(_copy.lastErrorTile, QStringLiteral("error_outline"), *status.lastError);
        errorTile->setObjectName(QStringLiteral("draft-sync-last-error"));
        rows.append(errorTile);
    }
    _detailsLayout->addWidget(new SettingsGroup(SettingsGroupHeader{_copy.statusTitle, QStringLiteral("sync")}, rows));
}

void DraftSyncPanel::setBusy(bool busy)
{
    _busy = busy;
    refresh();
}

// Saves the switch first, then starts or stops the service. _enabled follows the save, so a start
// that fails leaves the switch on, with the details visible.
void DraftSyncPanel::toggle(bool value)
{
    if (_busy)
        return;
    setBusy(true);
    // The service follows the saved setting even when the page closes meanwhile.
    auto run = [](QPointer<DraftSyncPanel> self, DraftSyncService *service, bool on) -> QCoro::Task<void> {
        auto saving = DraftSyncSettings::setEnabled(on);
        co_await saving;
        if (self) {
            self->_enabled = on;
            self->refresh();
        }
        std::exception_ptr failure;
        try {
            if (on) {
                auto starting = service->ensureStarted();
                co_await starting;
            } else {
                auto stopping = service->stop();
                co_await stopping;
            }
        } catch (...) {
            // Kept for later so that busy is cleared on success and failure alike; the rethrow
            // below then ends the task as failed.
            failure = std::current_exception();
        }
        if (self)
            self->setBusy(false);
        if (failure)
            std::rethrow_exception(failure);
    };
    // The lambda captures nothing on purpose: captures would live in the closure, which is gone
    // when toggle() returns, while parameters are copied into the coroutine frame.
    startDetached(run(QPointer<DraftSyncPanel>(this), &_service, value));
}

// Follows the pattern of toggle() and shares _busy with it, so a sync cannot start during a switch
// change, nor the reverse.
void DraftSyncPanel::runSyncNow()
{
    if (_busy)
        return;
    setBusy(true);
    auto run = [](QPointer<DraftSyncPanel> self, DraftSyncService *service) -> QCoro::Task<void> {
        std::exception_ptr failure;
        try {
            auto syncing = service->syncNow();
            co_await syncing;
        } catch (...) {
            failure = std::current_exception();
        }
        if (self)
            self->setBusy(false);
        if (failure)
            std::rethrow_exception(failure);
    };
    startDetached(run(QPointer<DraftSyncPanel>(this), &_service));
}

QList<ViewBuilder> draftSyncExtras(DraftSyncService *service)
{
    // The service is chosen once, when the list is made, and later pages share it; the locale is
    // read anew for each panel.
    DraftSyncService *target = service ? service : &DraftSyncService::instance();
    return QList<ViewBuilder>{[target](QWidget *parent) {
        return new DraftSyncPanel(*target, DraftSyncCopy::forLocale(QLocale()), parent);
    }};
}

} // namespace tavrin
