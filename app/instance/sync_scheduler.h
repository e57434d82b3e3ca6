#pragma once

#include "core/model/profile.h"
#include "data/models/user_info.h"
#include "instance/sync_engine.h"
#include "platform/async/stream.h"
#include "platform/async/subscription.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class NewMailBus;
class ReminderTicker;
class SendRepository;

// The single driver of synchronisation: one SyncEngine per signed-in profile, a one-second
// tick that runs at most one due engine (the active profile's first, then the one due
// longest, ties by creation order) and never two passes at once, and the outbox flush
// (when flushing starts and every 20 seconds, one pass at a time) with the one-time repair
// of entries a previous run left in "sending".
class SyncScheduler : public std::enable_shared_from_this<SyncScheduler> {
public:
    // (profile, user) after a restored session was adopted.
    using IdentityBackfill = std::function<QCoro::Task<void>(Profile profile, UserInfo user)>;
    // (profile id) after a probe found a marked profile's session valid.
    using ClearNeedsLogin = std::function<QCoro::Task<void>(QString profileId)>;

    struct Diagnostic {
        QString profileId;
        QString profileName;
        QString status;
        bool operator==(const Diagnostic &) const = default;
    };

    static constexpr qint64 tickMs = 1000;
    static constexpr qint64 outboxPeriodMs = 20'000;

    SyncScheduler(SyncEngine::Deps deps, std::shared_ptr<NewMailBus> bus, IdentityBackfill identityBackfill,
                  ClearNeedsLogin clearNeedsLogin, std::shared_ptr<SendRepository> send);
    ~SyncScheduler();
    SyncScheduler(const SyncScheduler &) = delete;
    SyncScheduler &operator=(const SyncScheduler &) = delete;

    QCoro::Task<void> start(QList<Profile> profiles, std::optional<QString> activeProfileId = std::nullopt);
    // Timer off, every engine stopped (its running pass cancelled with "engine stopped").
    void stop();
    QCoro::Task<void> dispose();
    // Requests a sync of one profile (also a stopped one) or of every engine; whether one was
    // requested.
    QCoro::Task<bool> refreshNow(std::optional<QString> profileId = std::nullopt);
    void setActiveProfile(std::optional<QString> profileId);
    void setIncludeSent(bool value);
    // Reconciles with a new profile list (engines of removed profiles are dropped) and
    // forgets the active profile.
    QCoro::Task<void> syncProfiles(QList<Profile> profiles);
    std::shared_ptr<SyncEngine> engineFor(const QString &profileId) const;
    // Every engine, in creation order.
    QList<std::shared_ptr<SyncEngine>> engines() const;

    // Tells listeners that some engine's state may have changed (1, 2, 3, ...).
    Stream<int> pulses() const { return _pulses.stream(); }

    // The profile list the outbox flush covers while no engines run (scheduled fetching
    // switched off); start and syncProfiles set it too.
    void setProfiles(QList<Profile> profiles) { _profiles = std::move(profiles); }

    void startOutbox();
    void stopOutbox();
    // One outbox pass over the flush's profiles; the number of entries it sent (0 when a
    // pass already runs). Failures are logged, or passed on with `reportFailure`.
    QCoro::Task<int> flushOutbox(bool reportFailure = false);
    QCoro::Task<void> recoverOutbox();

    QList<Diagnostic> diagnostics() const;

    // The reminder poller run on every tick (none by default).
    void setReminderTicker(std::shared_ptr<ReminderTicker> ticker) { _reminders = std::move(ticker); }

    bool isTicking() const { return _ticker.isActive(); }
    bool isOutboxRunning() const { return _outboxTimer.isActive(); }
    bool isPassRunning() const { return _tickBusy; }
    bool isFlushing() const { return _outboxBusy; }
    std::optional<QString> activeProfileId() const { return _activeProfileId; }
    bool includeSent() const { return _includeSent; }

private:
    QCoro::Task<std::shared_ptr<SyncEngine>> _ensureEngineFor(Profile profile);
    std::shared_ptr<SyncEngine> _makeEngine(const Profile &profile);
    QCoro::Task<void> _tick();
    QCoro::Task<void> _runOne();
    // The profiles whose outbox a flush sends: those with an engine, then the signed-in ones
    // of the profile list whose runtime is ready with a token.
    QCoro::Task<QStringList> _outboxProfileIds();
    void _pulse();
    void _tickDetached();
    Clock &clock() const;

    SyncEngine::Deps _deps;
    std::shared_ptr<NewMailBus> _bus;
    IdentityBackfill _identityBackfill;
    ClearNeedsLogin _clearNeedsLogin;
    std::shared_ptr<SendRepository> _send;
    std::shared_ptr<ReminderTicker> _reminders;

    // Insertion order is the creation order of the engines.
    std::vector<std::pair<QString, std::shared_ptr<SyncEngine>>> _engines;
    QList<Profile> _profiles;
    std::optional<QString> _activeProfileId;
    bool _includeSent = false;
    Subscription _ticker;
    bool _tickBusy = false;
    int _heartbeats = 0;
    StreamController<int> _pulses;
    int _pulseCount = 0;
    Subscription _outboxTimer;
    bool _outboxBusy = false;
    bool _disposed = false;
};

QString toString(const SyncScheduler::Diagnostic &diagnostic);
