#include "platform/async/clock.h"

#include "platform/async/completer.h"
#include "platform/async/errors.h"

#include <QCoreApplication>
#include <QTimer>


Subscription Clock::every(qint64 periodMs, std::function<void()> callback)
{
    struct Repeater {
        Subscription current;
        bool stopped = false;
    };
    auto state = std::make_shared<Repeater>();
    auto fn = std::make_shared<std::function<void()>>();
    std::weak_ptr<Repeater> weak = state;
    *fn = [this, periodMs, callback = std::move(callback), weak, fnWeak = std::weak_ptr<std::function<void()>>(fn)] {
        auto s = weak.lock();
        auto self = fnWeak.lock();
        if (!s || !self || s->stopped)
            return;
        s->current = schedule(periodMs, *self);
        callback();
    };
    state->current = schedule(periodMs, *fn);
    return Subscription([state, fn] {
        state->stopped = true;
        state->current.cancel();
    });
}

QCoro::Task<void> Clock::sleep(qint64 delayMs, CancelToken token)
{
    token.throwIfCancelled();
    // Completes with nothing when the time is up, or with the reason when cancelled first.
    Completer<std::optional<QString>> done;
    Subscription timer = schedule(delayMs, [done]() mutable { done.complete(std::nullopt); });
    Subscription onCancel = token.onCancel([done](const QString &reason) mutable { done.complete(reason); });
    auto waiting = done.future();
    const std::optional<QString> cancelled = co_await waiting;
    if (cancelled)
        throw CancelledError(*cancelled);
}

Clock &Clock::system()
{
    static SystemClock clock;
    return clock;
}

qint64 SystemClock::nowMs() const { return QDateTime::currentMSecsSinceEpoch(); }

Subscription SystemClock::schedule(qint64 delayMs, std::function<void()> callback)
{
    auto *timer = new QTimer();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    auto alive = std::make_shared<bool>(true);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, alive, callback = std::move(callback)] {
        *alive = false;
        timer->deleteLater();
        callback();
    });
    timer->start(int(std::clamp<qint64>(delayMs, 0, std::numeric_limits<int>::max())));
    return Subscription([timer, alive] {
        if (*alive) {
            *alive = false;
            timer->stop();
            timer->deleteLater();
        }
    });
}

FakeClock::FakeClock(qint64 startMs) : _now(startMs) {}

Subscription FakeClock::schedule(qint64 delayMs, std::function<void()> callback)
{
    const auto seq = ++_seq;
    _timers.emplace(seq, Timer{_now + std::max<qint64>(0, delayMs), seq, std::move(callback)});
    std::weak_ptr<bool> alive = _alive;
    return Subscription([this, alive, seq] {
        if (alive.lock())
            _timers.erase(seq);
    });
}

void FakeClock::advance(qint64 ms)
{
    const qint64 target = _now + ms;
    drainEvents();
    for (;;) {
        auto next = _timers.end();
        for (auto it = _timers.begin(); it != _timers.end(); ++it)
            if (it->second.due <= target && (next == _timers.end() || it->second.due < next->second.due))
                next = it;
        if (next == _timers.end())
            break;
        _now = std::max(_now, next->second.due);
        auto callback = std::move(next->second.callback);
        _timers.erase(next);
        callback();
        drainEvents();
    }
    _now = target;
    drainEvents();
}

void drainEvents()
{
    if (!QCoreApplication::instance())
        return;
    for (int i = 0; i < 8; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}
