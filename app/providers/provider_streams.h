#pragma once

#include "platform/async/post.h"
#include "platform/async/stream.h"
#include "platform/async/subscription.h"
#include "platform/state/ref.h"

#include <memory>
#include <optional>

// Small stream adaptors for provider builds. Each stream ends (and stops listening to its
// source) when the build that made it ends.

// The mapped events of `source`.
template<typename T, typename S, typename F>
Stream<T> mapStream(Ref &ref, const Stream<S> &source, F map)
{
    auto controller = std::make_shared<StreamController<T>>();
    auto subscription = std::make_shared<Subscription>(source.listen(
        [weak = std::weak_ptr<StreamController<T>>(controller), map](const S &event) {
            if (const auto c = weak.lock())
                c->add(map(event));
        },
        [weak = std::weak_ptr<StreamController<T>>(controller)] {
            if (const auto c = weak.lock())
                c->close();
        }));
    ref.onDispose([controller, subscription] {
        subscription->cancel();
        controller->close();
    });
    return controller->stream();
}

// `first` for whoever listens once the build has returned, then the events of `rest`.
template<typename T>
Stream<T> startingWith(Ref &ref, T first, std::optional<Stream<T>> rest = std::nullopt)
{
    auto controller = std::make_shared<StreamController<T>>();
    std::weak_ptr<StreamController<T>> weak = controller;
    postToMain([weak, first] {
        if (auto c = weak.lock())
            c->add(first);
    });
    auto subscription = std::make_shared<Subscription>();
    if (rest)
        *subscription = rest->listen([weak](const T &event) {
            if (auto c = weak.lock())
                c->add(event);
        });
    ref.onDispose([controller, subscription] {
        subscription->cancel();
        controller->close();
    });
    return controller->stream();
}
