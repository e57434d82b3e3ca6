/*
 * Builds the roaming settings panel and runs its user flows as coroutines. A tap goes through
 * `run`, which drops it while another flow is busy; the flow asks its questions, awaits the
 * service and reports through `snack` or a dialog. The panel is not updated in place: a status,
 * account, language or busy change calls `rebuild`, which discards the rows and creates them again
 * from the service's status and a few fields. Because the panel can be destroyed during any wait,
 * flows keep a QPointer to it and test that before touching members again. Pairing flows also own
 * a controller that is released when they end.
 */
#include "roam/ui/roam_section.h"

#include "account/account_store.h"
#include "roam/roam_pairing.h"
#include "roam/roam_service.h"
#include "roam/roam_settings.h"
#include "roam/ui/roam_dialogs.h"

#include "extension/ui/kit/buttons.h"
#include "extension/ui/kit/divider.h"
#include "extension/ui/kit/icons.h"
#include "extension/ui/kit/message_bar.h"
#include "extension/ui/kit/plain_text.h"
#include "extension/ui/kit/question_dialog.h"
#include "extension/ui/kit/switch_row.h"
#include "extension/ui/kit/text_styles.h"
#include "extension/ui/settings_group.h"
#include "extension/ui/settings_hint.h"
#include "extension/ui/settings_note.h"
#include "extension/ui/settings_page.h"
#include "extension/ui/settings_tile.h"
#include "platform/async/task.h"
#include "ui/follow_language.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavrin {
namespace {

// Gives back the same pointer, so a widget can be created, named and added to a layout in one
// expression.
QWidget *named(QWidget *widget, const QString &name)
{
    widget->setObjectName(name);
    return widget;
}

// The tile is disabled by the `busy` value of this moment and does not follow later changes. That
// works because each change of busy goes through `setBusy`, which rebuilds the tiles.
SettingsTile *actionTile(const QString &key, const QString &title, const QString &subtitle, const QString &icon, bool busy,
                         std::function<void()> onTap)
{
    auto *tile = new SettingsTile(title, icon, subtitle, nullptr, std::move(onTap));
    tile->setObjectName(key);
    tile->setEnabled(!busy);
    return tile;
}

// The value sits in its own label, named after the row: key "roam-last-sync" gives a label called
// "roam-last-sync-value". Without a tap handler the row is for reading only.
SettingsTile *infoRow(const QString &key, const QString &title, const QString &value)
{
    auto *valueLabel = plainLabel(value);
    valueLabel->setObjectName(key + QStringLiteral("-value"));
    applyTextStyle(valueLabel, TextStyle::bodyMedium);
    auto *row = new SettingsTile(title, QString(), QString(), valueLabel);
    row->setObjectName(key);
    return row;
}

} // namespace

// Sets busy for one flow and clears it when the flow ends, also by an exception, while the
// section still lives.
class RoamSectionBody::Busy {
public:
    // Busy is a plain flag, not a count, so two of these must not overlap: the inner one would
    // clear the flag while the outer flow still runs. Flows therefore test `_busy` before creating
    // one, and the helpers they call while busy (`finishRotation`, `showRecoveryCode`) create
    // none.
    explicit Busy(RoamSectionBody *body) : _body(body) { body->setBusy(true); }
    ~Busy()
    {
        // The section can be destroyed while its flow is suspended, and the flow's frame with this
        // object in it then outlives the section. The QPointer has become null in that case and
        // nothing is called.
        if (_body)
            _body->setBusy(false);
    }
    // A copy would clear the flag at its own end, possibly before the flow is over.
    Busy(const Busy &) = delete;
    Busy &operator=(const Busy &) = delete;

private:
    QPointer<RoamSectionBody> _body;
};

