#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

// Work split into indexes run on the work pool (workPool()) and the calling thread together. All
// helpers are asked for at once (QtConcurrent's map wakes its threads one after another, each a
// scheduler wake-up later than the one before), and the calling thread takes indexes as well
// instead of only waiting, so a busy or slow-to-wake pool never stalls the work: at worst the
// calling thread does all of it. Indexes are handed out in ascending order; `work` must not throw.
class PoolRun {
public:
    // Starts running work(0) … work(count - 1) on the pool.
    PoolRun(qsizetype count, std::function<void(qsizetype)> work);
    // Waits for every index (running the ones not taken yet).
    ~PoolRun();
    PoolRun(const PoolRun &) = delete;
    PoolRun &operator=(const PoolRun &) = delete;

    // Returns once work(index) has run, running the indexes no thread has taken yet meanwhile
    // (`index` itself too, if nobody has). For callers that use the results in order.
    void waitFor(qsizetype index);
    void waitForAll();

    struct State;

private:
    std::shared_ptr<State> _state;
};

// work(0) … work(count - 1) as above; returns when all have run.
void runOnPool(qsizetype count, const std::function<void(qsizetype)> &work);
