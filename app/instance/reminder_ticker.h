#pragma once

#include "core/db/tables/reminders_table.h"
#include "platform/async/stream.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

class Clock;
class AppDatabase;

// Presents the reminders that have fallen due, each once: it reads the unfired reminders due
// now, hands each to the presenter and marks it fired. A reminder whose presentation or mark
// fails stays unfired and comes back at the next run. One run at a time.
class ReminderTicker : public std::enable_shared_from_this<ReminderTicker> {
public:
    // Completes when the reminder has been shown; throws when it could not be.
    using Presenter = std::function<QCoro::Task<void>(DbReminder reminder)>;

    // Without a presenter, due reminders are published on presented().
    ReminderTicker(std::shared_ptr<AppDatabase> database, Clock &clock, Presenter presenter = {});
    ~ReminderTicker();

    // Starts a run without waiting; true.
    bool onHeartbeat();
    // The number of reminders presented; 0 at once when a run is under way.
    QCoro::Task<int> run();

    // The reminders presented through the built-in presenter.
    Stream<DbReminder> presented() const { return _presented.stream(); }
    bool isBusy() const { return _busy; }

private:
    std::shared_ptr<AppDatabase> _database;
    Clock &_clock;
    Presenter _presenter;
    StreamController<DbReminder> _presented;
    bool _busy = false;
};
