#pragma once

#include "platform/async/subscription.h"
#include "platform/state/provider_scope.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

// Lets a widget watch providers and refresh itself. The watcher is a child of the widget, so
// it is released with it; its subscriptions end then and it never calls into a destroyed
// widget. The scope is the one given, or else the one attached to the widget or one of its
// ancestors (ProviderScope::attachTo), looked up at the first use.
//
//   MailListView::MailListView(QWidget *parent) : QWidget(parent)
//   {
//       _watcher = new ProviderWatcher(this, [this] { refresh(); });
//   }
//   void MailListView::refresh()
//   {
//       const auto rows = _watcher->watch(mailListProvider(_query)); // AsyncValue<QList<MailRow>>
//       ...
//   }
//
// watch() subscribes once per provider. After changes of watched providers, the refresh
// callback runs once and changed() is emitted once, at the end of the scope's flush that told
// of them (never inside the call that made the change). listen() callbacks run per change.
class ProviderWatcher : public QObject {
    Q_OBJECT
public:
    explicit ProviderWatcher(QWidget *owner, std::function<void()> onChange = {});
    ProviderWatcher(QWidget *owner, ProviderScope *scope, std::function<void()> onChange = {});
    ~ProviderWatcher() override;

    // The scope in use; throws StateError when none is given or attached above the widget.
    ProviderScope &scope() const;

    // The provider's current value; its later changes refresh the widget. Rethrows the
    // provider's failure like ProviderScope::read (the widget still refreshes when it changes).
    template<typename P>
    typename P::Value watch(const P &provider)
    {
        auto &s = scope();
        if (!isWatching(provider))
            keep(provider, s.listen(
                               provider, [this](const typename P::Value &) { changedByScope(); },
                               [this](std::exception_ptr) { changedByScope(); }));
        return s.read(provider);
    }

    // Calls `onChange` with each new value of the provider while the widget lives.
    template<typename P>
    void listen(const P &provider, std::function<void(const typename P::Value &)> onChange)
    {
        keep(provider, scope().listen(provider, [owner = _owner, onChange = std::move(onChange)](
                                                    const typename P::Value &value) {
            if (owner && onChange)
                onChange(value);
        }));
    }

    // Ends every subscription.
    void clear();

signals:
    void changed();

private:
    bool isWatching(const ProviderBase &provider) const;
    void keep(const ProviderBase &provider, Subscription subscription);
    void changedByScope();
    void deliver();

    QPointer<QWidget> _owner;
    mutable QPointer<ProviderScope> _scope;
    std::function<void()> _onChange;
    bool _pending = false;
    mutable QPointer<ProviderScope> _connectedTo;
    struct Watched {
        ProviderBase provider;
        Subscription subscription;
    };
    std::vector<Watched> _watched;
};
