#pragma once

#include "platform/async/subscription.h"

#include <QString>

#include <functional>
#include <memory>

// A shared cancellation flag. Copies share one state: cancelling any copy cancels all of them.
// Operations register a callback with onCancel() and fail with CancelledError when it fires.
// A default-constructed token is live and can be cancelled; CancelToken::none() is never cancelled.
class CancelToken {
public:
    CancelToken();

    static CancelToken none();

    void cancel(const QString &reason = {});
    bool isCancelled() const;
    QString reason() const;

    // Calls `callback` once when the token is cancelled (at once, synchronously, when it already is).
    // Destroying the returned subscription unregisters it.
    Subscription onCancel(std::function<void(const QString &reason)> callback) const;

    // Throws CancelledError when cancelled.
    void throwIfCancelled() const;

    bool operator==(const CancelToken &other) const { return _state == other._state; }

private:
    struct State;
    explicit CancelToken(std::shared_ptr<State> state) : _state(std::move(state)) {}
    std::shared_ptr<State> _state;
};
