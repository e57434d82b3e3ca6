#pragma once

#include "platform/state/provider.h"

#include <memory>

class ReminderTicker;
class SyncScheduler;

// The reminder poller the scheduler runs on every tick; until desktop notifications exist it
// publishes due reminders on ReminderTicker::presented().
extern const Provider<std::shared_ptr<ReminderTicker>> reminderTickerProvider;
// The one sync scheduler of the scope; disposed with it.
extern const Provider<std::shared_ptr<SyncScheduler>> syncSchedulerProvider;
