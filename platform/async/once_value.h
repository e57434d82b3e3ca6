#pragma once

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

// A result that is set at most once, to a value or a failure, and awaited by any number of
// waiters (Completer that can fail). A waiter that comes after it was set gets it at once;
// earlier waiters resume, in order, inside complete() or fail(). A failure nobody awaits is
// simply kept.
template<typename T>
class OnceValue {
public:
    OnceValue() : _state(std::make_shared<State>()) {}

    bool isSet() const { return _state->value.has_value() || _state->error; }
    const std::optional<T> &value() const { return _state->value; }
    std::exception_ptr error() const { return _state->error; }

    // Sets the value; ignored once set.
    void complete(T value)
    {
        if (isSet())
            return;
        _state->value = std::move(value);
        resume();
    }
    // Sets the failure; ignored once set.
    void fail(std::exception_ptr error)
    {
        if (isSet() || !error)
            return;
        _state->error = std::move(error);
        resume();
    }

    // The value, or rethrows the failure.
    QCoro::Task<T> future() const
    {
        auto state = _state;
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->value.has_value() || state->error; }
            void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
            void await_resume() const noexcept {}
        };
        // A named awaiter: GCC 12 destroys a temporary in a co_await expression twice.
        Awaiter awaiter{state};
        co_await awaiter;
        if (state->error)
            std::rethrow_exception(state->error);
        T result = *state->value; // a copy: co_return moves from lvalues
        co_return result;
    }

private:
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
    };

    void resume()
    {
        auto waiters = std::move(_state->waiters);
        _state->waiters.clear();
        for (auto handle : waiters)
            handle.resume();
    }

    std::shared_ptr<State> _state;
};
