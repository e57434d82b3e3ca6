#pragma once

#include "roam/roam_copy.h"
#include "roam/roam_engine.h"

#include "extension/settings_section.h"

#include <QCoro/QCoroTask>
#include <QLocale>
#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace tavrin {

class AccountStore;
class RoamService;

// The roaming section of the settings: the switch and its status line, what is encrypted, a
// sync button, the ways to bring keys to or from another device, and an advanced group with
// rotation, key replacement, the cloud reset and diagnostics. Every action goes through the
// roaming service, one at a time (busy disables every action control).
class RoamSectionBody : public QWidget {
    Q_OBJECT
public:
    // `service` and `accounts` default to the process-wide ones.
    RoamSectionBody(RoamCopy copy, RoamService *service = nullptr, AccountStore *accounts = nullptr,
                    QWidget *parent = nullptr);
    ~RoamSectionBody() override;

    bool busy() const { return _busy; }
    bool advancedOpen() const { return _advancedOpen; }
    void setAdvancedOpen(bool open);
    // The status line's text, as shown.
    QString summaryText() const;

    // The flows the section's controls start; each returns at once while another runs.
    QCoro::Task<void> toggle(bool on);
    QCoro::Task<void> showRecover();
    QCoro::Task<void> showReset();
    QCoro::Task<void> showRotate();
    QCoro::Task<void> retryPendingRotation();
    QCoro::Task<void> offerPairing();
    QCoro::Task<void> receivePairing();

    // "2025-02-03 09:05" in local time.
    static QString formatTime(const QDateTime &time);

protected:
    void showEvent(QShowEvent *event) override;

private:
    class Busy;
    void rebuild();
    void setBusy(bool busy);
    void snack(const QString &text);
    bool signedIn() const;
    QString statusIcon() const;
    QCoro::Task<void> finishRotation(RoamRotateResult result);
    QCoro::Task<void> showRecoveryCode(QString code);
    template<typename Flow>
    void run(Flow flow);

    RoamCopy _copy;
    QPointer<RoamService> _service;
    QPointer<AccountStore> _accounts;
    QVBoxLayout *_content;
    bool _enabled = false;
    bool _busy = false;
    bool _advancedOpen = false;
    bool _startedOnce = false;
};

// The settings section "ardelon.tavrin_mail.pro.roam" (listed after the built-in categories).
SettingsSection roamSection(const QLocale &locale, RoamService *service = nullptr);

} // namespace tavrin
