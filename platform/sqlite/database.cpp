/*
 * Runs the SQLite work of each Database on its own worker thread and hands the outcome back on the
 * main thread. A call to submit() becomes a queued job; the worker opens the file at the first
 * real job, runs the jobs one by one, and posts each completion. Tables changed by a job are
 * posted ahead of its completion and re-queue the watchers that read them. A guard shared by the
 * whole process, keyed by file path, can refuse a file, which makes its workers close their
 * connections. stop() must run before a core is destroyed, because the thread uses the core
 * through a plain pointer.
 */
#include "platform/sqlite/database.h"
#include "platform/sqlite/database_guard.h"

#include "platform/async/errors.h"
#include "platform/async/post.h"
#include "platform/sqlite/sqlite_error.h"

#include <sqlite3.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <deque>
#include <functional>
#include <vector>

namespace detail {

// `body` runs on the worker. Either function may be empty: a job without a body just wakes the
// worker to check the guard, and one without `done` has nobody to tell.
struct Job {
    std::function<void(SqliteConnection &)> body;
    std::function<void(std::exception_ptr)> done; // runs on the UI thread
};

namespace {
QString closedMessage() { return QStringLiteral("The database is closed"); }
} // namespace

// Owns the worker thread, its queue and (on the worker) the connection; the watcher list is
// touched on the UI thread only.
class DatabaseCore : public std::enable_shared_from_this<DatabaseCore> {
public:
    explicit DatabaseCore(DatabaseOptions options) : _options(std::move(options)) {}

    void start();
    void stop();
    void enqueue(Job job);

    void addWatcher(std::shared_ptr<WatcherBase> watcher);
    void tablesChanged(const QSet<QString> &tables);

    const QString &path() const { return _options.path; }
    void reportCorruption(std::exception_ptr error);

private:
    class Worker : public QThread {
    public:
        explicit Worker(DatabaseCore *core) : _core(core) {}

    protected:
        void run() override { _core->work(); }

    private:
        // Not owned: stop() waits for the thread to end while Database still holds the core.
        DatabaseCore *_core;
    };

    void work();
    void execute(Job &job);
    void openConnection();
    void runSchemaStep(SqliteConnection &connection);
    void finish(Job &job, std::exception_ptr error);
    void schedule(const std::shared_ptr<WatcherBase> &watcher);
    void removeWatcher(const std::shared_ptr<WatcherBase> &watcher);

    DatabaseOptions _options;
    std::unique_ptr<Worker> _worker;

    // Guards `_queue` and `_stopping`, the state that both the worker and the callers of enqueue()
    // touch.
    QMutex _mutex;
    QWaitCondition _wake;
    std::deque<Job> _queue;
    bool _stopping = false;

    // Worker-thread state.
    std::unique_ptr<SqliteConnection> _connection;
    // Says that opening was attempted, not that it worked; `_openError` tells the two apart.
    bool _opened = false;
    std::exception_ptr _openError;
    // Written by the worker and read on the UI thread when a watcher's job completes, hence
    // atomic.
    std::atomic<bool> _openFailed{false};

