/*
 * Opens the index at most once successfully and starts the indexer over it, using detached
 * coroutines that outlast whichever caller set them off. Callers wait on the futures of shared
 * completers: start() joins the one run of runStart(), which goes through ensureOpen() and so
 * shares runOpen() with any screen asking for the index. Detached steps hold a weak reference to
 * `_alive` and check it after a wait before touching members.
 */
#include "search/search_service.h"

#include "search/search_index.h"
#include "search/search_indexer.h"

#include "extension/app_extension_registry.h"
#include "platform/async/task.h"
#include "platform/diag/debug_log.h"

namespace tavrin {

namespace {

SearchService::Options &instanceOptions()
{
    static SearchService::Options options;
    return options;
}

} // namespace

SearchService &SearchService::instance()
{
    // The options are copied here on the first call, so a later configureInstance() changes only
    // the stored options and not the running service.
    static SearchService service(instanceOptions());
    return service;
}

void SearchService::configureInstance(Options options)
{
    instanceOptions() = std::move(options);
}

SearchService::SearchService(Options options) : _options(std::move(options))
{
    if (!_options.openIndex)
        _options.openIndex = [] { return SearchIndex::open(); };
}

SearchService::~SearchService()
{
    *_alive = false;
}

QCoro::Task<void> SearchService::start()
{
    if (!_starting) {
        // Set before the run is launched, so a call arriving while it is in progress waits on the
        // same completer and does not start a second indexer.
        _starting.emplace();
        startDetached(runStart(), [](std::exception_ptr error) {
            DebugLog::write(QStringLiteral("全文搜索启动失败，本次进程里搜索不可用：") + describeError(error));
        });
    }
    auto waiting = _starting->future();
    co_await waiting;
}

QCoro::Task<void> SearchService::runStart()
{
    const std::weak_ptr<bool> alive = _alive;
    Completer<bool> started = *_starting;
    try {
        AppExtensionRegistry *registry = _options.registry ? _options.registry : &AppExtensionRegistry::instance();
        auto storeReady = registry->mailStoreReady();
        std::shared_ptr<MailStore> store = co_await storeReady;
        if (alive.expired())
            co_return;
        auto opening = ensureOpen();
        std::shared_ptr<SearchIndex> index = co_await opening;
        if (alive.expired())
            co_return;
        // Without an index the indexer stays null, yet the start still completes.
        if (index && store) {
            SearchIndexer::Options options;
            options.store = store;
            options.index = index;
            options.clock = _options.clock;
            options.onUncaught = _options.onUncaught;
            options.startAfter = _options.startAfter;
            _indexer = SearchIndexer::create(std::move(options));
            startDetached(_indexer->start());
        }
    } catch (const std::exception &error) {
        DebugLog::write(QStringLiteral("全文搜索启动失败，本次进程里搜索不可用：") + QString::fromUtf8(error.what()));
    }
    // Also reached after a logged exception; the value says only that the attempt is over, not
    // that search works.
    started.complete(true);
}

QCoro::Task<std::shared_ptr<SearchIndex>> SearchService::ensureOpen()
{
    if (_index) {
        std::shared_ptr<SearchIndex> open = _index;
        co_return open;
    }
    Completer<std::shared_ptr<SearchIndex>> opening;
    if (_opening) {
        opening = *_opening;
    } else {
        // Kept by value here: a failed opening forgets `_opening` before this line resumes.
        _opening = opening;
        startDetached(runOpen(opening));
    }
    auto waiting = opening.future();
    std::shared_ptr<SearchIndex> index = co_await waiting;
    co_return index;
}

QCoro::Task<void> SearchService::runOpen(Completer<std::shared_ptr<SearchIndex>> done)
{
    const std::weak_ptr<bool> alive = _alive;
    std::shared_ptr<SearchIndex> index;
    QString failure;
    try {
        auto opening = _options.openIndex();
        index = co_await opening;
        if (!index)
            failure = QStringLiteral("no index");
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!alive.expired()) {
        if (index) {
            // Stored before the completer fires, so a resumed caller already finds index() set.
            _index = index;
        } else {
            // Forgotten, so a later call tries again.
            _opening.reset();
            DebugLog::write(QStringLiteral("全文索引库打不开：") + failure);
        }
    }
    // Uses the completer passed by value, so waiters get their answer even when the service is
    // gone.
    done.complete(index);
}

} // namespace tavrin
