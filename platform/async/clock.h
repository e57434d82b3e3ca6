#pragma once

#include "platform/async/cancel_token.h"
#include "platform/async/subscription.h"

#include <QCoro/QCoroTask>
#include <QDateTime>

#include <functional>
#include <map>
#include <memory>

// The source of time and timers. Components take a Clock& (Clock::system() in production)
// so that tests drive schedulers, back-offs and debounces with a FakeClock, never by sleeping.
class Clock {
public:
    virtual ~Clock() = default;

    // Milliseconds since the Unix epoch, UTC.
    virtual qint64 nowMs() const = 0;
    QDateTime nowUtc() const { return QDateTime::fromMSecsSinceEpoch(nowMs(), Qt::UTC); }

    // Runs `callback` once after `delayMs` on the main event loop. Cancel or destroy the
    // subscription to stop it.
    virtual Subscription schedule(qint64 delayMs, std::function<void()> callback) = 0;

    // Runs `callback` every `periodMs` until the subscription ends.
    Subscription every(qint64 periodMs, std::function<void()> callback);

    // Completes after `delayMs`; throws CancelledError when `token` is cancelled first.
    QCoro::Task<void> sleep(qint64 delayMs, CancelToken token = CancelToken::none());

    static Clock &system();
};

class SystemClock final : public Clock {
public:
    qint64 nowMs() const override;
    Subscription schedule(qint64 delayMs, std::function<void()> callback) override;
};

// A clock that stands still until a test advances it. advance() fires every timer that falls
// due, in time order, moving `now` to each timer's due time before firing it, and lets posted
// events (stream deliveries, resumed coroutines) run after each one.
class FakeClock final : public Clock {
public:
    explicit FakeClock(qint64 startMs = 1'700'000'000'000);

    qint64 nowMs() const override { return _now; }
    Subscription schedule(qint64 delayMs, std::function<void()> callback) override;

    void setNow(qint64 ms) { _now = ms; }
    void setNow(const QDateTime &utc) { _now = utc.toMSecsSinceEpoch(); }
    void advance(qint64 ms);
    void advanceSeconds(qint64 s) { advance(s * 1000); }
    int pendingTimers() const { return int(_timers.size()); }

private:
    struct Timer {
        qint64 due;
        quint64 seq;
        std::function<void()> callback;
    };
    qint64 _now;
    quint64 _seq = 0;
    std::map<quint64, Timer> _timers; // keyed by seq
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// Lets queued events run (stream deliveries, resumed coroutines); for tests and the fake clock.
void drainEvents();
