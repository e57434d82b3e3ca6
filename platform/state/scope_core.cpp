/*
 * Keeps one element per provider in use, builds it on first fetch and rebuilds it when something
 * it watched changes. A fetch refreshes the element's sources, then the element; the recipe stores
 * its value through setValue, which marks direct watchers stale and listeners pending. Both lead
 * to one posted flush, which rebuilds the stale elements, calls the listeners and releases
 * unwatched elements. Generations, drawn from one counter, let late calls from a replaced build be
 * recognised. User callbacks can end the scope at many points, so _disposed is checked again after
 * them.
 */
#include "platform/state/scope_core.h"

#include "platform/async/post.h"
#include "platform/state/async_value.h"

#include <QDebug>

#include <algorithm>

namespace state_detail {

namespace {

// Rounds of rebuild-and-notify one flush() runs before it yields to the event loop; only
// listeners that keep changing what they listen to get near it.
constexpr int kMaxFlushRounds = 100;

void eraseOne(std::vector<Element *> &list, Element *element)
{
    // One match is enough, since fetch records a watcher at most once per dependency; a missing
    // element is ignored.
    auto it = std::find(list.begin(), list.end(), element);
    if (it != list.end())
        list.erase(it);
}

void warnCallbackFailure(const QString &what, const QString &name, std::exception_ptr error)
{
    qWarning().noquote() << what << name << describeException(error);
}

} // namespace

ScopeCore::ScopeCore(std::vector<Override> overrides)
{
    for (auto &o : overrides) {
        if (o._familyFactory) {
            _familyOverrides[o._key.origin.get()] = std::move(o._familyFactory);
            // The map above is keyed by the origin's address, so the origin is kept alive to stop
            // another object from taking that address.
            _overriddenFamilies.push_back(o._key.origin);
        } else {
            _overrides[o._key] = std::move(o._recipe);
        }
    }
}

ScopeCore::~ScopeCore()
{
    dispose();
    _index.clear();
    // The order is computed before the elements are moved out. Destroying them one by one in that
    // order frees a provider's value and controller before those of the providers it used, which
    // the vector's own destruction would not ensure.
    const auto order = newestFirst();
    std::vector<std::unique_ptr<Element>> owned = std::move(_elements);
    _elements.clear();
    for (auto *element : order) {
        auto it = std::find_if(owned.begin(), owned.end(), [element](const auto &e) { return e.get() == element; });
        it->reset();
    }
}

std::shared_ptr<const Recipe> ScopeCore::recipeFor(const ProviderBase &provider) const
{
    // An override of the exact key wins over one of its family, and the provider's own recipe
    // comes last.
    if (auto it = _overrides.find(provider.key()); it != _overrides.end())
        return it->second;
    if (provider.key().arg) {
        if (auto it = _familyOverrides.find(provider.key().origin.get()); it != _familyOverrides.end())
            return it->second(*provider.key().arg);
    }
    return provider.recipe();
}

Element *ScopeCore::find(const ProviderBase &provider) const
{
    auto it = _index.find(provider.key());
    return it == _index.end() ? nullptr : it->second;
}

Element &ScopeCore::elementFor(const ProviderBase &provider)
{
    if (_disposed)
        throw StateError(provider.name() + QStringLiteral(": the provider scope has ended"));
    if (auto *existing = find(provider))
        return *existing;
    auto element = std::make_unique<Element>();
    element->key = provider.key();
    element->name = provider.name();
    element->recipe = recipeFor(provider);
    // Thrown before the element is added anywhere, so a provider without a recipe leaves no trace
    // in the scope.
    if (!element->recipe)
        throw StateError(element->name + QStringLiteral(": the provider has no build"));
    // Elements are not removed from the vector before the destructor, even when released, so its
    // size gives each one a unique order, which _stale uses as its key.
    element->order = _elements.size();
    element->releasable = element->recipe->releasedWhenUnwatched();
    if (element->releasable) {
        ++_releasable;
        scheduleFlush(); // a plain read without a watcher is released at the next flush
    }
    auto *raw = element.get();
    _elements.push_back(std::move(element));
    _index.emplace(raw->key, raw);
    return *raw;
}

std::shared_ptr<const void> ScopeCore::fetch(Element *reader, quint64 readerGeneration, const ProviderBase &provider,
                                             Access access)
{
    auto self = shared_from_this(); // a build may end the scope
    Element &target = elementFor(provider);
    refresh(target);
    if (_disposed)
        throw StateError(target.name + QStringLiteral(": the provider scope has ended"));
    // The reader must be in its current build, and that build must be running now or held open as
    // asynchronous. A ref kept from build 4 records nothing once build 7 has started.
    const bool recording = reader && readerGeneration != 0 && readerGeneration == reader->generation
        && (reader->status == Status::Building || reader->openGeneration == readerGeneration);
    // The link is recorded before a failure is rethrown below, so a build that failed because of
    // this provider is rebuilt when the provider changes.
    if (access == Access::Watch && recording && reader != &target) {
        if (std::find(reader->dependencies.begin(), reader->dependencies.end(), &target) == reader->dependencies.end()) {
            reader->dependencies.push_back(&target);
            target.dependents.push_back(reader);
        }
    }
    // Checked before the failure, so a controller stays reachable even when its provider's build
    // failed.
    if (access == Access::Controller && target.controller)
        return target.controller;
    if (target.status == Status::Failed)
        std::rethrow_exception(target.error);
    if (access == Access::Controller)
        throw StateError(target.name + QStringLiteral(": the provider has no controller"));
    if (!target.value)
        throw StateError(target.name + QStringLiteral(": the provider has no value yet"));
    return target.value;
}

void ScopeCore::refresh(Element &element)
{
    // An element in the Building state is on the build stack, so asking for it again means it
    // depends on itself.
    if (element.status == Status::Building)
        throwCycle(element);
    // Refreshing the sources may mark this element stale through setValue. If they come out with
    // equal values it stays fresh and is not rebuilt.
    refreshSources(element);
    if (!_disposed && (element.status == Status::Unbuilt || element.stale))
        rebuild(element);
}

void ScopeCore::refreshSources(Element &element)
{
    // A dependency further up may be stale without this element knowing yet: refresh the
    // dependencies first, so a read never sees a value older than its sources.
    if (_stale.empty() || element.status == Status::Unbuilt || element.visiting)
        return;
    element.visiting = true;
    try {
        // Iterates over a copy, because a dependency's build may read this element and rebuild it,
        // which rewrites its dependency list.
        auto dependencies = element.dependencies;
        for (auto *dependency : dependencies) {
            if (dependency->status == Status::Building)
                continue; // being rebuilt further up the stack
            refreshSources(*dependency);
            if (_disposed)
                break;
            if (dependency->status == Status::Unbuilt || dependency->stale)
                rebuild(*dependency);
            if (_disposed)
                break;
        }
    } catch (...) {
        // A flag left set would make later refreshes skip this element's sources.
        element.visiting = false;
        throw;
    }
    element.visiting = false;
}

void ScopeCore::rebuild(Element &element)
{
    // Cleared before the build runs, so a change that arrives during the build can mark the
    // element stale again.
    if (element.stale) {
        element.stale = false;
        _stale.erase(element.order);
    }
    runDisposers(element);
    // The old links are dropped so that the new build depends just on what it watches this time.
    for (auto *dependency : element.dependencies) {
        eraseOne(dependency->dependents, &element);
        if (dependency->releasable && dependency->dependents.empty())
            scheduleFlush(); // it may be unwatched now
    }
    element.dependencies.clear();
    element.generation = _nextGeneration++;
    element.status = Status::Building;
    _buildStack.push_back(&element);
    Ref ref(weak_from_this(), &element, element.generation);
    try {
        // The recipe returns nothing here; it hands over its value through setValue with this
        // ref's generation. The previous value stays in place meanwhile.
        element.recipe->build(ref);
        _buildStack.pop_back();
        if (_disposed)
            return;
        if (!element.value)
            throw StateError(element.name + QStringLiteral(": the build gave no value"));
        element.status = Status::Built;
        element.error = nullptr;
        element.builtSeq = _nextBuiltSeq++;
    } catch (...) {
        // The "no value" error is thrown after the pop above, and then the top of the stack may be
        // the outer build that asked for this one, which must stay.
        if (!_buildStack.empty() && _buildStack.back() == &element)
            _buildStack.pop_back();
        if (_disposed)
            return;
        element.status = Status::Failed;
        element.error = std::current_exception();
        // Without a value the next setValue cannot count as "same", so watchers hear of the
        // recovery.
        element.value.reset();
        element.builtSeq = _nextBuiltSeq++;
        changed(element);
    }
}

void ScopeCore::setValue(Element &element, quint64 generation, std::shared_ptr<const void> value)
{
    if (_disposed || !value)
        return;
    // Generation 0 comes from a controller, which belongs to the element rather than to one build.
    // A result of build 5 arriving while 8 is current is dropped.
    if (generation != 0 && generation != element.generation)
        return; // from a build that a newer one replaced
    const bool same = element.value && element.status != Status::Failed
        && element.recipe->sameValue(element.value.get(), value.get());
    element.value = std::move(value);
    // A value that arrives after a failure, from a controller or a late asynchronous result,
    // repairs the element. Building is left alone, since rebuild sets the final status.
    if (element.status == Status::Failed || element.status == Status::Unbuilt) {
        element.status = Status::Built;
        element.error = nullptr;
    }
    if (!same)
        changed(element);
}

void ScopeCore::changed(Element &element)
{
    // Direct watchers alone are marked. If B watches A and C watches B, a change of A marks B, and
    // C follows when B's rebuild gives a different value.
    auto dependents = element.dependents;
    for (auto *dependent : dependents)
        markStale(*dependent);
    if (!element.listeners.empty()) {
        // A flag, not a queue: three changes before the next flush give each listener one call,
        // with the latest value.
        element.notifyPending = true;
        scheduleFlush();
    }
}

void ScopeCore::markStale(Element &element)
{
    // An unbuilt element has nothing outdated and is built at its first use anyway.
    if (element.stale || element.status == Status::Unbuilt)
        return;
    element.stale = true;
    _stale.emplace(element.order, &element);
    scheduleFlush();
}

void ScopeCore::invalidate(Element &element)
{
    if (!_disposed)
        markStale(element);
}

void ScopeCore::addDisposer(Element &element, quint64 generation, std::function<void()> callback)
{
    if (!callback)
        return;
    if (_disposed || generation != element.generation) {
        // The build is over already: nothing would ever run the callback.
        try {
            callback();
        } catch (...) {
            warnCallbackFailure(QStringLiteral("disposal callback failed:"), element.name, std::current_exception());
        }
        return;
    }
    element.disposers.push_back(std::move(callback));
}

void ScopeCore::runDisposers(Element &element)
{
    // The list is taken out first, so callbacks that register others or cause a second run cannot
    // disturb the loop or run twice. Callbacks 1, 2, 3 run as 3, 2, 1, and one that throws does
    // not stop the rest.
    auto disposers = std::move(element.disposers);
    element.disposers.clear();
    for (auto it = disposers.rbegin(); it != disposers.rend(); ++it) {
        try {
            (*it)();
        } catch (...) {
            warnCallbackFailure(QStringLiteral("disposal callback failed:"), element.name, std::current_exception());
        }
    }
}

Subscription ScopeCore::listen(Element &element, RawListener listener)
{
    // Ids grow and are not reused, so the map calls listeners in the order they subscribed.
    // Listening neither builds the provider nor reports its present value.
    const auto id = _nextListenerId++;
    element.listeners.emplace(id, std::move(listener));
    std::weak_ptr<ScopeCore> weak = weak_from_this();
    Element *target = &element;
    // The subscription may outlive the scope, so it holds the container weakly; the element
    // pointer is used after a successful lock.
    return Subscription([weak, target, id] {
        if (auto core = weak.lock(); core && !core->_disposed) {
            target->listeners.erase(id);
            if (target->releasable)
                core->scheduleFlush();
        }
    });
}

void ScopeCore::scheduleFlush()
{
    // Changes made before the posted flush runs share it. During a flush nothing is posted,
    // because its next round picks up new work.
    if (_flushPosted || _flushing || _disposed)
        return;
    _flushPosted = true;
    std::weak_ptr<ScopeCore> weak = weak_from_this();
    postToMain([weak] {
        if (auto core = weak.lock()) {
            // Reset before flushing, so that the flush can post a successor.
            core->_flushPosted = false;
            core->flush();
        }
    });
}

void ScopeCore::flush()
{
    if (_flushing || _disposed)
        return;
    if (!_buildStack.empty()) { // called from inside a build: finish that first
        scheduleFlush();
        return;
    }
    auto self = shared_from_this();
    _flushing = true;
    bool settled = false;
    bool toldListeners = false;
    for (int round = 0; round < kMaxFlushRounds && !_disposed; ++round) {
        // Rebuild what is stale now (rebuilding one may rebuild others first); what turns
        // stale meanwhile is taken in the next round.
        std::vector<Element *> batch;
        // Copied because each rebuild erases its entry from _stale.
        for (const auto &entry : _stale)
            batch.push_back(entry.second);
        for (auto *element : batch) {
            if (_disposed)
                break;
            if (!element->stale)
                continue;
            try {
                refresh(*element);
            } catch (...) {
                // A dependency cycle; the providers involved keep it as their failure.
            }
        }
        if (_disposed)
            break;
        // Runs after the batch is rebuilt, so listeners do not see values from halfway through it.
        const bool notified = notifyListeners();
        toldListeners = toldListeners || notified;
        // A round that told listeners is followed by another, as they may have changed something.
        // A single change thus takes two rounds: one that rebuilds and notifies, one that finds
        // nothing left.
        if (_stale.empty() && !notified) {
            settled = true;
            break;
        }
    }
    // Cleared before releasing, since scheduleFlush posts nothing while it is set and disposal
    // callbacks may cause new work.
    _flushing = false;
    if (_disposed)
        return;
    if (_releasable > 0)
        releaseUnwatched();
    if (!settled) {
        qWarning().noquote() << "provider scope: changes keep coming from listeners; continuing later";
        scheduleFlush();
    }
    if (toldListeners && onFlushed)
        onFlushed();
}

bool ScopeCore::notifyListeners()
{
    // Collected first, because a listener may create providers and so grow _elements during the
    // loop.
    std::vector<Element *> pending;
    for (const auto &element : _elements)
        if (element->notifyPending)
            pending.push_back(element.get());
    if (pending.empty())
        return false;
    for (auto *element : pending) {
        // Cleared before the calls, so a change made by a listener sets it again for the next
        // round.
        element->notifyPending = false;
        // The ids are a snapshot: a listener added during the calls waits for the next change.
        std::vector<quint64> ids;
        ids.reserve(element->listeners.size());
        for (const auto &entry : element->listeners)
            ids.push_back(entry.first);
        for (auto id : ids) {
            if (_disposed)
                return false;
            auto it = element->listeners.find(id);
            if (it == element->listeners.end())
                continue; // cancelled by an earlier listener
            // A copy, so that a listener which cancels its own subscription does not destroy the
            // function that is running.
            auto listener = it->second;
            const auto value = element->value;
            const auto error = element->status == Status::Failed ? element->error : nullptr;
            try {
                listener(value, error);
            } catch (...) {
                warnCallbackFailure(QStringLiteral("provider listener failed:"), element->name,
                                    std::current_exception());
            }
        }
    }
    return true;
}

void ScopeCore::releaseUnwatched()
{
    // Releasing one may leave the providers it watched unwatched in turn.
    for (bool again = true; again && !_disposed;) {
        again = false;
        // Indexed, because a disposal callback may append elements. If B was created before its
        // sole watcher A, the first pass skips B and releases A, and the second releases B.
        for (std::size_t i = 0; i < _elements.size() && !_disposed; ++i) {
            Element &element = *_elements[i];
            if (!element.releasable || element.released || element.status == Status::Unbuilt
                || element.status == Status::Building || element.openGeneration != 0 || element.stale
                || !element.dependents.empty() || !element.listeners.empty())
                continue;
            release(element);
            again = true;
        }
    }
}

void ScopeCore::release(Element &element)
{
    // The element object stays (refs of its builds may still point at it) but leaves the
    // index: its value, controller and dependencies go, and a later use builds a new one.
    _index.erase(element.key);
    element.released = true;
    --_releasable;
    // The element has already left the index, so a callback that reads this provider gets a new
    // element instead of reviving this one.
    runDisposers(element);
    for (auto *dependency : element.dependencies)
        eraseOne(dependency->dependents, &element);
    element.dependencies.clear();
    element.generation = _nextGeneration++; // refs of the old build are no longer current
    element.status = Status::Unbuilt;
    element.value.reset();
    element.error = nullptr;
    element.controller.reset();
    element.notifyPending = false;
}

void ScopeCore::throwCycle(const Element &element) const
{
    QStringList names;
    // The path starts at the element's own entry: with A, B, C on the stack and C reading B, the
    // message shows B -> C -> B.
    auto it = std::find(_buildStack.begin(), _buildStack.end(), &element);
    for (; it != _buildStack.end(); ++it)
        names << (*it)->name;
    names << element.name;
    throw StateError(QStringLiteral("cyclic provider dependency: ") + names.join(QStringLiteral(" -> ")));
}

void ScopeCore::dispose()
{
    if (_disposed)
        return;
    // Set before the callbacks run, so they cannot build anything, and a disposer added meanwhile
    // runs at once instead of being stored.
    _disposed = true;
    // Newest build first, so a provider is disposed before the providers it used.
    for (auto *element : newestFirst())
        runDisposers(*element);
    for (auto &element : _elements)
        element->listeners.clear();
    _stale.clear();
    // The elements themselves (values, controllers) are released by the destructor, in the
    // same order, once no build or flush on the stack still uses them.
}

std::vector<Element *> ScopeCore::newestFirst() const
{
    std::vector<Element *> order;
    order.reserve(_elements.size());
    for (const auto &element : _elements)
        order.push_back(element.get());
    // A watched provider finishes building inside its watcher's build and gets the lower number: B
    // with 1, then A with 2, gives A before B. Elements that were not built have 0 and come last,
    // in creation order.
    std::stable_sort(order.begin(), order.end(),
                     [](const Element *a, const Element *b) { return a->builtSeq > b->builtSeq; });
    return order;
}

QStringList ScopeCore::builtNames() const
{
    QStringList names;
    // Failed builds count as built here; released elements are Unbuilt again and are left out.
    for (const auto &element : _elements)
        if (element->status == Status::Built || element->status == Status::Failed)
            names << element->name;
    return names;
}

QString describeException(std::exception_ptr error)
{
    if (!error)
        return {};
    try {
        // Rethrowing is how an exception_ptr's type is found; StateError is tried first so that
        // its own message is used.
        std::rethrow_exception(error);
    } catch (const StateError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace state_detail
