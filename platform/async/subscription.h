#pragma once

#include <functional>
#include <utility>

// A handle that undoes a registration (a stream listener, a timer, a cancel callback) when it
// is cancelled or destroyed. Move-only, so a registration has exactly one owner.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : _cancel(std::move(cancel)) {}
    Subscription(Subscription &&other) noexcept : _cancel(std::exchange(other._cancel, nullptr)) {}
    Subscription &operator=(Subscription &&other) noexcept
    {
        if (this != &other) {
            cancel();
            _cancel = std::exchange(other._cancel, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription &) = delete;
    Subscription &operator=(const Subscription &) = delete;
    ~Subscription() { cancel(); }

    void cancel()
    {
        if (auto fn = std::exchange(_cancel, nullptr))
            fn();
    }
    // Keeps the registration alive for good (the registered callback must outlive it safely).
    void detach() { _cancel = nullptr; }
    bool isActive() const { return static_cast<bool>(_cancel); }

private:
    std::function<void()> _cancel;
};