// A null service or account store means the shared instance. `_content` has to exist before the
// signals are connected, since their handler `rebuild` fills that layout.
RoamSectionBody::RoamSectionBody(RoamCopy copy, RoamService *service, AccountStore *accounts, QWidget *parent)
    : QWidget(parent), _copy(std::move(copy)), _service(service ? service : &RoamService::instance()),
      _accounts(accounts ? accounts : &AccountStore::instance())
{
    setObjectName(QStringLiteral("roam-section"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *holder = new QWidget();
    _content = new QVBoxLayout(holder);
    _content->setContentsMargins(0, 0, 0, 0);
    _content->setSpacing(0);
    layout->addWidget(new SettingsPage({holder}));
    connect(_service, &RoamService::statusChanged, this, &RoamSectionBody::rebuild);
    connect(_accounts, &AccountStore::changed, this, &RoamSectionBody::rebuild);
    // The texts are copied into the widgets when these are created, so a new language needs both a
    // new `_copy` and a rebuild.
    followLanguage(this, [this] {
        _copy = RoamCopy::forLocale(QLocale());
        rebuild();
    });
    // Makes the first build: it reads the switch's value from the settings and then calls
    // `rebuild`. Calling `rebuild` alone would draw the rows without having read that value.
    setBusy(false);
}

RoamSectionBody::~RoamSectionBody() = default;

// Starting the service waits until the section is first shown, so building the settings page alone
// starts nothing. Hiding and showing it again does not repeat the start.
void RoamSectionBody::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (_startedOnce || !_service)
        return;
    // Set even when roaming is off. Roaming switched on later is started by `toggle` through
    // `enableRoaming`, not from here.
    _startedOnce = true;
    if (_service->settings().enabled())
        startDetached(_service->ensureStarted());
}

bool RoamSectionBody::signedIn() const
{
    return _accounts && _accounts->isSignedIn();
}

// Reads `_enabled` before rebuilding, because the switch, the sync button and the idle status text
// are drawn from it. A flow passes here twice: at its start the switch is redrawn disabled with
// the stored value, and at its end with whatever the flow left in the settings. An enable that
// failed without changing the settings thus puts the switch back to off.
void RoamSectionBody::setBusy(bool busy)
{
    _busy = busy;
    // The body takes the switch's value whenever busy changes.
    _enabled = _service && _service->settings().enabled();
    rebuild();
}

// The open state is kept in a field because the header tile that shows it is itself replaced by
// the rebuild.
void RoamSectionBody::setAdvancedOpen(bool open)
{
    _advancedOpen = open;
    rebuild();
}

// Shows a short message if there is something to say and somewhere to show it. Blank text, a
// section that is not visible and a missing message area each drop the message silently, so
// anything the user must not miss belongs in a dialog instead.
void RoamSectionBody::snack(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || !isVisible())
        return;
    if (MessageArea *area = MessageArea::of(this)) {
        MessageBarRequest request;
        request.text = trimmed;
        area->show(request);
    }
}

// Entry point for taps. `flow` is called at once and returns a member coroutine's task; the small
// lambda is not a coroutine itself, so its captures need not outlive this call. The flows test
// `_busy` again on entry, which also covers a direct call.
template<typename Flow>
void RoamSectionBody::run(Flow flow)
{
    if (_busy)
        return;
    startDetached(flow());
}

