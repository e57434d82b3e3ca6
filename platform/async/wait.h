#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

// Runs a nested event loop until `task` finishes and returns its result or rethrows its
// error. For tests and tools only: application code awaits instead. Gives up with
// std::runtime_error after `timeoutMs` so a broken test fails instead of hanging; a task that
// finishes after that writes into shared state, never into this function's frame.
// (QCoro::waitFor never returns when the task throws.)
namespace detail {

template<typename T>
struct SyncWaitState {
    QEventLoop *loop = nullptr;
    bool finished = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
};

template<typename T>
QCoro::Task<void> runToState(QCoro::Task<T> task, std::shared_ptr<SyncWaitState<T>> state)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            state->result.emplace(co_await std::move(task));
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->finished = true;
    if (state->loop)
        state->loop->quit();
}

} // namespace detail

template<typename T>
T syncWait(QCoro::Task<T> &&task, int timeoutMs = 60000)
{
    auto state = std::make_shared<detail::SyncWaitState<T>>();
    QEventLoop loop;
    state->loop = &loop;
    detail::runToState<T>(std::move(task), state);
    if (!state->finished) {
        bool timedOut = false;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
            timedOut = true;
            loop.quit();
        });
        timer.start(timeoutMs);
        while (!state->finished && !timedOut)
            loop.exec();
    }
    state->loop = nullptr;
    if (!state->finished)
        throw std::runtime_error("syncWait: the task did not finish in time");
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->result);
}
