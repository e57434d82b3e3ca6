/*
 * Gathers provider changes into one refresh: a watch callback only sets a flag, and the scope's
 * flushed signal makes deliver act on it. The scope is found and connected at the first scope()
 * call, which watch and listen both make.
 */
#include "platform/ui/provider_watcher.h"

#include "platform/async/errors.h"

ProviderWatcher::ProviderWatcher(QWidget *owner, std::function<void()> onChange)
    : ProviderWatcher(owner, nullptr, std::move(onChange))
{
}

ProviderWatcher::ProviderWatcher(QWidget *owner, ProviderScope *scope, std::function<void()> onChange)
    : QObject(owner), _owner(owner), _scope(scope), _onChange(std::move(onChange))
{
}

ProviderWatcher::~ProviderWatcher()
{
    clear();
}

ProviderScope &ProviderWatcher::scope() const
{
    if (!_scope)
        _scope = ProviderScope::of(_owner ? static_cast<const QObject *>(_owner.data()) : parent());
    if (!_scope)
        throw StateError(QStringLiteral("no provider scope is attached above this widget"));
    // Connects once per scope; otherwise each call would add another connection to deliver.
    if (_connectedTo != _scope) {
        _connectedTo = _scope;
        connect(_scope, &ProviderScope::flushed, this, &ProviderWatcher::deliver);
    }
    return *_scope;
}

bool ProviderWatcher::isWatching(const ProviderBase &provider) const
{
    for (const auto &w : _watched)
        if (w.provider.sameProvider(provider) && w.subscription.isActive())
            return true;
    return false;
}

void ProviderWatcher::keep(const ProviderBase &provider, Subscription subscription)
{
    _watched.push_back(Watched{provider, std::move(subscription)});
}

void ProviderWatcher::clear()
{
    auto watched = std::move(_watched);
    _watched.clear();
    watched.clear(); // ends the subscriptions
}

void ProviderWatcher::changedByScope()
{
    _pending = true; // delivered once at the end of the flush
}

void ProviderWatcher::deliver()
{
    if (!_pending || !_owner)
        return;
    // Cleared before the calls below, so a change flagged during the refresh waits for a later
    // flush instead of being lost.
    _pending = false;
    // A slot on changed() may delete this watcher, so the guard is tested before members are read.
    QPointer<ProviderWatcher> self(this);
    emit changed();
    if (self && _owner && _onChange)
        _onChange();
}
