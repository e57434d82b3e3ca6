#pragma once

#include "platform/async/subscription.h"
#include "platform/state/provider_base.h"

#include <QtGlobal>

#include <exception>
#include <functional>
#include <memory>

namespace state_detail {
struct RefAccess;
enum class Access { Read, Watch, Controller };
} // namespace state_detail

// What a build gets to reach other providers. A Ref is a small handle: builds may copy it
// (asynchronous builds take it by value) and controllers keep one for their operations.
//
// - watch(p): the value of p, and p becomes a dependency of this build: when p's value
//   changes, this provider is rebuilt (its disposal callbacks run first), and in turn the
//   providers that watch it. Only a running build records dependencies (an asynchronous
//   build until it finishes); a ref kept past its build, and a controller's ref, read
//   without recording.
// - read(p): the value of p once; later changes of p do not rebuild this provider.
// - listen(p, cb): runs cb after each change of p until this provider is rebuilt or the
//   scope ends (side effects that must not rebuild the provider).
// - onDispose(cb): runs when this provider is rebuilt or the scope ends.
// Reading a provider whose build failed rethrows that failure. Reading after the scope has
// ended throws StateError.
class Ref {
public:
    Ref() = default;

    template<typename P>
    typename P::Value watch(const P &provider) const
    {
        return P::fromRaw(fetch(provider, P::kReadsController ? state_detail::Access::Controller
                                                              : state_detail::Access::Watch));
    }

    template<typename P>
    typename P::Value read(const P &provider) const
    {
        return P::fromRaw(fetch(provider, P::kReadsController ? state_detail::Access::Controller
                                                              : state_detail::Access::Read));
    }

    template<typename P>
    void listen(const P &provider, std::function<void(const typename P::Value &)> onChange,
                std::function<void(std::exception_ptr)> onError = {}) const
    {
        static_assert(!P::kReadsController, "listen to the provider, not to its controller");
        listenRaw(provider, [onChange = std::move(onChange), onError = std::move(onError)](
                                const std::shared_ptr<const void> &raw, std::exception_ptr error) {
            if (error) {
                if (onError)
                    onError(error);
            } else if (raw && onChange) {
                onChange(*static_cast<const typename P::Value *>(raw.get()));
            }
        });
    }

    // Registers a callback for this build's end (rebuild or scope end). Callbacks run in the
    // reverse order of registration. A callback given to a ref whose build is already over
    // runs at once.
    void onDispose(std::function<void()> callback) const;

    // Marks a provider for rebuilding (it rebuilds at the next flush or read).
    void invalidate(const ProviderBase &provider) const;
    void invalidateSelf() const;

    // True while the scope lives and the build this ref belongs to is the current one.
    bool isCurrent() const;
    // The diagnostic name of the provider this ref belongs to.
    QString name() const;

private:
    friend struct state_detail::RefAccess;
    friend class state_detail::ScopeCore;
    Ref(std::weak_ptr<state_detail::ScopeCore> core, state_detail::Element *element, quint64 generation)
        : _core(std::move(core)), _element(element), _generation(generation) {}

    std::shared_ptr<const void> fetch(const ProviderBase &provider, state_detail::Access access) const;
    void listenRaw(const ProviderBase &provider, state_detail::RawListener listener) const;

    std::weak_ptr<state_detail::ScopeCore> _core;
    state_detail::Element *_element = nullptr;
    quint64 _generation = 0; // 0: not a build, never records dependencies
};

namespace state_detail {

class NotifierCore;

// Low-level access for the provider kinds' recipes; not for application code.
struct RefAccess {
    // The provider's stored value, or null before the first one.
    static std::shared_ptr<const void> value(const Ref &ref);
    // Stores a new value; dropped when the ref's build is no longer current or the scope ended.
    // Watchers are told when the value differs from the previous one.
    static void setValue(const Ref &ref, std::shared_ptr<const void> value);
    // The provider's controller object (notifier kinds), or null before it was created.
    static std::shared_ptr<void> controller(const Ref &ref);
    static void attachController(const Ref &ref, std::shared_ptr<void> controller, NotifierCore *notifier);
    // Subscribes to the provider's changes for as long as the subscription lives (a scope-level
    // listen); throws StateError when the scope has ended.
    static Subscription subscribe(const Ref &ref, const ProviderBase &provider, RawListener listener);
    // Marks the ref's build as continuing asynchronously (its watches still record) until
    // endAsyncBuild.
    static void beginAsyncBuild(const Ref &ref);
    static void endAsyncBuild(const Ref &ref);
    // A ref of the scope itself: reads without recording anything.
    static Ref scopeRef(std::weak_ptr<ScopeCore> core) { return Ref(std::move(core), nullptr, 0); }
};

} // namespace state_detail
