#pragma once

#include <QCoro/QCoroTask>

#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

// A value that is set at most once and awaited by any number of waiters. A waiter that comes
// after the value was set gets it at once; earlier waiters resume, in order, inside complete().
template<typename T>
class Completer {
public:
    Completer() : _state(std::make_shared<State>()) {}

    bool isCompleted() const { return _state->value.has_value(); }
    const std::optional<T> &value() const { return _state->value; }

    // Sets the value and resumes the waiters; ignored when a value is already set.
    void complete(T value)
    {
        if (_state->value)
            return;
        _state->value = std::move(value);
        auto waiters = std::move(_state->waiters);
        _state->waiters.clear();
        for (auto handle : waiters)
            handle.resume();
    }

    QCoro::Task<T> future() const
    {
        auto state = _state;
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->value.has_value(); }
            void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
            void await_resume() const noexcept {}
        };
        // A named awaiter: GCC 12 destroys a temporary in a co_await expression twice.
        Awaiter awaiter{state};
        co_await awaiter;
        // Return a copy: QCoro's return_value moves from any lvalue it is given, which would
        // empty the stored value for the next waiter.
        T result = *state->value;
        co_return result;
    }

private:
    struct State {
        std::optional<T> value;
        std::vector<std::coroutine_handle<>> waiters;
    };
    std::shared_ptr<State> _state;
};
