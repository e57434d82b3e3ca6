#pragma once

#include "platform/sqlite/statement.h"

#include <QSet>
#include <QString>

#include <memory>
#include <unordered_map>

struct sqlite3;

// Identifies a statement kept for reuse without its SQL text: the owner's name (a table), the
// kind of statement, a shape (such as a bit set of the columns written) and optional extra
// text (such as a WHERE condition). Equal keys must always stand for the same SQL.
struct StatementKey {
    QString owner;
    int kind = 0;
    quint64 shape = 0;
    QString extra;
    bool operator==(const StatementKey &) const = default;
};

struct StatementKeyHash {
    size_t operator()(const StatementKey &key) const noexcept;
};

// Owns one sqlite3 connection. Lives on one thread at a time (the database worker); it is not
// safe to share between threads.
//
// Change tracking: once enabled, the connection records the tables that committed writes
// touched (through SQLite's update, commit and rollback hooks) so that watch queries can
// re-run. Rows changed by a transaction that rolls back are forgotten. SQLite does not report
// changes to virtual tables (FTS) or WITHOUT ROWID tables; code writing those calls
// markChanged() for them.
class SqliteConnection {
public:
    enum class OpenMode { ReadWriteCreate, ReadWrite, ReadOnly };

    // Opens (or creates) the file. Throws SqliteError, with the path in the message.
    explicit SqliteConnection(const QString &path, OpenMode mode = OpenMode::ReadWriteCreate);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection &) = delete;
    SqliteConnection &operator=(const SqliteConnection &) = delete;

    sqlite3 *raw() const { return _db; }
    const QString &path() const { return _path; }

    // Runs SQL text that takes no values (schema statements, pragmas); several statements
    // separated by ";" are allowed. Values are never spliced into such text: use execute().
    void exec(const QString &sql);

    Statement prepare(const QString &sql) { return Statement(*this, sql); }

    // A prepared statement kept for reuse by its SQL text (for statements run many times,
    // such as the inserts of a batch). It comes back reset with its bindings cleared; it must
    // not be used again before the current use has finished.
    Statement &prepareCached(const QString &sql);

    // The same, kept by a key: `sql()` is called only the first time the key is seen on this
    // connection, so callers build no SQL text for later uses.
    template<typename BuildSql>
    Statement &prepareCached(const StatementKey &key, BuildSql &&sql)
    {
        if (Statement *statement = cachedByKey(key))
            return *statement;
        return cacheByKey(key, sql());
    }

    // Prepares `sql`, binds the arguments to parameters 1, 2, ... and runs it to the end.
    // Returns the number of changed rows.
    template<typename... Args>
    int execute(const QString &sql, const Args &...args)
    {
        Statement statement(*this, sql);
        statement.bindAll(args...);
        return statement.execute();
    }

    // Runs a query with bound arguments and returns the first column of the first row, or
    // nullopt when there is no row.
    template<typename T, typename... Args>
    std::optional<T> scalar(const QString &sql, const Args &...args)
    {
        Statement statement(*this, sql);
        statement.bindAll(args...);
        if (!statement.step())
            return std::nullopt;
        return statement.column<T>(0);
    }

    qint64 lastInsertRowId() const;
    int changes() const;
    bool inTransaction() const;

    int userVersion();
    void setUserVersion(int version);
    QString journalMode();
    int busyTimeout();

    bool hasTable(const QString &name);
    // Column names of a table (empty when there is no such table).
    QSet<QString> columnsOf(const QString &table);

    // Change tracking (used by the database worker).
    void enableChangeTracking();
    void markChanged(const QString &table);
    QSet<QString> takeCommittedChanges();

    // Nesting depth of Transaction objects on this connection.
    int transactionDepth() const { return _transactionDepth; }

private:
    friend class Transaction;
    Statement *cachedByKey(const StatementKey &key);
    Statement &cacheByKey(const StatementKey &key, const QString &sql);
    static void onUpdate(void *self, int op, const char *database, const char *table, long long rowid);
    static int onCommit(void *self);
    static void onRollback(void *self);
    static int onAuthorize(void *self, int action, const char *a, const char *b, const char *c, const char *d);

    sqlite3 *_db = nullptr;
    QString _path;
    std::unordered_map<QString, std::unique_ptr<Statement>> _cache;
    std::unordered_map<StatementKey, std::unique_ptr<Statement>, StatementKeyHash> _keyedCache;
    QSet<QString> _pending;
    QSet<QString> _committed;
    int _transactionDepth = 0;
    int _savepointSeq = 0;
};
