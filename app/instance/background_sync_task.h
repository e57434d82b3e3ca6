#pragma once

#include "core/model/mail_row.h"
#include "core/storage/token_store.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class Clock;
class NotificationClient;
class PrefsStore;

// One sync pass of every signed-in profile outside the application, announcing what it
// finds. It builds everything it uses (its own database connection, stores, registry) and
// releases it at the end. Neither Linux nor Windows schedules background tasks for this
// client: registerTask and cancel do nothing, and the body runs only when called.
namespace BackgroundSyncTask {

struct Environment {
    QString databasePath;
    // Opens the preferences; throws when they cannot be opened.
    std::function<std::shared_ptr<PrefsStore>()> openPrefs;
    // Opens the token store (the platform's secure store).
    std::function<std::shared_ptr<TokenStore>(std::shared_ptr<SettingsChangeSignal>)> openTokens;
    std::shared_ptr<NotificationClient> notifications;
    Clock *clock = nullptr; // the system clock when null
};

QCoro::Task<void> registerTask();
QCoro::Task<void> cancel();

// The rows that deserve a notification.
int countNotifiable(const QList<MailRow> &rows);

// The task's body: true when done, false when something failed (a profile's pass included).
QCoro::Task<bool> runBackgroundSync(Environment environment);

} // namespace BackgroundSyncTask
