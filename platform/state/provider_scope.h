#pragma once

#include "platform/async/subscription.h"
#include "platform/state/provider_base.h"
#include "platform/state/ref.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <exception>
#include <functional>
#include <memory>
#include <vector>

// The state scope: holds one instance of every provider used in it (one per argument for
// families). A provider is built on first use and stays built for the scope's life, also
// when nothing watches it. Destroying the scope runs every disposal callback, newest build
// first (so a provider is disposed before the providers it used), then releases the values.
// Overrides given at creation replace a provider's (or a whole family's) build in this scope;
// a new start-up result means a new scope, in which everything is built afresh.
//
// Change propagation is synchronous and deterministic: when a value changes (a controller's
// setState, a stream event, a finished asynchronous build, an invalidation), the providers
// that watched it are marked stale at once and any read of them rebuilds them first. The
// remaining stale providers are rebuilt, and listeners are called, by flush(), which the
// scope posts to the main event loop by itself; tests call flush() directly. So a listener
// never runs inside the call that changed the value; it hears of the latest value once per
// flush, and only when the value differs (operator== when the type has one, else always).
// Errors thrown by builds are kept and rethrown to every reader; stream and asynchronous
// providers hold them as AsyncValue errors instead. Everything runs on the main thread.
class ProviderScope : public QObject {
    Q_OBJECT
public:
    explicit ProviderScope(std::vector<Override> overrides = {}, QObject *parent = nullptr);
    ~ProviderScope() override;

    // The provider's value (built first if needed), without subscribing to it. Rethrows the
    // provider's build failure; StateError for a dependency cycle or after the scope ended.
    template<typename P>
    typename P::Value read(const P &provider) const
    {
        return P::fromRaw(fetch(provider, P::kReadsController));
    }

    // Calls onChange with each new value of the provider (onError with a build failure) from
    // flush(), until the subscription ends. The provider is built if it was not yet.
    template<typename P>
    Subscription listen(const P &provider, std::function<void(const typename P::Value &)> onChange,
                        std::function<void(std::exception_ptr)> onError = {})
    {
        static_assert(!P::kReadsController, "listen to the provider, not to its controller");
        return listenRaw(provider, [onChange = std::move(onChange), onError = std::move(onError)](
                                       const std::shared_ptr<const void> &raw, std::exception_ptr error) {
            if (error) {
                if (onError)
                    onError(error);
            } else if (raw && onChange) {
                onChange(*static_cast<const typename P::Value *>(raw.get()));
            }
        });
    }

signals:
    // Emitted at the end of a flush that called listeners (after all of them ran).
    void flushed();

public:
    // A Ref for objects made outside providers: reads from this scope, records nothing.
    Ref ref() const;

    // Marks the provider for rebuilding (no effect when it was never built).
    void invalidate(const ProviderBase &provider);
    // Rebuilds stale providers and calls listeners until nothing is pending.
    void flush();
    // Whether the provider has been built in this scope.
    bool contains(const ProviderBase &provider) const;
    // Diagnostic names of the built providers, in creation order.
    QStringList builtNames() const;

    // Makes the scope findable from `root` and every object below it (see of()).
    void attachTo(QObject *root);
    // The scope attached to `object` or to its nearest ancestor; null when there is none.
    static ProviderScope *of(const QObject *object);

private:
    std::shared_ptr<const void> fetch(const ProviderBase &provider, bool controller) const;
    Subscription listenRaw(const ProviderBase &provider, state_detail::RawListener listener);

    std::shared_ptr<state_detail::ScopeCore> _core;
    QList<QPointer<QObject>> _attached;
};
