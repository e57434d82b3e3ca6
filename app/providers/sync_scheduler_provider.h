#pragma once

#include "platform/state/provider.h"

#include <memory>

class ReminderTicker;
class SyncScheduler;

// The reminder poller the scheduler runs on every tick; the notification service presents what
// falls due (each reminder once per run, also when its timer showed it first).
extern const Provider<std::shared_ptr<ReminderTicker>> reminderTickerProvider;
// The one sync scheduler of the scope; disposed with it.
extern const Provider<std::shared_ptr<SyncScheduler>> syncSchedulerProvider;
