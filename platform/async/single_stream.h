#pragma once

#include "platform/async/completer.h"
#include "platform/async/errors.h"
#include "platform/async/post.h"
#include "platform/async/subscription.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

// A single-subscription stream: one listener, and every event added before it came is kept
// for it (data, errors and the end, in order). Delivery is posted to the main event loop, as
// with StreamController. Cancelling the subscription drops what is buffered and what follows.
namespace detail {

template<typename T>
struct SingleStreamState {
    struct Event {
        std::optional<T> value;
        std::exception_ptr error; // an error event when set
        bool done = false;
    };
    std::deque<Event> buffer;
    bool listened = false;
    bool cancelled = false;
    bool closed = false;
    bool flushPosted = false;
    std::function<void(const T &)> onData;
    std::function<void(std::exception_ptr)> onError;
    std::function<void()> onDone;
    Completer<bool> doneDelivered;

    static void flush(const std::shared_ptr<SingleStreamState> &state)
    {
        if (!state->listened || state->cancelled || state->flushPosted || state->buffer.empty())
            return;
        state->flushPosted = true;
        // The delivery keeps the state alive: what was added reaches the listener even when
        // the producer has let go of the stream in the meantime.
        postToMain([s = state] {
            s->flushPosted = false;
            while (!s->buffer.empty() && !s->cancelled) {
                Event event = std::move(s->buffer.front());
                s->buffer.pop_front();
                if (event.done) {
                    auto onDone = std::move(s->onDone);
                    s->onData = nullptr;
                    s->onError = nullptr;
                    if (onDone)
                        onDone();
                    s->doneDelivered.complete(true);
                    return;
                }
                if (event.error) {
                    if (auto onError = s->onError)
                        onError(event.error);
                } else if (auto onData = s->onData) {
                    onData(*event.value);
                }
            }
        });
    }
};

} // namespace detail

template<typename T>
class SingleStream {
public:
    SingleStream() = default;

    // The one subscription; a second listen() throws StateError.
    Subscription listen(std::function<void(const T &)> onData, std::function<void(std::exception_ptr)> onError = {},
                        std::function<void()> onDone = {}) const
    {
        if (!_state)
            throw StateError(QStringLiteral("SingleStream: no stream"));
        if (_state->listened)
            throw StateError(QStringLiteral("SingleStream: already listened to"));
        _state->listened = true;
        _state->onData = std::move(onData);
        _state->onError = std::move(onError);
        _state->onDone = std::move(onDone);
        detail::SingleStreamState<T>::flush(_state);
        std::weak_ptr<detail::SingleStreamState<T>> weak = _state;
        return Subscription([weak] {
            if (auto s = weak.lock()) {
                s->cancelled = true;
                s->buffer.clear();
                s->onData = nullptr;
                s->onError = nullptr;
                s->onDone = nullptr;
                s->doneDelivered.complete(false);
            }
        });
    }

    // Every data event until the end; rethrows the first error event. For tests and tools.
    QCoro::Task<QList<T>> toList() const
    {
        struct Collected {
            QList<T> values;
            std::exception_ptr error;
            Completer<bool> ended;
        };
        auto collected = std::make_shared<Collected>();
        auto sub = listen([collected](const T &value) { collected->values.append(value); },
                          [collected](std::exception_ptr error) {
                              if (!collected->error)
                                  collected->error = error;
                          },
                          [collected] { collected->ended.complete(true); });
        auto ending = collected->ended.future();
        co_await ending;
        if (collected->error)
            std::rethrow_exception(collected->error);
        QList<T> values = collected->values;
        co_return values;
    }

    bool isValid() const { return static_cast<bool>(_state); }

private:
    template<typename>
    friend class SingleStreamController;
    explicit SingleStream(std::shared_ptr<detail::SingleStreamState<T>> state) : _state(std::move(state)) {}
    std::shared_ptr<detail::SingleStreamState<T>> _state;
};

template<typename T>
class SingleStreamController {
public:
    SingleStreamController() : _state(std::make_shared<detail::SingleStreamState<T>>()) {}
    SingleStreamController(const SingleStreamController &) = delete;
    SingleStreamController &operator=(const SingleStreamController &) = delete;

    SingleStream<T> stream() const { return SingleStream<T>(_state); }

    // Adds an event; ignored once closed.
    void add(T value) { push({std::move(value), nullptr, false}); }
    void addError(std::exception_ptr error) { push({std::nullopt, std::move(error), false}); }
    // Ends the stream after the events added before; later calls do nothing.
    void close()
    {
        if (_state->closed)
            return;
        push({std::nullopt, nullptr, true});
        _state->closed = true;
    }

    bool isClosed() const { return _state->closed; }
    bool hasListener() const { return _state->listened && !_state->cancelled; }
    // Completes once the end has been delivered to the listener (or the listener left).
    QCoro::Task<void> doneDelivered() const
    {
        auto waiting = _state->doneDelivered.future();
        co_await waiting;
    }

private:
    void push(typename detail::SingleStreamState<T>::Event event)
    {
        if (_state->closed || _state->cancelled)
            return;
        _state->buffer.push_back(std::move(event));
        detail::SingleStreamState<T>::flush(_state);
    }

    std::shared_ptr<detail::SingleStreamState<T>> _state;
};
