/*
 * Turns the operations of a Ref, and of the RefAccess and NotifierCore helpers, into calls on the
 * scope's container. A Ref holds the container weakly, plus a raw element pointer that stays valid
 * while the container lives, so each operation locks the container before touching the element.
 * The generation tells the current build from a replaced one, and 0 marks a ref tied to no build.
 */
#include "platform/state/ref.h"


#include "platform/state/notifier.h"
#include "platform/state/scope_core.h"

namespace {

std::shared_ptr<state_detail::ScopeCore> liveCore(const std::weak_ptr<state_detail::ScopeCore> &weak)
{
    // A build or flush on the stack may still hold a disposed container, so a successful lock
    // alone does not mean the scope is live.
    auto core = weak.lock();
    return core && !core->isDisposed() ? core : nullptr;
}

} // namespace

std::shared_ptr<const void> Ref::fetch(const ProviderBase &provider, state_detail::Access access) const
{
    auto core = liveCore(_core);
    if (!core)
        throw StateError(provider.name() + QStringLiteral(": the provider scope has ended"));
    return core->fetch(_element, _generation, provider, access);
}

void Ref::listenRaw(const ProviderBase &provider, state_detail::RawListener listener) const
{
    auto core = liveCore(_core);
    if (!core || !_element || _generation == 0 || _generation != _element->generation)
        return; // the build is over: nothing would end the subscription
    auto &target = core->elementFor(provider);
    try {
        // With no reader the fetch records no dependency, so a change of the provider runs the
        // listener without rebuilding this one.
        core->fetch(nullptr, 0, provider, state_detail::Access::Read); // builds it
    } catch (...) {
        // Kept as the provider's failure; the listener hears of its next change.
    }
    // If that fetch ended the current build, addDisposer sees another generation and runs the
    // callback at once, which cancels the subscription.
    auto subscription = std::make_shared<Subscription>(core->listen(target, std::move(listener)));
    core->addDisposer(*_element, _generation, [subscription] { subscription->cancel(); });
}

void Ref::onDispose(std::function<void()> callback) const
{
    // A plain lock, not liveCore: for a disposed scope addDisposer still runs the callback at once
    // and logs what it throws.
    auto core = _core.lock();
    if (!core || !_element) {
        if (callback)
            callback();
        return;
    }
    // Generation 0 is bound to the element's present build, so the callback runs at the next
    // rebuild.
    core->addDisposer(*_element, _generation == 0 ? _element->generation : _generation, std::move(callback));
}

void Ref::invalidate(const ProviderBase &provider) const
{
    if (auto core = liveCore(_core))
        if (auto *element = core->find(provider))
            core->invalidate(*element);
}

void Ref::invalidateSelf() const
{
    if (auto core = liveCore(_core); core && _element)
        core->invalidate(*_element);
}

bool Ref::isCurrent() const
{
    auto core = liveCore(_core);
    // A controller's ref (generation 0) outlives rebuilds, but not the release of its element.
    return core && _element && !_element->released && (_generation == 0 || _generation == _element->generation);
}

QString Ref::name() const
{
    auto core = _core.lock();
    return core && _element ? _element->name : QString();
}

namespace state_detail {

std::shared_ptr<const void> RefAccess::value(const Ref &ref)
{
    auto core = liveCore(ref._core);
    return core && ref._element ? ref._element->value : nullptr;
}

void RefAccess::setValue(const Ref &ref, std::shared_ptr<const void> value)
{
    if (auto core = liveCore(ref._core); core && ref._element)
        core->setValue(*ref._element, ref._generation, std::move(value));
}

std::shared_ptr<void> RefAccess::controller(const Ref &ref)
{
    auto core = liveCore(ref._core);
    return core && ref._element ? ref._element->controller : nullptr;
}

void RefAccess::attachController(const Ref &ref, std::shared_ptr<void> controller, NotifierCore *notifier)
{
    auto core = liveCore(ref._core);
    if (!core || !ref._element)
        return;
    ref._element->controller = std::move(controller);
    // Generation 0 passes setValue's check after later rebuilds, so one controller can keep
    // setting state across them.
    notifier->_ref = Ref(ref._core, ref._element, 0);
}

Subscription RefAccess::subscribe(const Ref &ref, const ProviderBase &provider, RawListener listener)
{
    auto core = liveCore(ref._core);
    if (!core)
        throw StateError(provider.name() + QStringLiteral(": the provider scope has ended"));
    return core->listen(core->elementFor(provider), std::move(listener));
}

void RefAccess::beginAsyncBuild(const Ref &ref)
{
    if (auto core = liveCore(ref._core); core && ref._element && ref._generation == ref._element->generation)
        ref._element->openGeneration = ref._generation;
}

void RefAccess::endAsyncBuild(const Ref &ref)
{
    // If build 5 was replaced by build 8, which opened itself, the late end of 5 finds 8 and
    // leaves it open.
    if (auto core = liveCore(ref._core); core && ref._element && ref._element->openGeneration == ref._generation)
        ref._element->openGeneration = 0;
}

NotifierCore::~NotifierCore() = default;

bool NotifierCore::isDisposed() const
{
    return !_ref.isCurrent();
}

std::shared_ptr<const void> NotifierCore::rawState() const
{
    auto state = RefAccess::value(_ref);
    // The value is also null after a failed build or once the scope has ended, so reading then
    // throws too.
    if (!state)
        throw StateError(_ref.name() + QStringLiteral(": the state is read before the build gave one"));
    return state;
}

void NotifierCore::setRawState(std::shared_ptr<const void> state)
{
    RefAccess::setValue(_ref, std::move(state));
}

} // namespace state_detail
