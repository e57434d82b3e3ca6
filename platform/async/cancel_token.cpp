#include "platform/async/cancel_token.h"

#include "platform/async/errors.h"

#include <map>

struct CancelToken::State {
    bool cancellable = true;
    bool cancelled = false;
    QString reason;
    quint64 nextId = 1;
    std::map<quint64, std::function<void(const QString &)>> callbacks;
};

CancelToken::CancelToken() : _state(std::make_shared<State>()) {}

CancelToken CancelToken::none()
{
    static const auto shared = [] {
        auto s = std::make_shared<State>();
        s->cancellable = false;
        return s;
    }();
    return CancelToken(shared);
}

void CancelToken::cancel(const QString &reason)
{
    if (!_state->cancellable || _state->cancelled)
        return;
    _state->cancelled = true;
    _state->reason = reason;
    // Callbacks may unregister others or themselves while we run; take them out first.
    auto callbacks = std::move(_state->callbacks);
    _state->callbacks.clear();
    for (auto &[id, cb] : callbacks)
        cb(reason);
}

bool CancelToken::isCancelled() const { return _state->cancelled; }

QString CancelToken::reason() const { return _state->reason; }

Subscription CancelToken::onCancel(std::function<void(const QString &)> callback) const
{
    if (_state->cancelled) {
        callback(_state->reason);
        return {};
    }
    if (!_state->cancellable)
        return {};
    const auto id = _state->nextId++;
    _state->callbacks.emplace(id, std::move(callback));
    std::weak_ptr<State> weak = _state;
    return Subscription([weak, id] {
        if (auto s = weak.lock())
            s->callbacks.erase(id);
    });
}

void CancelToken::throwIfCancelled() const
{
    if (_state->cancelled)
        throw CancelledError(_state->reason);
}
