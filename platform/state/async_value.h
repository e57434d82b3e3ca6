#pragma once

#include "platform/async/errors.h"

#include <QString>
#include <QtCore/qtypeinfo.h>

#include <exception>
#include <optional>
#include <utility>

namespace state_detail {
// The readable message of an exception ("what()", or the message of a StateError).
QString describeException(std::exception_ptr error);
} // namespace state_detail

// The value of something that arrives asynchronously: loading, data or an error. A loading or
// failed value may still carry the data it had before (while reloading, or after a later
// failure), so screens can keep showing the last data:
//
//   loading()            isLoading, no value
//   data(v)              hasValue
//   failure(e)           hasError
//   x.withPrevious(old)  x, carrying old's data when x has none
template<typename T>
class AsyncValue {
public:
    using ValueType = T;

    AsyncValue() = default; // loading

    static AsyncValue loading() { return AsyncValue(); }
    static AsyncValue data(T value)
    {
        AsyncValue v;
        v._loading = false;
        v._value.emplace(std::move(value));
        return v;
    }
    static AsyncValue failure(std::exception_ptr error)
    {
        AsyncValue v;
        v._loading = false;
        v._error = std::move(error);
        return v;
    }
    template<typename E>
    static AsyncValue failure(E exception)
    {
        return failure(std::make_exception_ptr(std::move(exception)));
    }

    // This value, carrying the data of `previous` when this one is loading or failed.
    AsyncValue withPrevious(const AsyncValue &previous) const
    {
        AsyncValue v = *this;
        if (!v._error && !v._loading)
            return v;
        if (!v._value && previous._value)
            v._value = previous._value;
        return v;
    }

    bool isLoading() const { return _loading; }
    bool hasValue() const { return _value.has_value(); }
    bool hasError() const { return static_cast<bool>(_error); }
    std::exception_ptr error() const { return _error; }
    QString errorMessage() const { return _error ? state_detail::describeException(_error) : QString(); }

    // The data, current or previous; nullopt while there is none. (On a temporary, such as
    // `scope.read(p).valueOrNull()`, these give copies, so nothing dangles.)
    const std::optional<T> &valueOrNull() const & { return _value; }
    std::optional<T> valueOrNull() && { return std::move(_value); }
    T valueOr(T fallback) const { return _value ? *_value : std::move(fallback); }
    // The data; rethrows the error, or throws StateError while loading without data.
    const T &requireValue() const &
    {
        checkValue();
        return *_value;
    }
    T requireValue() &&
    {
        checkValue();
        return std::move(*_value);
    }

    // Dispatches on the kind: loading (also when reloading with previous data), error (also
    // with previous data), else data.
    template<typename OnData, typename OnLoading, typename OnError>
    decltype(auto) when(OnData &&onData, OnLoading &&onLoading, OnError &&onError) const
    {
        if (_loading)
            return onLoading();
        if (_error)
            return onError(_error);
        return onData(*_value);
    }

    bool operator==(const AsyncValue &other) const
        requires QTypeTraits::has_operator_equal_v<T>
    {
        return _loading == other._loading && _error == other._error && _value == other._value;
    }

private:
    void checkValue() const
    {
        if (_error && !_loading)
            std::rethrow_exception(_error);
        if (!_value)
            throw StateError(QStringLiteral("the value is still loading"));
    }

    std::optional<T> _value;
    std::exception_ptr _error;
    bool _loading = true;
};
