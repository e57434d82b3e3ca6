#pragma once

#include "platform/async/completer.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class AppExtensionRegistry;
class Clock;

namespace tavrin {

class SearchIndex;
class SearchIndexer;

// The add-on's entry to local search: opens the index once and, when the application has
// attached its mail store, starts the indexer. The search screen asks it for the index.
class SearchService {
public:
    using IndexOpener = std::function<QCoro::Task<std::shared_ptr<SearchIndex>>()>;

    struct Options {
        AppExtensionRegistry *registry = nullptr; // the process-wide registry when null
        IndexOpener openIndex;                    // SearchIndex::open at its default path when empty
        Clock *clock = nullptr;
        std::function<void(std::exception_ptr)> onUncaught;
        // What the indexer's catch-up waits for (see SearchIndexer::Options::startAfter).
        std::function<QCoro::Task<void>()> startAfter;
    };

    // The one service of the process, created on first use.
    static SearchService &instance();
    // Sets what instance() will be built with; only before its first use.
    static void configureInstance(Options options);

    explicit SearchService(Options options);
    ~SearchService();
    SearchService(const SearchService &) = delete;
    SearchService &operator=(const SearchService &) = delete;

    // Waits for the mail store, opens the index and starts the indexer (without waiting for
    // it); every caller shares the one start. Never fails: a failure is logged and search stays
    // unavailable for this process.
    QCoro::Task<void> start();
    // The open index, opening it when needed (callers share an opening in progress); null when
    // it cannot be opened (a later call tries again).
    QCoro::Task<std::shared_ptr<SearchIndex>> ensureOpen();

    std::shared_ptr<SearchIndex> index() const { return _index; }
    std::shared_ptr<SearchIndexer> indexer() const { return _indexer; }

private:
    QCoro::Task<void> runStart();
    QCoro::Task<void> runOpen(Completer<std::shared_ptr<SearchIndex>> done);

    Options _options;
    std::shared_ptr<SearchIndex> _index;
    std::optional<Completer<std::shared_ptr<SearchIndex>>> _opening;
    std::optional<Completer<bool>> _starting;
    std::shared_ptr<SearchIndexer> _indexer;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace tavrin
