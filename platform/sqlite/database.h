#pragma once

#include "platform/async/stream.h"
#include "platform/sqlite/sqlite_connection.h"
#include "platform/sqlite/transaction.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

// How a Database prepares its connection. All callbacks run on the database's worker thread.
struct DatabaseOptions {
    QString path;
    // Schema version kept in user_version; 0 leaves the schema to the caller.
    int schemaVersion = 0;
    // Runs on the connection right after it opened (after WAL and the busy timeout are set).
    std::function<void(SqliteConnection &)> setup;
    // Stored version 0: creates the schema. Other stored versions: upgrades from `from` to `to`
    // (also when `from` is above `to`). Runs in one transaction before the first statement;
    // user_version is raised only after it (and beforeOpen) succeeded.
    std::function<void(SqliteConnection &)> onCreate;
    std::function<void(SqliteConnection &, int from, int to)> onUpgrade;
    // Runs after the schema step, outside any transaction (pragmas such as foreign_keys).
    std::function<void(SqliteConnection &)> beforeOpen;
};

namespace detail {

class DatabaseCore;

// The hand-over between a job on the worker and the coroutine awaiting it on the UI thread.
struct DatabaseCall {
    std::exception_ptr error;
    bool done = false;
    std::coroutine_handle<> waiter;
};

struct DatabaseCallAwaiter {
    std::shared_ptr<DatabaseCall> call;
    bool await_ready() const noexcept { return call->done; }
    void await_suspend(std::coroutine_handle<> handle) { call->waiter = handle; }
    void await_resume() const
    {
        if (call->error)
            std::rethrow_exception(call->error);
    }
};

// One live query: run() on the worker, everything else on the UI thread.
struct WatcherBase {
    virtual ~WatcherBase() = default;
    virtual void run(SqliteConnection &connection) = 0;
    virtual void deliver() = 0;
    virtual void close() = 0;
    virtual bool isReferenced() const = 0;

    QSet<QString> tables;
    bool running = false;
    bool dirty = false;
};

template<typename T>
struct Watcher final : WatcherBase {
    explicit Watcher(std::function<T(SqliteConnection &)> q) : query(std::move(q)) {}
    void run(SqliteConnection &connection) override { result.emplace(query(connection)); }
    void deliver() override
    {
        if (result)
            controller.add(std::move(*result));
        result.reset();
    }
    void close() override { controller.close(); }
    bool isReferenced() const override { return controller.isReferenced(); }

    std::function<T(SqliteConnection &)> query;
    std::optional<T> result;
    StreamController<T> controller;
};

template<typename F>
using DatabaseResult = std::decay_t<std::invoke_result_t<F &, SqliteConnection &>>;

} // namespace detail

// One SQLite database file with one connection on a worker thread of its own. Operations are
// coroutines awaited on the UI thread: the function runs on the worker with the connection,
// one operation at a time in the order issued, and its result or exception comes back to the
// awaiting coroutine on the UI thread.
//
// The file is opened by the first operation: journal_mode WAL, busy_timeout 5000, the setup
// callback, then the schema step. When opening fails, that failure is kept: the operation
// that triggered it and every later one fail with it, and no second attempt is made (create a
// new Database to retry).
//
// Watch queries re-run after every committed write, made through this instance, to a table
// they read, and push the new result on the UI thread.
class Database {
public:
    explicit Database(DatabaseOptions options);
    // Lets queued operations finish, then stops the worker; later operations fail.
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    const QString &path() const;

    // Opens the file now (when not yet open); throws the opening failure.
    QCoro::Task<void> open();

    // Runs `fn(SqliteConnection &)` on the worker and returns its result.
    template<typename F>
    QCoro::Task<detail::DatabaseResult<F>> read(F fn);
    // The same as read(); names the intent at the call site. Watchers of the tables written
    // are notified once the write has committed.
    template<typename F>
    QCoro::Task<detail::DatabaseResult<F>> write(F fn)
    {
        return read(std::move(fn));
    }
    // Runs `fn` inside a transaction that commits when it returns and rolls back when it throws.
    template<typename F>
    QCoro::Task<detail::DatabaseResult<F>> transaction(F fn);

    // A live query over `tables`: emits the first result, then a new one after every
    // committed write to one of those tables. Runs while the stream is listened to or a
    // Stream handle to it is kept. A query that throws logs and keeps watching; the stream is
    // closed when the database failed to open or is destroyed.
    template<typename F>
    Stream<detail::DatabaseResult<F>> watch(const QStringList &tables, F query);

private:
    std::shared_ptr<detail::DatabaseCall> submit(std::function<void(SqliteConnection &)> job);
    void addWatcher(const QStringList &tables, std::shared_ptr<detail::WatcherBase> watcher);

    std::shared_ptr<detail::DatabaseCore> _core;
};

namespace detail {
// Waits for a submitted job. One coroutine per result type, not per job: each call site's job
// is a plain function object, which keeps the files with many queries quick to compile.
QCoro::Task<void> awaitCall(std::shared_ptr<DatabaseCall> call);

template<typename R>
QCoro::Task<R> awaitResult(std::shared_ptr<DatabaseCall> call, std::shared_ptr<std::optional<R>> result)
{
    // A named task: g++ 12 mishandles temporaries built inside a co_await expression.
    auto done = awaitCall(std::move(call));
    co_await done;
    co_return std::move(**result);
}
} // namespace detail

template<typename F>
QCoro::Task<detail::DatabaseResult<F>> Database::read(F fn)
{
    using R = detail::DatabaseResult<F>;
    auto shared = std::make_shared<F>(std::move(fn));
    if constexpr (std::is_void_v<R>) {
        return detail::awaitCall(submit([shared](SqliteConnection &c) { (*shared)(c); }));
    } else {
        auto result = std::make_shared<std::optional<R>>();
        auto call = submit([shared, result](SqliteConnection &c) { result->emplace((*shared)(c)); });
        return detail::awaitResult<R>(std::move(call), std::move(result));
    }
}

template<typename F>
QCoro::Task<detail::DatabaseResult<F>> Database::transaction(F fn)
{
    return read([fn = std::move(fn)](SqliteConnection &c) mutable {
        Transaction transaction(c);
        if constexpr (std::is_void_v<detail::DatabaseResult<F>>) {
            fn(c);
            transaction.commit();
        } else {
            auto result = fn(c);
            transaction.commit();
            return result;
        }
    });
}

template<typename F>
Stream<detail::DatabaseResult<F>> Database::watch(const QStringList &tables, F query)
{
    using T = detail::DatabaseResult<F>;
    auto watcher = std::make_shared<detail::Watcher<T>>(std::move(query));
    auto stream = watcher->controller.stream();
    addWatcher(tables, std::move(watcher));
    return stream;
}
