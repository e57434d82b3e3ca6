/*
 * Puts a QObject in front of the core that holds the provider instances, and makes a scope
 * findable through the object tree. Reads, listening, invalidation and flushing go to the core,
 * which reports back through `onFlushed`. attachTo() stores the scope's pointer in a dynamic
 * property of a root object, of() climbs the parents to find it, and the destructor clears it so
 * that no root keeps a dangling pointer.
 */
#include "platform/state/provider_scope.h"

#include "platform/state/scope_core.h"

#include <QVariant>

namespace {
const char *const kScopeProperty = "_lettra_provider_scope";
} // namespace

ProviderScope::ProviderScope(std::vector<Override> overrides, QObject *parent)
    : QObject(parent), _core(std::make_shared<state_detail::ScopeCore>(std::move(overrides)))
{
    _core->onFlushed = [this] { emit flushed(); };
}

ProviderScope::~ProviderScope()
{
    // A root destroyed earlier reads as null here, and one since attached to another scope keeps
    // that scope's pointer.
    for (const auto &root : std::as_const(_attached))
        if (root && root->property(kScopeProperty).value<QObject *>() == this)
            root->setProperty(kScopeProperty, QVariant());
    // The callback captures `this`, so it is detached before disposal starts.
    _core->onFlushed = nullptr;
    _core->dispose();
    _core.reset();
}

std::shared_ptr<const void> ProviderScope::fetch(const ProviderBase &provider, bool controller) const
{
    return _core->fetch(nullptr, 0, provider,
                        controller ? state_detail::Access::Controller : state_detail::Access::Read);
}

Subscription ProviderScope::listenRaw(const ProviderBase &provider, state_detail::RawListener listener)
{
    // Obtained outside the try: a failed build still leaves an element to listen to, while an
    // exception from elementFor() itself reaches the caller.
    auto &element = _core->elementFor(provider);
    try {
        _core->fetch(nullptr, 0, provider, state_detail::Access::Read);
    } catch (...) {
        // The failure is kept by the provider and reaches the listener's error callback on
        // its next change; the subscription itself stands.
    }
    return _core->listen(element, std::move(listener));
}

Ref ProviderScope::ref() const
{
    return state_detail::RefAccess::scopeRef(_core);
}

void ProviderScope::invalidate(const ProviderBase &provider)
{
    if (auto *element = _core->find(provider))
        _core->invalidate(*element);
}

void ProviderScope::flush()
{
    _core->flush();
}

bool ProviderScope::contains(const ProviderBase &provider) const
{
    auto *element = _core->find(provider);
    // An element can exist before its first build, so finding one is not enough.
    return element && element->status != state_detail::Status::Unbuilt;
}

QStringList ProviderScope::builtNames() const
{
    return _core->builtNames();
}

void ProviderScope::attachTo(QObject *root)
{
    if (!root)
        return;
    root->setProperty(kScopeProperty, QVariant::fromValue<QObject *>(this));
    _attached.append(root);
}

ProviderScope *ProviderScope::of(const QObject *object)
{
    // Starts at the object itself, so the nearest attachment wins; a null object gives null.
    for (auto *o = object; o; o = o->parent()) {
        const auto value = o->property(kScopeProperty);
        // A property that holds no live ProviderScope pointer does not end the climb.
        if (value.isValid())
            if (auto *scope = qobject_cast<ProviderScope *>(value.value<QObject *>()))
                return scope;
    }
    return nullptr;
}
