#pragma once

#include "extension/view_builder.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QPushButton;
class QVBoxLayout;
class SwitchRow;

namespace tavrin {

class DraftSyncService;
struct DraftQuota;

// The texts of the draft sync panel in one language.
struct DraftSyncCopy {
    QString groupTitle, switchTitle, switchSubtitle, privacyNote, quotaTitle, usedTile, maxFileTile, unknown,
        statusTitle, idle, syncing, authFailed, error, waiting, lastSyncTile, noSuccess, lastErrorTile, syncNow;

    static DraftSyncCopy english();
    static DraftSyncCopy chinese();
    // Chinese for a Chinese locale, English otherwise.
    static DraftSyncCopy forLocale(const QLocale &locale);
};

// "1.5 MB": bytes / 1,048,576 with one decimal.
QString draftSyncMegabytes(qint64 bytes);
// "2025-05-07 09:03" in local time.
QString draftSyncTime(const QDateTime &time);

// The panel at the end of Settings → Compose: the switch with its privacy note, then, while on,
// the quota, the sync status and "Sync now". It reads everything from the service's status and
// runs one action (switch or sync) at a time.
class DraftSyncPanel : public QWidget {
    Q_OBJECT
public:
    DraftSyncPanel(DraftSyncService &service, DraftSyncCopy copy, QWidget *parent = nullptr);

    bool isOn() const { return _enabled; }
    bool isBusy() const { return _busy; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void toggle(bool value);
    void runSyncNow();
    void setBusy(bool busy);
    void refresh();

    DraftSyncService &_service;
    DraftSyncCopy _copy;
    bool _enabled = false;
    bool _busy = false;
    bool _restored = false;
    SwitchRow *_switch = nullptr;
    QWidget *_details = nullptr;
    QVBoxLayout *_detailsLayout = nullptr;
    QWidget *_buttonRow = nullptr;
    QPushButton *_syncButton = nullptr;
};

// The panel for the compose settings page, over `service` (the process-wide one when null).
QList<ViewBuilder> draftSyncExtras(DraftSyncService *service = nullptr);

} // namespace tavrin
