#pragma once

#include <QCoro/QCoroTask>

#include <QDebug>

#include <exception>
#include <functional>

// QCoro 0.8 pitfalls (GCC 12):
// - `co_return someLvalue;` MOVES from the lvalue (QCoro's return_value(U&&) calls std::move),
//   so `co_return _member;` or `co_return *it;` empties the member or container entry. Return a
//   local copy (`T result = _member; co_return result;`) or a prvalue.
// - A temporary awaiter in `co_await Awaiter{...};` is destroyed twice by GCC 12; name it first.
// - So is a class temporary made by `?:` inside a co_await expression, as in
//   `co_await f(ok ? std::optional<QString>(x) : std::nullopt);`: compute it into a local first.
//
// Starts a task without awaiting it. An error is handed to `onError`, or written to the debug
// log when none is given; it never escapes into the event loop.
namespace detail {
template<typename T>
QCoro::Task<void> runDetached(QCoro::Task<T> task, std::function<void(std::exception_ptr)> onError)
{
    try {
        co_await std::move(task);
    } catch (...) {
        if (onError) {
            onError(std::current_exception());
        } else {
            try {
                throw;
            } catch (const std::exception &e) {
                qWarning().noquote() << "detached task failed:" << e.what();
            } catch (...) {
                qWarning().noquote() << "detached task failed";
            }
        }
    }
}
} // namespace detail

template<typename T>
void startDetached(QCoro::Task<T> &&task, std::function<void(std::exception_ptr)> onError = {})
{
    // QCoro tasks start eagerly; the wrapper frees itself when it finishes.
    detail::runDetached(std::move(task), std::move(onError));
}
