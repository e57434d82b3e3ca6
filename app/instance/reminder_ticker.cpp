/*
 * Fetches the due reminders on a heartbeat, shows them one after another and marks each as fired
 * once it was shown. onHeartbeat() starts run() detached, and `_busy` keeps runs from overlapping.
 */
#include "instance/reminder_ticker.h"

#include "core/db/app_database.h"
#include "core/db/daos/reminder_dao.h"
#include "platform/async/clock.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"

ReminderTicker::ReminderTicker(std::shared_ptr<AppDatabase> database, Clock &clock, Presenter presenter)
    : _database(std::move(database)), _clock(clock), _presenter(std::move(presenter))
{
}

ReminderTicker::~ReminderTicker()
{
    _presented.close();
}

bool ReminderTicker::onHeartbeat()
{
    startDetached(run());
    return true;
}

QCoro::Task<int> ReminderTicker::run()
{
    if (_busy)
        co_return 0;
    // Keeps the ticker alive across the waits of a detached run; it must therefore be owned by a
    // shared pointer.
    auto self = shared_from_this();
    _busy = true;
    const QDateTime now = _clock.nowUtc();
    QList<DbReminder> due;
    try {
        auto query = _database->reminderDao().due(now);
        due = co_await query;
    } catch (...) {
        DebugLog::write(QStringLiteral("提醒：查询失败：%1").arg(describeCurrentError()));
        _busy = false;
        co_return 0;
    }
    int count = 0;
    for (const DbReminder &reminder : due) {
        // Caught per reminder, so one failure does not stop the rest: with three due and the
        // second failing, the run returns 2.
        try {
            if (_presenter) {
                auto show = _presenter(reminder);
                co_await show;
            } else {
                _presented.add(reminder);
            }
            auto mark = _database->reminderDao().markFired(reminder.id, now);
            co_await mark;
            ++count;
        } catch (...) {
            DebugLog::write(QStringLiteral("提醒：弹出「%1」失败：%2").arg(reminder.subject, describeCurrentError()));
        }
    }
    _busy = false;
    co_return count;
}
