#pragma once

// The container behind ProviderScope and Ref. Internal to the state scope's .cpp files.

#include "platform/state/provider_base.h"
#include "platform/state/ref.h"

#include <QStringList>

#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace state_detail {

class NotifierCore;

enum class Status { Unbuilt, Building, Built, Failed };

// One provider instance of a scope.
struct Element {
    ProviderKey key;
    QString name;
    std::shared_ptr<const Recipe> recipe;
    quint64 order = 0;      // creation order
    quint64 generation = 0; // of the current build; refs of older builds are stale
    quint64 openGeneration = 0; // an asynchronous build still running (it may still watch)
    quint64 builtSeq = 0;   // when the current build finished; the scope ends newest first
    Status status = Status::Unbuilt;
    std::shared_ptr<const void> value;
    std::exception_ptr error;
    std::shared_ptr<void> controller; // notifier kinds
    std::vector<Element *> dependencies; // watched by the current build
    std::vector<Element *> dependents;   // builds that watch this one
    std::vector<std::function<void()>> disposers;
    std::map<quint64, RawListener> listeners;
    bool stale = false;
    bool notifyPending = false;
    bool releasable = false; // released when nothing watches or listens to it
    bool released = false;   // left the scope; a later use makes a new element
    bool visiting = false;
};

struct KeyHash {
    std::size_t operator()(const ProviderKey &key) const { return key.hash(); }
};

class ScopeCore : public std::enable_shared_from_this<ScopeCore> {
public:
    explicit ScopeCore(std::vector<Override> overrides);
    ~ScopeCore();

    bool isDisposed() const { return _disposed; }

    // The element of a provider, created (not built) when missing. Throws after disposal.
    Element &elementFor(const ProviderBase &provider);
    Element *find(const ProviderBase &provider) const;

    // Builds or refreshes `target` and returns its value (or its controller); rethrows its
    // failure. A watch from the current build of `reader` records the dependency.
    std::shared_ptr<const void> fetch(Element *reader, quint64 readerGeneration, const ProviderBase &provider,
                                      Access access);

    void setValue(Element &element, quint64 generation, std::shared_ptr<const void> value);
    void addDisposer(Element &element, quint64 generation, std::function<void()> callback);
    Subscription listen(Element &element, RawListener listener);
    void invalidate(Element &element);
    void flush();
    void dispose();

    QStringList builtNames() const;

    // Called at the end of a flush that told listeners of changes.
    std::function<void()> onFlushed;

private:
    void refresh(Element &element);
    void refreshSources(Element &element);
    void rebuild(Element &element);
    void changed(Element &element);
    void markStale(Element &element);
    void runDisposers(Element &element);
    void releaseUnwatched();
    void release(Element &element);
    void scheduleFlush();
    bool notifyListeners();
    [[noreturn]] void throwCycle(const Element &element) const;
    std::shared_ptr<const Recipe> recipeFor(const ProviderBase &provider) const;

    std::unordered_map<ProviderKey, std::shared_ptr<const Recipe>, KeyHash> _overrides;
    std::unordered_map<const void *, FamilyRecipeFactory> _familyOverrides; // by family origin
    std::vector<std::shared_ptr<const QString>> _overriddenFamilies;       // keeps those origins
    std::vector<std::unique_ptr<Element>> _elements;
    std::unordered_map<ProviderKey, Element *, KeyHash> _index;
    std::map<quint64, Element *> _stale; // by creation order
    std::vector<Element *> _buildStack;
    std::vector<Element *> newestFirst() const;
    quint64 _nextGeneration = 1;
    quint64 _nextBuiltSeq = 1;
    quint64 _nextListenerId = 1;
    int _releasable = 0; // elements that opted in to release
    bool _disposed = false;
    bool _flushing = false;
    bool _flushPosted = false;
};

} // namespace state_detail
