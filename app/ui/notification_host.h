#pragma once

#include "core/model/mail_ref.h"
#include "core/model/mail_row.h"
#include "platform/async/subscription.h"
#include "ui/pass_through_host.h"

#include <functional>
#include <memory>
#include <optional>

class NotificationService;
class ProviderScope;
class ProviderWatcher;
struct PushMailEvent;

// Shows its child unchanged. Turns the new mail of each sync pass into a desktop notification
// (the user's switches decide whether a banner may show, the notification gate which rows
// are new), and a click on a notification into the opened mail: the window is shown, the
// notification withdrawn and the router goes to the mail in the received mail of all
// instances. The desktop client is initialised after the first frame, and only when start-up
// succeeded. Push events (where the platform has push) start syncs or open their mail.
class NotificationHost : public PassThroughHost {
    Q_OBJECT
public:
    explicit NotificationHost(QWidget *child, QWidget *parent = nullptr);
    ~NotificationHost() override;

    // Shows the main window (through the window channel in the application).
    void setShowWindow(std::function<void()> showWindow);

private:
    void start();
    void notifyBatch(const QString &profileId, const QList<MailRow> &rows);
    void openFromNotification(const MailRef &ref);
    // Push: relay wiring at start; events sync (one profile or all) or open the mail.
    void startPush(ProviderScope &scope);
    void onPush(const PushMailEvent &event);
    void openFromPush(const PushMailEvent &event);

    std::function<void()> _showWindow;
    std::shared_ptr<NotificationService> _service;
    ProviderWatcher *_watcher = nullptr;
    Subscription _newMail;
    Subscription _pushForeground;
    Subscription _pushBackground;
};

// Shows its child unchanged and mirrors the total of unread mail into the window's and the
// notification area's badge: the first total after the first frame (also 0), then every
// change; negative totals count as 0.
class IconBadgeHost : public PassThroughHost {
    Q_OBJECT
public:
    using Sender = std::function<void(qint64 count)>;

    explicit IconBadgeHost(QWidget *child, QWidget *parent = nullptr);

    // Where counts go (the badge channel in the application); nothing is sent without one.
    void setSender(Sender sender);
    std::optional<qint64> lastSent() const { return _last; }

private:
    void start();
    void push(qint64 count);

    Sender _sender;
    ProviderWatcher *_watcher = nullptr;
    std::optional<qint64> _last;
};
