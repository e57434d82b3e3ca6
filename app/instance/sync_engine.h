#pragma once

#include "core/model/mail_ref.h"
#include "core/model/mail_row.h"
#include "core/model/mailbox_account.h"
#include "core/model/profile.h"
#include "platform/async/cancel_token.h"
#include "platform/async/stream.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class AccountRepository;
class AppDatabase;
class AppException;
class Clock;
class EmailRepository;
class PrefsStore;
class ProfileRepository;
class RuntimeRegistry;

// Synchronises one signed-in profile with its server. It never decides when to run: the
// scheduler asks isDue() and calls syncOnce(), one pass at a time over all engines. The
// fields below are what the scheduler and the sync screens read (the scheduler also sets
// stopped, active, nextRunAt and the pass token directly when it stops or re-prioritises).
class SyncEngine : public std::enable_shared_from_this<SyncEngine> {
public:
    // (profile id, new rows, first pass) of a pass. The first pass of the run that reached the
    // mailbox is always told, also without rows: what it brought was there before the start,
    // and it is where the notification gate sets its mark.
    using OnFresh = std::function<void(const QString &profileId, const QList<MailRow> &rows, bool firstPass)>;

    // Dependencies shared with the scheduler.
    struct Deps {
        std::shared_ptr<AccountRepository> accounts;
        std::shared_ptr<EmailRepository> emails;
        std::shared_ptr<ProfileRepository> profiles;
        std::shared_ptr<PrefsStore> prefs;
        std::shared_ptr<RuntimeRegistry> registry;
        std::shared_ptr<AppDatabase> database;
        Clock *clock = nullptr; // the system clock when null
    };

    static constexpr qint64 mailboxListMaxAgeMs = 600'000;
    static constexpr int firstBackoffSeconds = 3;
    static constexpr int maxBackoffSeconds = 60;
    // `lastError` of a pass whose mail could not be stored because the disk is full.
    static QString diskFullMessage(); // "磁盘空间已满，新邮件没法存到本地"

    SyncEngine(Deps deps, OnFresh onFresh, Profile profile);
    ~SyncEngine();
    SyncEngine(const SyncEngine &) = delete;
    SyncEngine &operator=(const SyncEngine &) = delete;

    // One pass; the new rows (empty when the engine is busy, has no live runtime or no
    // token). Never fails for failures of the pass itself: they are counted in `failures` and
    // kept in `lastError`. A pass in which a mailbox sync failed (the server answered with an
    // error, stalled past the time-out or dropped the connection) is a failed pass: the first
    // such failure counts, and lastSuccessAt and the stored sync time stay as they were. Told through onFresh are
    // the rows above what was stored before the pass, but not the first fill of a mailbox that
    // held nothing; the first successful pass of the run is told as such (with or without rows).
    // A full disk fails the pass with diskFullMessage(), which is also recorded in the
    // mailbox's sync state when there is room for that.
    QCoro::Task<QList<MailRow>> syncOnce(bool includeSent = false);

    // Not stopped any more, due now (nothing when it was not stopped).
    void start();
    // Due now with failures, error and the mailbox list's age cleared; `stopped` stays.
    void requestNow();
    bool isDue() const;
    std::chrono::seconds currentInterval() const;
    // The stage text of the sync screens: "等待中 · 间隔 300s · …".
    QString describe() const;

    // Stops the engine: never due until started again; a running pass is cancelled with
    // `reason` and the in-flight set emptied.
    void stop(const QString &reason = QStringLiteral("engine stopped"));
    // When the active flag changes: due now when it became active, else rescheduled.
    void setActive(bool active);

    const Profile &profile() const { return _profile; }
    QString profileId() const { return _profile.id; }

    bool busy() const { return _busy; }
    bool stopped() const { return _stopped; }
    bool active() const { return _active; }
    int failures() const { return _failures; }
    const std::optional<QString> &lastError() const { return _lastError; }
    const std::optional<QDateTime> &lastSuccessAt() const { return _lastSuccessAt; }
    const std::optional<QDateTime> &nextRunAt() const { return _nextRunAt; }
    const std::optional<QDateTime> &mailboxesFetchedAt() const { return _mailboxesFetchedAt; }
    void setNextRunAt(std::optional<QDateTime> at) { _nextRunAt = std::move(at); }
    // The token of the pass under way (none between passes).
    const std::optional<CancelToken> &cancelToken() const { return _cancelToken; }

    // The mails whose bodies are being fetched now.
    const QSet<MailRef> &inFlight() const { return _inFlight; }
    // Every new in-flight set; listenInFlight also gives the current set first.
    Stream<QSet<MailRef>> inFlightChanges() const { return _inFlightChanges.stream(); }
    Subscription listenInFlight(std::function<void(const QSet<MailRef> &)> onData) const;

private:
    QCoro::Task<QList<MailboxAccount>> _mailboxes();
    struct ScopeResult {
        QList<MailRow> rows; // newer than the newest stored before, highest first
        bool firstFill = false; // the scope held no mail before
        std::exception_ptr failure; // the AppException the scope's sync failed with, if any
    };
    QCoro::Task<ScopeResult> _syncScope(qint64 accountId, CancelToken token, int type);
    void _mergeInFlight(const QList<MailRef> &refs);
    void _setInFlight(QSet<MailRef> refs);
    void _scheduleNext();
    void _handleFailure(const AppException &error);
    Clock &clock() const;
    QDateTime now() const;

    Deps _deps;
    OnFresh _onFresh;
    Profile _profile;

    std::optional<CancelToken> _cancelToken;
    bool _busy = false;
    bool _stopped = true;
    bool _active = false;
    bool _baselineTaken = false;
    int _failures = 0;
    std::optional<QString> _lastError;
    std::optional<QDateTime> _lastSuccessAt;
    std::optional<QDateTime> _nextRunAt;
    std::optional<QDateTime> _mailboxesFetchedAt;
    QSet<MailRef> _inFlight;
    StreamController<QSet<MailRef>> _inFlightChanges;
};

// The back-off after `failures` consecutive failures: 3 s doubling, at most 60 s; 0 for none.
std::chrono::seconds syncBackoff(int failures);
