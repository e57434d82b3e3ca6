#include "platform/state/await_value.h"

#include "platform/async/post.h"

#include <coroutine>

namespace state_detail {

namespace {

struct ChangeWait {
    std::coroutine_handle<> handle;
    bool fired = false;
    bool ended = false; // the listener went away unheard: the scope ended

    void resume()
    {
        if (auto h = std::exchange(handle, nullptr))
            h.resume();
    }
};

// Owned by the listener; when the scope drops the listener unheard, wakes the waiter later.
struct ChangeGuard {
    std::shared_ptr<ChangeWait> wait;
    ~ChangeGuard()
    {
        if (!wait || wait->fired)
            return;
        wait->fired = true;
        wait->ended = true;
        postToMain([wait = wait] { wait->resume(); });
    }
};

struct ChangeAwaiter {
    std::shared_ptr<ChangeWait> wait;
    bool await_ready() const noexcept { return wait->fired; }
    void await_suspend(std::coroutine_handle<> h) noexcept { wait->handle = h; }
    void await_resume() const noexcept {}
};

Subscription listenForChange(const Ref &ref, const ProviderBase &provider, const std::shared_ptr<ChangeWait> &wait)
{
    auto guard = std::make_shared<ChangeGuard>();
    guard->wait = wait;
    return RefAccess::subscribe(ref, provider, [guard](const std::shared_ptr<const void> &, std::exception_ptr) {
        if (guard->wait->fired)
            return;
        guard->wait->fired = true;
        guard->wait->resume();
    });
}

} // namespace

QCoro::Task<void> nextChange(Ref ref, ProviderBase provider)
{
    auto wait = std::make_shared<ChangeWait>();
    Subscription subscription = listenForChange(ref, provider, wait);
    ChangeAwaiter awaiter{wait}; // named: GCC 12 destroys a temporary in co_await twice
    co_await awaiter;
    if (wait->ended)
        throw StateError(provider.name() + QStringLiteral(": the provider scope has ended"));
}

} // namespace state_detail