// Converts to the device's zone before formatting: 07:05 UTC reads 09:05 on a device two hours
// ahead. The pattern is fixed and does not follow the locale.
QString RoamSectionBody::formatTime(const QDateTime &time)
{
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// Picks one line by priority: a rotation that still needs its commit, then an error, then the
// phase. With both a pending commit and an error, the commit line wins, because that is the state
// the user can act on here. When idle with roaming on, 2 instances and 40 items, the result is
// `syncedLine(2, 40)`; when idle with roaming off it is the off text.
QString RoamSectionBody::summaryText() const
{
    if (!_service)
        return _copy.failureGeneric;
    const RoamSyncStatus &status = _service->status();
    if (status.rotationNeedsCommit)
        return _copy.commitPendingLine;
    if (status.error)
        return roamFailureText(_copy, status.error);
    switch (status.phase) {
    case RoamPhase::idle: return _enabled ? _copy.syncedLine(status.instances, status.items) : _copy.statusOff;
    case RoamPhase::locked: return _copy.statusLocked;
    case RoamPhase::syncing: return _copy.statusSyncing;
    case RoamPhase::authFailed: return _copy.failureAuth;
    case RoamPhase::quotaExceeded: return _copy.failureQuota;
    case RoamPhase::versionUnsupported: return _copy.failureVersion;
    case RoamPhase::keychainUnavailable: return _copy.keychainUnavailable;
    case RoamPhase::cloudHasConfig: return _copy.failureRecoveryExists;
    case RoamPhase::offline:
    case RoamPhase::error: return roamFailureText(_copy, status.error);
    }
    return _copy.failureGeneric;
}

// Follows the same priority as `summaryText`, so icon and text describe the same state; a change
// to the order in one belongs in the other too. Unlike that method it does not test `_service`, so
// the caller must have done so, as `rebuild` does.
QString RoamSectionBody::statusIcon() const
{
    const RoamSyncStatus &status = _service->status();
    if (status.rotationNeedsCommit)
        return QStringLiteral("save");
    if (status.error)
        return QStringLiteral("error_outline");
    switch (status.phase) {
    case RoamPhase::idle: return _enabled ? QStringLiteral("check_circle") : QStringLiteral("toggle_off");
    case RoamPhase::syncing: return QStringLiteral("sync");
    case RoamPhase::locked: return QStringLiteral("key_off");
    default: return QStringLiteral("error_outline");
    }
}

// Empties the layout and creates every row again. Only what is kept in fields or in the service
// survives, so state that must outlast a rebuild cannot live in a widget.
void RoamSectionBody::rebuild()
{
    if (!_service)
        return;
    while (QLayoutItem *item = _content->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Out of sight at once; deleted when control is back in the event loop (a flow may
            // be running inside one of its controls).
            widget->hide();
            // Until the event loop deletes them, the old widgets remain hidden children under the
            // same object names as their replacements. A lookup by name right after a rebuild can
            // therefore find an old one.
            widget->deleteLater();
        }
        // The layout hands over the item with `takeAt` but deleting the item does not delete its
        // widget, hence the separate handling of the two.
        delete item;
    }
    const RoamSyncStatus &status = _service->status();
    const bool keychainOk = _service->keychainOk();
    const bool signed_ = signedIn();
    const bool hasKeys = _service->hasLocalKeysNow();
    const auto errorColour = std::optional<ThemeColor>(ColorRole::error);

    _content->addWidget(named(new SettingsNote(_copy.intro, QStringLiteral("lock")), QStringLiteral("roam-intro")));
    if (!keychainOk)
        _content->addWidget(named(new SettingsNote(_copy.keychainUnavailable, QStringLiteral("warning"), errorColour),
                                  QStringLiteral("roam-keychain-note")));
    if (!signed_)
        _content->addWidget(
            named(new SettingsNote(_copy.signInFirst, QStringLiteral("warning"), errorColour), QStringLiteral("roam-sign-in-note")));

    // Main card.
    QPointer<RoamSectionBody> self(this);
    // The handlers below capture the QPointer rather than `this`, and test it once on the tap and
    // use it again for the flow. The row takes its state from `_enabled`, the value last read by
    // `setBusy`.
    auto *toggleRow = new SwitchRow(_copy.enableTitle, QStringLiteral("sync"), _copy.enableSubtitle, _enabled,
                                    [self](bool on) {
                                        if (self)
                                            self->run([self, on] { return self->toggle(on); });
                                    });
    toggleRow->setObjectName(QStringLiteral("roam-enable-switch"));
    // Needs a working keychain and a signed-in account; the two notes above tell the user which
    // one is missing.
    toggleRow->setEnabled(!_busy && keychainOk && signed_);
    QWidget *retryMark = nullptr;
    std::function<void()> retryTap;
    // Only a pending commit makes the status line tappable. The refresh button and the tile start
    // the same flow. The button is disabled while busy; the tile is not, but `run` then ignores
    // its tap.
    if (status.rotationNeedsCommit) {
        auto *mark = new IconButton(QStringLiteral("refresh"), _copy.commitRetry);
        mark->setObjectName(QStringLiteral("roam-status-retry"));
        mark->setEnabled(!_busy);
        connect(mark, &QToolButton::clicked, this, [self] {
            if (self)
                self->run([self] { return self->retryPendingRotation(); });
        });
        retryMark = mark;
        retryTap = [self] {
            if (self)
                self->run([self] { return self->retryPendingRotation(); });
        };
    }
    auto *statusLine = new SettingsTile(summaryText(), statusIcon(),
                                        status.rotationNeedsCommit ? _copy.commitPendingSubtitle : QString(), retryMark, retryTap);
    statusLine->setObjectName(QStringLiteral("roam-status-line"));
    QList<QWidget *> mainRows{toggleRow, statusLine};
    if (_enabled) {
        auto *holder = new QWidget();
        auto *row = new QHBoxLayout(holder);
        row->setContentsMargins(16, 8, 16, 8);
        auto *syncButton = makeButton(ButtonVariant::tonal, _copy.syncNow, QStringLiteral("sync"), holder);
        syncButton->setObjectName(QStringLiteral("roam-sync-now"));
        syncButton->setEnabled(!_busy);
        // Syncing bypasses `run` and sets no busy state, so the other controls stay usable during
        // it. Progress arrives through `statusChanged`, which redraws the status line.
        connect(syncButton, &QPushButton::clicked, this, [self] {
            if (self && self->_service)
                startDetached(self->_service->syncNow());
        });
        row->addWidget(syncButton);
        row->addStretch(1);
        mainRows.append(holder);
    }
    _content->addWidget(named(new SettingsGroup(SettingsGroupHeader{_copy.title, QStringLiteral("cloud"), QString()}, mainRows),
                              QStringLiteral("roam-main-card")));
    _content->addWidget(new SettingsHint(_copy.secretsHint, QStringLiteral("lock")));
    if (_enabled && status.instances > 0)
        _content->addWidget(named(new SettingsHint(_copy.instancesNoteText(status.instances)), QStringLiteral("roam-instances-note")));
    if (status.phase == RoamPhase::locked)
        _content->addWidget(named(new SettingsHint(_copy.lockedHint, QStringLiteral("key_off")), QStringLiteral("roam-locked-hint")));

    // Switch-device card.
    QList<QWidget *> deviceTiles;
    deviceTiles << actionTile(QStringLiteral("roam-receive-pairing"), _copy.receiveTitle, _copy.receiveSubtitle,
                              QStringLiteral("download"), _busy, [self] {
                                  if (self)
                                      self->run([self] { return self->receivePairing(); });
                              });
    // Restoring by code is offered here only without local keys. With keys, the same `showRecover`
    // flow is reached from the advanced group as a replacement of the keys, so one of the two
    // entries applies at a time.
    if (!hasKeys)
        deviceTiles << actionTile(QStringLiteral("roam-recover"), _copy.restoreTitle, _copy.restoreSubtitle,
                                  QStringLiteral("vpn_key"), _busy, [self] {
                                      if (self)
                                          self->run([self] { return self->showRecover(); });
                                  });
    deviceTiles << actionTile(QStringLiteral("roam-offer-pairing"), _copy.offerTitle, _copy.offerSubtitle,
                              QStringLiteral("upload"), _busy, [self] {
                                  if (self)
                                      self->run([self] { return self->offerPairing(); });
                              });
    _content->addWidget(named(new SettingsGroup(SettingsGroupHeader{_copy.switchDeviceTitle, QStringLiteral("devices"),
                                                                    _copy.switchDeviceIntro},
                                                deviceTiles),
                              QStringLiteral("roam-device-card")));

    // Advanced group, collapsed at first.
    auto *arrow = new IconView(_advancedOpen ? QStringLiteral("expand_less") : QStringLiteral("expand_more"), 24,
                               ColorRole::onSurfaceVariant);
    auto *header = new SettingsTile(_copy.advancedTitle, QStringLiteral("tune"), _copy.advancedSubtitle, arrow, [self] {
        if (self)
            self->setAdvancedOpen(!self->_advancedOpen);
    });
    header->setObjectName(QStringLiteral("roam-advanced"));
    header->setAccessibleDescription(_advancedOpen ? QStringLiteral("expanded") : QStringLiteral("collapsed"));
    QList<QWidget *> advanced{header};
    // While collapsed, the group holds just its header and the rows are not created at all.
    if (_advancedOpen) {
        // Rotation needs roaming switched on and keys on this device, and is not offered while the
        // service reports `keyEpochChanged`. This reads the settings directly, not the cached
        // `_enabled`.
        const bool rotateShown = _service->settings().enabled() && hasKeys && status.error != RoamFailure::keyEpochChanged;
        if (rotateShown)
            advanced << actionTile(QStringLiteral("roam-rotate"), _copy.rotateTitle, _copy.rotateSubtitle,
                                   QStringLiteral("autorenew"), _busy, [self] {
                                       if (self)
                                           self->run([self] { return self->showRotate(); });
                                   });
        if (status.rotationNeedsCommit)
            advanced << actionTile(QStringLiteral("roam-retry-rotation"), _copy.commitPendingLine, _copy.commitPendingSubtitle,
                                   QStringLiteral("save"), _busy, [self] {
                                       if (self)
                                           self->run([self] { return self->retryPendingRotation(); });
                                   });
        if (hasKeys)
            advanced << actionTile(QStringLiteral("roam-reset-local-keys"), _copy.replaceKeysTitle, _copy.replaceKeysSubtitle,
                                   QStringLiteral("key"), _busy, [self] {
                                       if (self)
                                           self->run([self] { return self->showRecover(); });
                                   });
        advanced << actionTile(QStringLiteral("roam-reset-cloud"), _copy.resetTitle, _copy.resetSubtitle,
                               QStringLiteral("delete_forever"), _busy, [self] {
                                   if (self)
                                       self->run([self] { return self->showReset(); });
                               });
        auto *heading = plainLabel(_copy.diagnosticsHeading);
        heading->setObjectName(QStringLiteral("roam-diagnostics"));
        heading->setContentsMargins(16, 12, 16, 4);
        applyTextStyle(heading, TextStyle::titleSmall);
        advanced << heading;
        advanced << infoRow(QStringLiteral("roam-last-sync"), _copy.lastSync,
                            status.lastSyncAt ? formatTime(*status.lastSyncAt) : _copy.neverSynced);
        advanced << infoRow(QStringLiteral("roam-stats"), _copy.statsTitle,
                            _copy.instancesItemsLine(status.epoch, status.instances, status.items));
        // The counters below appear only above zero: with 3 pending uploads the row reads "3",
        // with none there is no row.
        if (status.pendingUploads > 0)
            advanced << infoRow(QStringLiteral("roam-pending-uploads"), _copy.pendingUploads, QString::number(status.pendingUploads));
        if (status.decryptFailures > 0)
            advanced << infoRow(QStringLiteral("roam-decrypt-failures"), _copy.decryptFailures,
                                QString::number(status.decryptFailures));
        if (status.corruptRows > 0)
            advanced << infoRow(QStringLiteral("roam-corrupt-rows"), _copy.corruptRows, QString::number(status.corruptRows));
        if (!status.skippedDeviceIds.isEmpty())
            advanced << infoRow(QStringLiteral("roam-devices-left-behind"), _copy.devicesLeftBehind,
                                shortDeviceIds(status.skippedDeviceIds));
    }
    _content->addWidget(named(new SettingsGroup(advanced), QStringLiteral("roam-advanced-group")));
}

// Turns roaming on or off while holding the busy state. Enabling has three outcomes: a failure
// text, a plain notice when no recovery code came back, or the dialog with the new code. Disabling
// reports nothing itself; the rebuild at the end of busy shows the result.
QCoro::Task<void> RoamSectionBody::toggle(bool on)
{
    if (_busy)
        co_return;
    if (on && !signedIn()) {
        snack(_copy.signInFirst);
        co_return;
    }
    QPointer<RoamSectionBody> self(this);
    Busy busy(this);
    if (on) {
        auto enabling = _service->enableRoaming();
        const RoamEnableResult result = co_await std::move(enabling);
        if (!self)
            co_return;
        if (!result.ok)
            snack(roamFailureText(_copy, result.failure));
        else if (!result.recoveryCode)
            snack(_copy.enabledNotice);
        else {
            auto showing = showRecoveryCode(*result.recoveryCode);
            co_await std::move(showing);
        }
    } else {
        auto disabling = _service->disableRoaming();
        co_await std::move(disabling);
    }
}

// `code` is taken by value, so the coroutine's frame holds its own copy while the dialog is open.
// The dialog's parent is the window and not this section, so it stays open if the section is
// destroyed meanwhile.
QCoro::Task<void> RoamSectionBody::showRecoveryCode(QString code)
{
    auto showing = runRoamDialog(new RoamRecoveryCodeDialog(_copy, code, window()));
    co_await std::move(showing);
}

// Used both to restore keys and to replace existing ones. The service is first asked without
// force; if it answers `needsForce`, the user must confirm before the same code is sent again with
// force. Cancelling either dialog ends the flow without a message.
QCoro::Task<void> RoamSectionBody::showRecover()
{
    if (_busy)
        co_return;
    QPointer<RoamSectionBody> self(this);
    auto *dialog = new RoamRecoveryInputDialog(_copy, window());
    QPointer<QLineEdit> field = dialog->field();
    QString typed;
    // The dialog is deleted when it closes, so its text is copied on `accepted`, while the field
    // still exists. Reading the field after the await would be too late.
    connect(dialog, &QDialog::accepted, this, [&typed, field] {
        if (field)
            typed = field->text();
    });
    auto asking = runRoamDialog(dialog);
    const int answer = co_await std::move(asking);
    if (!self || answer != QDialog::Accepted)
        co_return;
    // Spaces and line breaks around a pasted code are dropped. If nothing is left, the flow ends
    // without asking the service.
    const QString code = typed.trimmed();
    if (code.isEmpty())
        co_return;
    // Busy begins after the input was accepted, so a cancelled dialog causes no rebuild from this
    // flow.
    Busy busy(this);
    auto recovering = _service->recoverWithCode(code, false);
    RoamRecoveryResult result = co_await std::move(recovering);
    if (!self)
        co_return;
    if (result.outcome == RoamRecoveryOutcome::needsForce) {
        auto confirming = QuestionDialog::ask(this, QuestionRequest{_copy.replaceKeysConfirmTitle, _copy.replaceKeysConfirmBody,
                                                                    _copy.confirm, _copy.cancel, true});
        const bool confirmed = co_await std::move(confirming);
        if (!self || !confirmed)
            co_return;
        auto forcing = _service->recoverWithCode(code, true);
        result = co_await std::move(forcing);
        if (!self)
            co_return;
    }
    // Judges the last answer: the forced one if there was a second call, otherwise the first. A
    // result without a specific failure gets the general restore text.
    if (result.outcome == RoamRecoveryOutcome::success)
        snack(_copy.restoreDone);
    else
        snack(result.failure ? roamFailureText(_copy, result.failure) : _copy.restoreFailed);
}

// Asks before resetting the cloud. Success shows no message; the panel is redrawn when busy ends.
// A failed result that names no failure is reported as local keys not cleared.
QCoro::Task<void> RoamSectionBody::showReset()
{
    if (_busy)
        co_return;
    QPointer<RoamSectionBody> self(this);
    auto confirming = QuestionDialog::ask(this, QuestionRequest{_copy.resetTitle, _copy.resetQuestion + QStringLiteral("\n\n") + _copy.resetSubtitle,
                                                                _copy.confirm, _copy.cancel, true});
    const bool confirmed = co_await std::move(confirming);
    if (!self || !confirmed)
        co_return;
    Busy busy(this);
    auto resetting = _service->resetCloud();
    const RoamResetResult result = co_await std::move(resetting);
    if (!self)
        co_return;
    if (!result.ok)
        snack(result.failure ? roamFailureText(_copy, result.failure) : _copy.resetKeysNotCleared);
}

// Confirms, rotates, then offers to repeat the commit for as long as the result still needs it,
// and leaves the reporting to `finishRotation`.
QCoro::Task<void> RoamSectionBody::showRotate()
{
    if (_busy)
        co_return;
    QPointer<RoamSectionBody> self(this);
    auto confirming = QuestionDialog::ask(
        this, QuestionRequest{_copy.rotateConfirmTitle, _copy.rotateConfirmBody, _copy.rotateConfirmAction, _copy.cancel, true});
    const bool confirmed = co_await std::move(confirming);
    if (!self || !confirmed)
        co_return;
    Busy busy(this);
    auto rotating = _service->rotate();
    RoamRotateResult result = co_await std::move(rotating);
    if (!self)
        co_return;
    // Only the commit is repeated, not the whole rotation. Each answer replaces `result`, so the
    // loop ends on the first one without `rotationNeedsCommit` or when the user declines. After
    // declining, the panel still offers `retryPendingRotation` while the service's status has the
    // flag.
    while (result.rotationNeedsCommit) {
        auto asking = QuestionDialog::ask(this, QuestionRequest{_copy.commitFailedTitle, _copy.commitFailedBody,
                                                                _copy.commitRetry, _copy.close});
        const bool retry = co_await std::move(asking);
        if (!self || !retry)
            co_return;
        auto retrying = _service->retryRotationCommit();
        result = co_await std::move(retrying);
        if (!self)
            co_return;
    }
    auto finishing = finishRotation(result);
    co_await std::move(finishing);
}

// Makes one commit attempt for a rotation left pending earlier, without a question first. It
// shares `finishRotation` with `showRotate`, so a recovery code and skipped devices are shown on
// this path too.
QCoro::Task<void> RoamSectionBody::retryPendingRotation()
{
    if (_busy)
        co_return;
    QPointer<RoamSectionBody> self(this);
    Busy busy(this);
    auto retrying = _service->retryRotationCommit();
    const RoamRotateResult result = co_await std::move(retrying);
    if (!self)
        co_return;
    auto finishing = finishRotation(result);
    co_await std::move(finishing);
}

// Runs inside the caller's busy state. A successful result is presented in order: the recovery
// code, the devices left behind, then the closing message, each waiting for the previous dialog to
// close. A result that is not ok gives one message and no dialog.
QCoro::Task<void> RoamSectionBody::finishRotation(RoamRotateResult result)
{
    QPointer<RoamSectionBody> self(this);
    if (!result.ok) {
        snack(result.rotationIncomplete ? _copy.rotateIncomplete : roamFailureText(_copy, result.failure));
        co_return;
    }
    if (result.recoveryCode) {
        auto showing = showRecoveryCode(*result.recoveryCode);
        co_await std::move(showing);
        if (!self)
            co_return;
    }
    if (!result.skippedDeviceIds.isEmpty()) {
        // Built by hand and not through `QuestionDialog::ask`, because the name has to be set and
        // the cancel button hidden before it opens. It only informs, so its answer is not used.
        auto *dialog = new QuestionDialog(
            QuestionRequest{_copy.rotateSkippedTitle, _copy.rotateSkippedText(result.skippedDeviceIds), _copy.close, QString()},
            window());
        dialog->setObjectName(QStringLiteral("roam-skipped-dialog"));
        dialog->cancelButton()->hide();
        auto showing = runRoamDialog(dialog);
        co_await std::move(showing);
        if (!self)
            co_return;
    }
    // A result can be ok and still incomplete; the incomplete text then replaces the done text.
    snack(result.rotationIncomplete ? _copy.rotateIncomplete : _copy.rotateDone);
}

namespace {

// Turns the state in which a pairing step ended into the message to show, for example `expired`
// into the expired text. The switch has no default; the last return covers a value outside the
// listed states.
QString pairingText(const RoamCopy &copy, RoamPairingState state)
{
    switch (state) {
    case RoamPairingState::idle:
    case RoamPairingState::waitingPeer: return copy.pairingWaiting;
    case RoamPairingState::sasCompare: return copy.sasTitle;
    case RoamPairingState::done: return copy.pairingDone;
    case RoamPairingState::expired: return copy.pairingExpired;
    case RoamPairingState::cancelled: return copy.pairingCancelled;
    case RoamPairingState::failed: return copy.pairingFailed;
    }
    return copy.pairingFailed;
}

// Withdraws an unfinished pairing without waiting and frees the controller.
void release(std::unique_ptr<RoamPairingController> controller)
{
    if (!controller)
        return;
    // Ownership passes from the unique_ptr to the detached coroutine, which frees the controller
    // with `deleteLater` after the cancel. The caller can return at once.
    RoamPairingController *raw = controller.release();
    // The pointer is passed as an argument and not captured: parameters are copied into the
    // coroutine's frame, while captures would be gone with the temporary lambda at the first
    // suspension.
    startDetached(
        [](RoamPairingController *target) -> QCoro::Task<void> {
            // The controller may be destroyed by something else during the wait, and must then not
            // be touched again.
            QPointer<RoamPairingController> alive(target);
            if (!target->status().sealed()) {
                auto cancelling = target->cancel();
                co_await std::move(cancelling);
            }
            if (alive)
                alive->deleteLater();
        }(raw),
        [](std::exception_ptr) {});
}

// Releases a flow's controller when the flow ends, however it ends.
struct ReleaseAtEnd {
    // Refers to the flow's own variable, so that variable must be declared before this object.
    // Locals are destroyed in reverse order, which lets the release run while the unique_ptr still
    // exists.
    std::unique_ptr<RoamPairingController> &held;
    ~ReleaseAtEnd() { release(std::move(held)); }
};

} // namespace

// The side that already has the keys: start a controller, list the waiting devices, let the user
// pick one, compare the digits, then send or cancel. Each step needs the previous one's result,
// and an early return at any point after the start leaves the controller to `ReleaseAtEnd`.
QCoro::Task<void> RoamSectionBody::offerPairing()
{
    if (_busy)
        co_return;
    if (!signedIn()) {
        snack(_copy.signInFirst);
        co_return;
    }
    QPointer<RoamSectionBody> self(this);
    Busy busy(this);
    std::unique_ptr<RoamPairingController> controller;
    // A `std::runtime_error` from starting is shown as unavailable. No controller has been stored
    // at that point, so the releaser is created only afterwards.
    try {
        auto starting = _service->startPairingAsOldDevice();
        controller = co_await std::move(starting);
    } catch (const std::runtime_error &) {
        if (self)
            snack(_copy.failureUnavailable);
        co_return;
    }
    ReleaseAtEnd releaser{controller};
    if (!self)
        co_return;
    auto refreshing = controller->refreshPending();
    const QList<RoamPendingPairing> pending = co_await std::move(refreshing);
    if (!self)
        co_return;
    if (controller->status().state == RoamPairingState::failed) {
        // The relay could not be asked: say why rather than that nobody is waiting.
        snack(controller->status().message.value_or(_copy.pairingFailed));
        co_return;
    }
    if (pending.isEmpty()) {
        snack(_copy.pairingNoneWaiting);
        co_return;
    }
    auto *chooser = new RoamPendingPairingDialog(_copy, pending, window());
    std::optional<RoamPendingPairing> chosen;
    // Copies the choice while the chooser still exists, as it is deleted on closing. A dismissed
    // chooser never emits `accepted`, so `chosen` stays empty and the flow ends.
    connect(chooser, &QDialog::accepted, this, [&chosen, chooser] { chosen = chooser->chosen(); });
    auto choosing = runRoamDialog(chooser);
    co_await std::move(choosing);
    if (!self || !chosen)
        co_return;
    auto accepting = controller->accept(*chosen);
    const std::optional<QString> sas = co_await std::move(accepting);
    if (!self)
        co_return;
    // No digits means the pairing did not reach the comparison; the controller's state selects the
    // message.
    if (!sas) {
        snack(pairingText(_copy, controller->status().state));
        co_return;
    }
    auto comparing = runRoamDialog(new RoamSasDialog(_copy, *sas, chosen->deviceName, window()));
    const int answer = co_await std::move(comparing);
    if (!self)
        co_return;
    if (answer == QDialog::Accepted) {
        auto finishing = controller->finish();
        co_await std::move(finishing);
        if (self)
            snack(pairingText(_copy, controller->status().state));
    } else {
        // The user did not confirm the digits, so the pairing is cancelled and awaited here, with
        // busy still set. The releaser would cancel without waiting.
        auto cancelling = controller->cancel();
        co_await std::move(cancelling);
    }
}

// The side that receives the keys. The controller is started before the dialog opens, and the
// dialog does the polling and adopts the keys. The flow keeps ownership and lends the dialog a
// plain pointer, so the controller is released only after the dialog has answered.
QCoro::Task<void> RoamSectionBody::receivePairing()
{
    if (_busy)
        co_return;
    if (!signedIn()) {
        snack(_copy.signInFirst);
        co_return;
    }
    QPointer<RoamSectionBody> self(this);
    Busy busy(this);
    std::unique_ptr<RoamPairingController> controller = _service->startPairingAsNewDevice();
    ReleaseAtEnd releaser{controller};
    auto starting = controller->startAsNewDevice();
    co_await std::move(starting);
    if (!self)
        co_return;
    auto waiting = runRoamDialog(new RoamReceivePairingDialog(_copy, _service, controller.get(), window()));
    const int answer = co_await std::move(waiting);
    if (self && answer == QDialog::Accepted)
        snack(_copy.pairingDone);
}

// Describes the section; the panel itself is created when the builder is called. A null `service`
// means the shared instance, which is looked up at that time and not here. The title is fixed for
// the given locale, while the panel renews its own texts when the language changes.
SettingsSection roamSection(const QLocale &locale, RoamService *service)
{
    SettingsSection section;
    section.id = QStringLiteral("ardelon.tavrin_mail.pro.roam");
    section.icon = QStringLiteral("sync");
    section.selectedIcon = QStringLiteral("sync");
    const RoamCopy copy = RoamCopy::forLocale(locale);
    section.title = copy.title;
    // The builder may run long after this call, so it holds a QPointer and not a plain pointer
    // that could outlive the service.
    QPointer<RoamService> target(service);
    section.builder = [copy, target, explicitService = service != nullptr](QWidget *parent) -> QWidget * {
        RoamService *chosen = explicitService ? target.data() : &RoamService::instance();
        return new RoamSectionBody(copy, chosen, nullptr, parent);
    };
    section.leading = false;
    return section;
}

} // namespace tavrin