    // UI-thread state.
    std::vector<std::shared_ptr<WatcherBase>> _watchers;
    bool _closed = false;
    // Atomic because finish() runs on the worker and, for a job that comes after the stop, on the
    // thread that called enqueue().
    std::atomic<bool> _corruptionSeen{false};
};

void DatabaseCore::start()
{
    _worker = std::make_unique<Worker>(this);
    _worker->setObjectName(QStringLiteral("sqlite:") + QFileInfo(_options.path).fileName());
    _worker->start();
}

// Stops accepting jobs, lets the worker empty its queue, then closes the watchers. The caller is
// blocked until the last accepted job has run. The lock is released before the wait, since the
// worker needs it to take the remaining jobs.
void DatabaseCore::stop()
{
    {
        QMutexLocker lock(&_mutex);
        _stopping = true;
        _wake.wakeAll();
    }
    if (_worker) {
        _worker->wait();
        _worker.reset();
    }
    // Completions already posted may still arrive later; the watcher ones test this flag and go no
    // further.
    _closed = true;
    auto watchers = std::move(_watchers);
    _watchers.clear();
    for (const auto &watcher : watchers)
        watcher->close();
}

void DatabaseCore::enqueue(Job job)
{
    {
        QMutexLocker lock(&_mutex);
        if (!_stopping) {
            _queue.push_back(std::move(job));
            _wake.wakeOne();
            return;
        }
    }
    // Reached once the stop has begun. The job is still answered, so a coroutine waiting on it
    // gets an error instead of hanging, and the answer is given outside the lock.
    finish(job, std::make_exception_ptr(StateError(closedMessage())));
}

void DatabaseCore::work()
{
    for (;;) {
        Job job;
        {
            QMutexLocker lock(&_mutex);
            // Checked in a loop because a wait can end without a job being there.
            while (_queue.empty() && !_stopping)
                _wake.wait(&_mutex);
            // Operations accepted before the stop still run, so no accepted write is dropped.
            if (_queue.empty())
                break;
            job = std::move(_queue.front());
            _queue.pop_front();
        }
        // Runs without the lock, so other threads can queue work during a long query.
        execute(job);
    }
    // Closed here so that the connection ends on the thread that opened and used it.
    _connection.reset();
}

// Handles one job on the worker: guard check, opening if needed, the body, then clean-up and
// notification. The guard is asked before each job, so a refusal takes effect between jobs and
// does not interrupt one that is running.
void DatabaseCore::execute(Job &job)
{
    if (std::exception_ptr refused = DatabaseGuard::refusal(_options.path)) {
        // The file must stay as it is: close without touching it again, answer the refusal.
        _connection.reset();
        // Makes the first job after DatabaseGuard::allow() go through openConnection() again.
        _opened = false;
        // Posted directly and not through finish(), so a refusal that carries a corruption error
        // is not reported to the listener as a new finding.
        if (job.done)
            postToMain([done = std::move(job.done), refused] { done(refused); });
        return;
    }
    if (!job.body)
        return; // a wake-up to close a refused file, no longer refused
    if (!_opened) {
        _opened = true;
        openConnection();
    }
    if (_openError) {
        finish(job, _openError);
        return;
    }
    std::exception_ptr error;
    try {
        job.body(*_connection);
    } catch (...) {
        error = std::current_exception();
    }
    // Releases what the body captured here on the worker, before the completion is posted.
    job.body = nullptr;
    if (_connection->inTransaction()) {
        // An operation must not leave a transaction open for the next caller.
        try {
            _connection->exec(QStringLiteral("ROLLBACK"));
        } catch (const std::exception &e) {
            qWarning().noquote() << "rollback of an unfinished transaction failed:" << e.what();
        }
        // The body's own error wins; this one is for a body that returned normally with its
        // transaction still open.
        if (!error)
            error = std::make_exception_ptr(StateError(QStringLiteral("An operation left a transaction open")));
    }
    // Taken even when the body failed, because it may have committed one transaction before
    // throwing, and watchers must hear of that.
    const QSet<QString> changed = _connection->takeCommittedChanges();
    if (!changed.isEmpty()) {
        // Posted before the operation's completion, so watchers are re-queued before the
        // writer resumes.
        std::weak_ptr<DatabaseCore> weak = weak_from_this();
        // The weak pointer lets this call do nothing if the Database is gone by the time the main
        // thread gets to it.
        postToMain([weak, changed] {
            if (auto core = weak.lock())
                core->tablesChanged(changed);
        });
    }
    finish(job, error);
}

// Answers a job on the main thread. On the way, the first corruption error of this core is
// reported; later ones are passed to their jobs alone, so the listener is not called for each
// failing query.
void DatabaseCore::finish(Job &job, std::exception_ptr error)
{
    if (error && !_corruptionSeen && isDatabaseCorruption(error)) {
        _corruptionSeen = true;
        reportCorruption(error);
    }
    if (!job.done)
        return;
    postToMain([done = std::move(job.done), error] { done(error); });
}

void DatabaseCore::openConnection()
{
    const QString &target = _options.path;
    const bool onDisk = !target.isEmpty() && target != QLatin1String(":memory:") && !target.startsWith(QLatin1String("file:"));
    // Noted before SQLite can create anything, since afterwards a new file could not be told from
    // an old one.
    const bool existedBefore = onDisk && QFileInfo::exists(target);
    const bool walBefore = onDisk && QFileInfo::exists(target + QStringLiteral("-wal"));
    const bool shmBefore = onDisk && QFileInfo::exists(target + QStringLiteral("-shm"));
    try {
        const QString &path = _options.path;
        if (path.isEmpty())
            throw SqliteError(SQLITE_CANTOPEN, QStringLiteral("Cannot open database: no file path"));
        const bool inMemory = path == QLatin1String(":memory:") || path.startsWith(QLatin1String("file:"));
        if (!inMemory) {
            const QString folder = QFileInfo(path).absolutePath();
            if (!QDir().mkpath(folder))
                throw SqliteError(SQLITE_CANTOPEN, QStringLiteral("Cannot open database %1: cannot create the folder %2")
                                                       .arg(path, folder));
        }
        auto connection = std::make_unique<SqliteConnection>(path);
        // The timeout first: switching to WAL (or recovering a WAL a crash left behind) needs a
        // lock that another connection may hold for a moment, and that wait is what the timeout
        // is for.
        connection->exec(QStringLiteral("PRAGMA busy_timeout = 5000"));
        connection->exec(QStringLiteral("PRAGMA journal_mode = WAL"));
        connection->enableChangeTracking();
        if (_options.setup)
            _options.setup(*connection);
        runSchemaStep(*connection);
        // Thrown away, so that the writes of setup and migration are not announced as changes made
        // by the first job.
        connection->takeCommittedChanges();
        _connection = std::move(connection);
    } catch (const SqliteError &e) {
        const QString prefix = QStringLiteral("Cannot open database ");
        // Adds the prefix and path unless the message already starts that way, so the text is not
        // doubled.
        const QString message = e.message().startsWith(prefix) ? e.message()
                                                                 : prefix + _options.path + QStringLiteral(": ") + e.message();
        try {
            // Thrown and caught on the spot, because `_openError` stores an exception pointer;
            // code and SQL text are carried over, so checks by error code still work.
            SqliteError::raise(e.code(), message, e.sql());
        } catch (...) {
            _openError = std::current_exception();
        }
    } catch (...) {
        _openError = std::current_exception();
    }
    if (_openError) {
        _openFailed = true;
        // A file this attempt created and could not fill (a full disk, say) goes again, so the
        // next attempt does not find an empty database file that looks like lost data.
        if (onDisk && !existedBefore && QFileInfo(target).size() == 0) {
            _connection.reset();
            // A side file that was there before this attempt may belong to someone else's data and
            // is left alone.
            if (!walBefore)
                QFile::remove(target + QStringLiteral("-wal"));
            if (!shmBefore)
                QFile::remove(target + QStringLiteral("-shm"));
            QFile::remove(target);
        }
    }
}

// Compares the stored version with the wanted one; a wanted version of 0 or less turns versioning
// off. With 3 wanted, a stored 0, SQLite's value for a new file, runs onCreate, and a stored 2
// runs onUpgrade(2, 3). beforeOpen runs in each case, and the new version is written after it.
void DatabaseCore::runSchemaStep(SqliteConnection &connection)
{
    const int target = _options.schemaVersion;
    const int stored = target > 0 ? connection.userVersion() : 0;
    // Tests for a difference, not for an older file, so a stored 5 with 3 wanted also calls
    // onUpgrade, with (5, 3).
    const bool migrate = target > 0 && stored != target;
    if (migrate) {
        Transaction transaction(connection);
        if (stored == 0) {
            if (_options.onCreate)
                _options.onCreate(connection);
        } else if (_options.onUpgrade) {
            _options.onUpgrade(connection, stored, target);
        }
        transaction.commit();
    }
    if (_options.beforeOpen)
        _options.beforeOpen(connection);
    if (migrate)
        connection.setUserVersion(target);
}

// Queues a first run at once, so a watcher gets a result without waiting for a change. After the
// stop it is closed straight away, as nothing would ever run it.
void DatabaseCore::addWatcher(std::shared_ptr<WatcherBase> watcher)
{
    if (_closed) {
        watcher->close();
        return;
    }
    _watchers.push_back(watcher);
    schedule(watcher);
}

void DatabaseCore::tablesChanged(const QSet<QString> &tables)
{
    const auto watchers = _watchers; // schedule() may prune the list
    for (const auto &watcher : watchers) {
        if (!watcher->isReferenced()) {
            removeWatcher(watcher);
            continue;
        }
        // A case-sensitive comparison: Database::addWatcher() lower-cases the watcher's names, so
        // `tables` has to use the same form.
        if (watcher->tables.intersects(tables))
            schedule(watcher);
    }
}

// Keeps at most one job per watcher under way. Changes that arrive meanwhile only set `dirty`, so
// three commits during one run lead to a single further run, not three. `running` and `dirty` need
// no lock, as they are used on the UI thread alone.
void DatabaseCore::schedule(const std::shared_ptr<WatcherBase> &watcher)
{
    if (watcher->running) {
        watcher->dirty = true;
        return;
    }
    watcher->running = true;
    watcher->dirty = false;
    std::weak_ptr<DatabaseCore> weak = weak_from_this();
    Job job;
    job.body = [watcher](SqliteConnection &c) { watcher->run(c); };
    // Holds the watcher strongly, so it survives until its run is answered, but the core weakly,
    // so a pending completion does not keep a closed database alive.
    job.done = [weak, watcher](std::exception_ptr error) {
        watcher->running = false;
        auto core = weak.lock();
        if (!core || core->_closed)
            return;
        if (error) {
            // When the file could not be opened the watcher is closed, since it has nothing to
            // wait for. After an ordinary query error it stays in the list and gets another chance
            // at the next change.
            if (core->_openFailed) {
                core->removeWatcher(watcher);
                watcher->close();
                return;
            }
            try {
                std::rethrow_exception(error);
            } catch (const std::exception &e) {
                qWarning().noquote() << "watch query failed:" << e.what();
            } catch (...) {
                qWarning().noquote() << "watch query failed";
            }
        } else {
            watcher->deliver();
        }
        if (!watcher->isReferenced()) {
            core->removeWatcher(watcher);
            return;
        }
        // A table changed during the run, so the result just delivered may already be out of date.
        if (watcher->dirty)
            core->schedule(watcher);
    };
    enqueue(std::move(job));
}

void DatabaseCore::removeWatcher(const std::shared_ptr<WatcherBase> &watcher)
{
    std::erase(_watchers, watcher);
}

namespace {

// Gives different spellings of a path one key: "data/../app.db" and "app.db" lead to the same
// entry. In-memory names and URIs are not file paths and are kept as they are.
QString guardKey(const QString &path)
{
    if (path.isEmpty() || path == QLatin1String(":memory:") || path.startsWith(QLatin1String("file:")))
        return path;
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Process-wide state behind one mutex, since workers ask for refusals while the main thread
// changes them. Cores are held weakly, so being listed does not keep a database alive.
struct Guard {
    QMutex mutex;
    QHash<QString, std::exception_ptr> refused;
    QHash<QString, std::function<void(std::exception_ptr)>> listeners;
    QHash<QString, std::vector<std::weak_ptr<DatabaseCore>>> cores;
};

Guard &guard()
{
    static Guard g;
    return g;
}

} // namespace

void registerCore(const std::shared_ptr<DatabaseCore> &core)
{
    Guard &g = guard();
    QMutexLocker lock(&g.mutex);
    auto &list = g.cores[guardKey(core->path())];
    // Drops entries of databases that are gone, so reopening the same file does not make the list
    // grow.
    std::erase_if(list, [](const std::weak_ptr<DatabaseCore> &c) { return c.expired(); });
    list.push_back(core);
}

void DatabaseCore::reportCorruption(std::exception_ptr error)
{
    const QString key = guardKey(_options.path);
    // Captures the key and not the core, so the report still arrives if the database is destroyed
    // first.
    postToMain([key, error] {
        std::function<void(std::exception_ptr)> listener;
        {
            Guard &g = guard();
            QMutexLocker lock(&g.mutex);
            // Copied under the lock and called after it is released. The mutex is not recursive,
            // so a listener that calls refuse() or allow() would otherwise deadlock.
            listener = g.listeners.value(key);
        }
        if (listener)
            listener(error);
    });
}

} // namespace detail

Database::Database(DatabaseOptions options) : _core(std::make_shared<detail::DatabaseCore>(std::move(options)))
{
    _core->start();
    detail::registerCore(_core);
}

// Blocks until the queued operations have run, so a long query delays the destruction.
Database::~Database() { _core->stop(); }

const QString &Database::path() const { return _core->path(); }

QCoro::Task<void> Database::open()
{
    // The file is opened by the first job, so an empty one is enough to force the opening and
    // bring its error to the caller.
    return read([](SqliteConnection &) {});
}

QCoro::Task<void> detail::awaitCall(std::shared_ptr<DatabaseCall> call)
{
    // A named awaiter: g++ 12 mishandles temporaries built inside a co_await expression.
    DatabaseCallAwaiter awaiter{std::move(call)};
    co_await awaiter;
}

// Links a job to whoever awaits it through a shared call object, which both sides keep alive. If
// the job completes before anyone waits, no waiter is set and `done` records the fact.
std::shared_ptr<detail::DatabaseCall> Database::submit(std::function<void(SqliteConnection &)> job)
{
    auto call = std::make_shared<detail::DatabaseCall>();
    detail::Job entry;
    entry.body = std::move(job);
    entry.done = [call](std::exception_ptr error) {
        call->error = std::move(error);
        call->done = true;
        // The error and the flag are set first because the resumed coroutine may read them at
        // once. The handle is cleared before resuming, so it cannot be resumed a second time from
        // here.
        if (auto waiter = std::exchange(call->waiter, nullptr))
            waiter.resume();
    };
    _core->enqueue(std::move(entry));
    return call;
}

void Database::addWatcher(const QStringList &tables, std::shared_ptr<detail::WatcherBase> watcher)
{
    // The names must be complete before the watcher is handed over, as that already queues its
    // first run.
    for (const auto &table : tables)
        watcher->tables.insert(table.toLower());
    _core->addWatcher(std::move(watcher));
}

namespace DatabaseGuard {

// Records the refusal before waking the workers, so that the empty job finds it. The strong
// references gathered under the lock keep the cores alive until they have been woken, and
// enqueue(), which takes a lock of its own, is called after this one is released.
void refuse(const QString &path, std::exception_ptr error)
{
    std::vector<std::shared_ptr<detail::DatabaseCore>> live;
    {
        detail::Guard &g = detail::guard();
        QMutexLocker lock(&g.mutex);
        const QString key = detail::guardKey(path);
        g.refused.insert(key, error);
        for (const auto &weak : g.cores.value(key))
            if (auto core = weak.lock())
                live.push_back(std::move(core));
    }
    // Open connections close at once: a wake-up job meets the refusal.
    for (const auto &core : live)
        core->enqueue(detail::Job{});
}

// Only lifts the refusal; the connection comes back with the next job that has a body.
void allow(const QString &path)
{
    detail::Guard &g = detail::guard();
    QMutexLocker lock(&g.mutex);
    g.refused.remove(detail::guardKey(path));
}

std::exception_ptr refusal(const QString &path)
{
    detail::Guard &g = detail::guard();
    QMutexLocker lock(&g.mutex);
    // A shortcut for the usual case: this is asked before each job, and with nothing refused the
    // path need not be normalised.
    if (g.refused.isEmpty())
        return {};
    return g.refused.value(detail::guardKey(path));
}

void listenForCorruption(const QString &path, std::function<void(std::exception_ptr)> listener)
{
    detail::Guard &g = detail::guard();
    QMutexLocker lock(&g.mutex);
    // One listener per path: a new one replaces the old, and an empty function removes it.
    if (listener)
        g.listeners.insert(detail::guardKey(path), std::move(listener));
    else
        g.listeners.remove(detail::guardKey(path));
}

} // namespace DatabaseGuard

namespace {
// Looks inside an exception pointer in the one way C++ offers, by rethrowing and catching it. No
// error, or one of another type, counts as a no, so callers can pass in whatever they caught.
template<typename Test>
bool sqliteErrorIs(const std::exception_ptr &error, Test test)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const SqliteError &e) {
        return test(e);
    } catch (...) {
        return false;
    }
}
} // namespace

bool isDatabaseCorruption(const std::exception_ptr &error)
{
    return sqliteErrorIs(error, [](const SqliteError &e) {
        // Both a damaged database and a file that is not a database at all count; finish() relies
        // on this to decide what to report.
        return e.primaryCode() == SQLITE_CORRUPT || e.primaryCode() == SQLITE_NOTADB;
    });
}

bool isDiskFull(const std::exception_ptr &error)
{
    return sqliteErrorIs(error, [](const SqliteError &e) { return e.meansNoSpace(); });
}

bool isDatabaseLocked(const std::exception_ptr &error)
{
    return sqliteErrorIs(error, [](const SqliteError &e) {
        // Covers a conflict with another connection as well as one inside a shared connection or
        // cache.
        return e.primaryCode() == SQLITE_BUSY || e.primaryCode() == SQLITE_LOCKED;
    });
}
