#pragma once

#include "platform/async/completer.h"
#include "platform/async/post.h"
#include "platform/async/subscription.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// Broadcast streams: one StreamController<T> owns the stream and adds events; any number of
// listeners subscribe through Stream<T>. Delivery is posted to the main event loop, so a
// listener never runs inside the call that added the event. Events go to the listeners that
// were subscribed when the event was added (and are still subscribed at delivery). An event
// nobody listens to is dropped. close() delivers `onDone` after the pending events.
namespace detail {

template<typename T>
struct StreamState {
    struct Listener {
        std::function<void(const T &)> onData;
        std::function<void()> onDone;
    };
    bool closed = false;
    quint64 nextId = 1;
    std::map<quint64, Listener> listeners;
};

} // namespace detail

template<typename T>
class Stream {
public:
    Stream() = default;

    // Subscribes; cancel or destroy the subscription to stop listening.
    Subscription listen(std::function<void(const T &)> onData, std::function<void()> onDone = {}) const
    {
        if (!_state || _state->closed) {
            if (onDone)
                postToMain(std::move(onDone));
            return {};
        }
        const auto id = _state->nextId++;
        _state->listeners.emplace(id, typename detail::StreamState<T>::Listener{std::move(onData), std::move(onDone)});
        std::weak_ptr<detail::StreamState<T>> weak = _state;
        return Subscription([weak, id] {
            if (auto s = weak.lock())
                s->listeners.erase(id);
        });
    }

    // Awaits the next event; nullopt when the stream is (or becomes) closed.
    QCoro::Task<std::optional<T>> next() const
    {
        Completer<std::optional<T>> done;
        auto sub = listen([done](const T &v) mutable { done.complete(v); },
                          [done]() mutable { done.complete(std::nullopt); });
        auto waiting = done.future();
        std::optional<T> result = co_await waiting;
        co_return result;
    }

    bool isValid() const { return static_cast<bool>(_state); }
    int listenerCount() const { return _state ? int(_state->listeners.size()) : 0; }

private:
    template<typename>
    friend class StreamController;
    explicit Stream(std::shared_ptr<detail::StreamState<T>> state) : _state(std::move(state)) {}
    std::shared_ptr<detail::StreamState<T>> _state;
};

template<typename T>
class StreamController {
public:
    StreamController() : _state(std::make_shared<detail::StreamState<T>>()) {}
    StreamController(const StreamController &) = delete;
    StreamController &operator=(const StreamController &) = delete;
    ~StreamController() = default;

    Stream<T> stream() const { return Stream<T>(_state); }

    // Adds an event; ignored once closed.
    void add(T value)
    {
        if (_state->closed)
            return;
        std::vector<quint64> ids;
        ids.reserve(_state->listeners.size());
        for (const auto &entry : _state->listeners)
            ids.push_back(entry.first);
        if (ids.empty())
            return;
        std::weak_ptr<detail::StreamState<T>> weak = _state;
        postToMain([weak, ids = std::move(ids), value = std::move(value)] {
            for (auto id : ids) {
                auto s = weak.lock();
                if (!s)
                    return;
                auto it = s->listeners.find(id);
                if (it == s->listeners.end() || !it->second.onData)
                    continue;
                auto onData = it->second.onData; // the listener may unsubscribe while running
                onData(value);
            }
        });
    }

    void close()
    {
        if (_state->closed)
            return;
        _state->closed = true;
        // The listeners stay registered until the events added before close() have been
        // delivered (those deliveries are posted earlier); then each gets onDone.
        std::weak_ptr<detail::StreamState<T>> weak = _state;
        postToMain([weak, fallback = _state->listeners] {
            auto s = weak.lock();
            auto listeners = s ? std::move(s->listeners) : fallback;
            if (s)
                s->listeners.clear();
            for (const auto &entry : listeners)
                if (entry.second.onDone)
                    entry.second.onDone();
        });
    }

    bool isClosed() const { return _state->closed; }
    bool hasListeners() const { return !_state->listeners.empty(); }
    // True while someone listens or still holds a Stream handle that could listen later.
    bool isReferenced() const { return hasListeners() || _state.use_count() > 1; }

private:
    std::shared_ptr<detail::StreamState<T>> _state;
};
