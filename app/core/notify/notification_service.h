#pragma once

#include "core/db/tables/reminders_table.h"
#include "core/model/mail_ref.h"
#include "core/model/mail_row.h"
#include "core/notify/notification_client.h"
#include "extension/notification_candidate.h"
#include "platform/async/subscription.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class AppLocalizations;
class Clock;

// Whether one mail deserves a notification: unread received mail that every registered
// extension allows (do-not-disturb rules answer here).
bool isNotifiable(const MailRow &row);
NotificationCandidate notificationCandidateOf(const MailRow &row);

// Picks the rows of a sync pass worth announcing. One high-water mark of mail ids per profile,
// in memory: the first batch of a profile (the first sync pass after start) only sets it, also
// when it is empty, unless `delta`; later batches announce only rows above it. The mark rises
// with every row, notifiable or not.
class NotificationGate {
public:
    using Policy = std::function<bool(const MailRow &)>;

    explicit NotificationGate(Policy policy = isNotifiable);

    QList<MailRow> select(const QString &profileId, const QList<MailRow> &rows, bool delta = false);
    std::optional<qint64> mark(const QString &profileId) const;

private:
    Policy _policy;
    QHash<QString, qint64> _marks;
};

// Desktop notifications for new mail and reminders, and the way back from a click to the mail.
// No operation throws: failures of the desktop are logged and end the operation.
class NotificationService : public std::enable_shared_from_this<NotificationService> {
public:
    using OpenHandler = std::function<void(const MailRef &)>;

    NotificationService(std::shared_ptr<NotificationClient> client, Clock &clock, bool requestPermission = true);
    ~NotificationService();
    NotificationService(const NotificationService &) = delete;
    NotificationService &operator=(const NotificationService &) = delete;

    // "<profile>|<mail id>"; decoding splits at the last "|" and wants a mail id above 0.
    static QString encodePayload(const QString &profileId, qint64 emailId);
    static std::optional<MailRef> decodePayload(const QString &payload);
    // FNV-1a (32 bits) over the UTF-16 code units of the text, masked to 31 bits.
    static int hashId(const QString &text);
    static int notificationId(const QString &profileId, qint64 emailId);
    static int reminderId(const QString &profileId, qint64 emailId);

    // Initialises the desktop client once; a failure switches the service off for the run.
    QCoro::Task<void> init();
    QCoro::Task<bool> ensurePermission();
    // Runs the gate on `rows` (always) and shows at most one notification for the batch.
    QCoro::Task<void> showFor(bool enabled, QString profileId, std::optional<QString> label, QList<MailRow> rows,
                              bool delta = false);
    QCoro::Task<void> cancelFor(MailRef ref);

    // Shows the reminder at `at` (UTC) on the clock's timer; a past instant is refused and
    // logged (the reminder poller still presents the stored row when it is due). True when a
    // notification will come: notifications are available and the time is ahead.
    bool scheduleReminder(qint64 emailId, QString profileId, QDateTime at, QString title, QString body);
    // Stops the timer and withdraws the notification; the reminder is not shown again this run.
    QCoro::Task<void> cancelReminder(QString profileId, qint64 emailId);
    // The reminder poller's presenter: shows a stored reminder unless this run showed or
    // withdrew it already.
    QCoro::Task<void> presentReminder(DbReminder reminder);

    void attachOpenHandler(OpenHandler handler);
    // Texts of this language; Chinese until set.
    void setTexts(const AppLocalizations *texts);

    bool isAvailable() const { return _available; }
    bool isInitialised() const { return _initialised; }
    const NotificationGate &gate() const { return _gate; }
    NotificationGate &gate() { return _gate; }

private:
    void _onTap(const QString &payload);
    QCoro::Task<void> _show(QString profileId, QList<MailRow> rows, std::optional<QString> label);
    // `rethrow`: a failure reaches the caller (the poller keeps the reminder unfired).
    QCoro::Task<void> _showReminder(QString profileId, qint64 emailId, QString title, QString body, bool rethrow);
    bool _english() const;

    std::shared_ptr<NotificationClient> _client;
    Clock &_clock;
    bool _requestPermission;
    NotificationGate _gate;
    OpenHandler _openHandler;
    QList<MailRef> _pendingOpens;
    const AppLocalizations *_texts = nullptr;
    bool _initialised = false;
    bool _available = true;
    std::optional<bool> _permission;
    // Reminder timers by reminder id, and the reminder ids shown or withdrawn in this run.
    std::map<int, Subscription> _reminderTimers;
    QSet<int> _remindersDone;
};
