#include "core/util/pool_run.h"

#include "platform/async/work_pool.h"

#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

// Shared with the helpers: one the pool starts after every index was taken finds none left and
// touches nothing else, so it may outlive the run.
struct PoolRun::State {
    std::atomic<qsizetype> next{0};
    qsizetype count = 0;
    std::function<void(qsizetype)> work;
    std::mutex mutex;
    std::condition_variable ran;
    std::vector<bool> done;  // guarded by `mutex`
    qsizetype doneCount = 0;

    // Takes and runs one index; false when none is left.
    bool runNext()
    {
        const qsizetype index = next.fetch_add(1);
        if (index >= count)
            return false;
        work(index);
        std::lock_guard lock(mutex);
        done[size_t(index)] = true;
        ++doneCount;
        ran.notify_all();
        return true;
    }
};

namespace {
// The runs waiting for a helper, one entry per helper asked for. A helper takes its run from
// here under our own lock rather than through the pool's task (whose hand-over to the thread is
// the pool's internal business), so what the run's creator wrote is ordered before the helper
// reads it by a lock of ours. A helper may serve another run than the one that asked for it:
// each entry is taken by exactly one helper, which is all a run counts on.
std::mutex pendingMutex;
std::deque<std::shared_ptr<PoolRun::State>> pendingRuns;

void helpOnePendingRun()
{
    std::shared_ptr<PoolRun::State> state;
    {
        std::lock_guard lock(pendingMutex);
        if (pendingRuns.empty())
            return;
        state = std::move(pendingRuns.front());
        pendingRuns.pop_front();
    }
    while (state->runNext()) {
    }
}
} // namespace

PoolRun::PoolRun(qsizetype count, std::function<void(qsizetype)> work) : _state(std::make_shared<State>())
{
    _state->count = std::max<qsizetype>(0, count);
    _state->work = std::move(work);
    _state->done.assign(size_t(_state->count), false);
    QThreadPool *pool = workPool();
    const qsizetype helpers = std::min<qsizetype>(_state->count - 1, pool->maxThreadCount());
    if (helpers <= 0)
        return;
    {
        std::lock_guard lock(pendingMutex);
        for (qsizetype k = 0; k < helpers; ++k)
            pendingRuns.push_back(_state);
    }
    for (qsizetype k = 0; k < helpers; ++k)
        pool->start(helpOnePendingRun);
}

PoolRun::~PoolRun()
{
    waitForAll();
}

void PoolRun::waitFor(qsizetype index)
{
    State &state = *_state;
    if (index < 0 || index >= state.count)
        return;
    for (;;) {
        {
            std::lock_guard lock(state.mutex);
            if (state.done[size_t(index)])
                return;
        }
        if (!state.runNext())
            break;
    }
    std::unique_lock lock(state.mutex);
    state.ran.wait(lock, [&] { return bool(state.done[size_t(index)]); });
}

void PoolRun::waitForAll()
{
    State &state = *_state;
    while (state.runNext()) {
    }
    std::unique_lock lock(state.mutex);
    state.ran.wait(lock, [&] { return state.doneCount == state.count; });
}

void runOnPool(qsizetype count, const std::function<void(qsizetype)> &work)
{
    if (count <= 1 || workPool()->maxThreadCount() <= 1) {
        for (qsizetype index = 0; index < count; ++index)
            work(index);
        return;
    }
    PoolRun run(count, [&work](qsizetype index) { work(index); });
    run.waitForAll();
}
