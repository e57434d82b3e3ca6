#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>

// Runs a nested event loop until `task` finishes and returns its result or rethrows its
// error. For tests and tools only: application code awaits instead. Gives up with
// std::runtime_error after `timeoutMs` so a broken test fails instead of hanging.
// (QCoro::waitFor never returns when the task throws.)
namespace detail {
template<typename T>
QCoro::Task<void> runToLoop(QCoro::Task<T> task, QEventLoop &loop, bool &finished, std::optional<T> &result,
                            std::exception_ptr &error)
{
    try {
        result.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
    finished = true;
    loop.quit();
}

inline QCoro::Task<void> runToLoop(QCoro::Task<void> task, QEventLoop &loop, bool &finished, std::exception_ptr &error)
{
    try {
        co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
    finished = true;
    loop.quit();
}

inline void runLoop(QEventLoop &loop, const bool &finished, int timeoutMs)
{
    if (finished)
        return;
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    timer.start(timeoutMs);
    while (!finished && !timedOut)
        loop.exec();
    if (!finished)
        throw std::runtime_error("syncWait: the task did not finish in time");
}
} // namespace detail

template<typename T>
T syncWait(QCoro::Task<T> &&task, int timeoutMs = 60000)
{
    QEventLoop loop;
    bool finished = false;
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>) {
        auto runner = detail::runToLoop(std::move(task), loop, finished, error);
        detail::runLoop(loop, finished, timeoutMs);
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<T> result;
        auto runner = detail::runToLoop(std::move(task), loop, finished, result, error);
        detail::runLoop(loop, finished, timeoutMs);
        if (error)
            std::rethrow_exception(error);
        return std::move(*result);
    }
}
