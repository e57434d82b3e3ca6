/*
 * Opens one SQLite connection, runs SQL on it, keeps prepared statements for reuse and records
 * which tables committed writes touched. Failures to open or to run a script go through
 * SqliteError::raiseOn with SQLite's extended code and the system errno. Change tracking works in
 * two stages: the update hook collects table names in a pending set, the commit hook moves them to
 * the committed set, and the rollback hook drops them. The worker then drains the committed set.
 * Nothing is tracked until enableChangeTracking() has installed the hooks.
 */
#include "platform/sqlite/sqlite_connection.h"

#include "platform/sqlite/sqlite_error.h"

#include <sqlite3.h>

#include <mutex>

SqliteConnection::SqliteConnection(const QString &path, OpenMode mode) : _path(path)
{
    // SQLite counts every allocation under one process-wide mutex unless told not to; nothing
    // here reads those counts, and with several connections reading on worker threads (search)
    // that mutex is where they queue. Only possible before SQLite starts (otherwise refused,
    // harmlessly).
    static std::once_flag configured;
    std::call_once(configured, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
    // NOMUTEX drops SQLite's per-connection lock, so two threads must never use this connection at
    // the same time.
    int flags = SQLITE_OPEN_NOMUTEX;
    switch (mode) {
    case OpenMode::ReadWriteCreate:
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        break;
    case OpenMode::ReadWrite:
        flags |= SQLITE_OPEN_READWRITE;
        break;
    case OpenMode::ReadOnly:
        flags |= SQLITE_OPEN_READONLY;
        break;
    }
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &_db, flags, nullptr);
    // SQLite usually hands back a handle even when opening fails. The message and codes are read
    // from it before it is closed, and it must be closed here because the destructor does not run
    // when a constructor throws.
    if (rc != SQLITE_OK) {
        const int code = _db ? sqlite3_extended_errcode(_db) : rc;
        const QString message = _db ? QString::fromUtf8(sqlite3_errmsg(_db)) : QString::fromUtf8(sqlite3_errstr(rc));
        const int systemErrno = _db ? sqlite3_system_errno(_db) : 0;
        sqlite3_close_v2(_db);
        _db = nullptr;
        SqliteError::raiseOn(code, systemErrno, QStringLiteral("Cannot open database %1: %2").arg(path, message));
    }
    sqlite3_extended_result_codes(_db, 1);
}

SqliteConnection::~SqliteConnection()
{
    _keyedCache.clear();
    _cache.clear(); // statements are finalised before the connection closes
    if (_db)
        sqlite3_close_v2(_db);
}

void SqliteConnection::exec(const QString &sql)
{
    char *error = nullptr;
    const int rc = sqlite3_exec(_db, sql.toUtf8().constData(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const QString message = error ? QString::fromUtf8(error) : QString::fromUtf8(sqlite3_errstr(rc));
        // Freed before raising, since an exception would skip it; the text has already been
        // copied.
        sqlite3_free(error);
        SqliteError::raiseOn(sqlite3_extended_errcode(_db), sqlite3_system_errno(_db), message, sql);
    }
}

Statement &SqliteConnection::prepareCached(const QString &sql)
{
    auto it = _cache.find(sql);
    // The statement is built before it is inserted, so SQL that fails to prepare leaves no entry.
    // Entries stay until the connection is destroyed, so varying text makes the cache grow.
    if (it == _cache.end())
        it = _cache.emplace(sql, std::make_unique<Statement>(*this, sql)).first;
    Statement &statement = *it->second;
    statement.reset();
    statement.clearBindings();
    return statement;
}

size_t StatementKeyHash::operator()(const StatementKey &key) const noexcept
{
    size_t seed = qHash(key.owner);
    seed = qHashMulti(seed, key.kind, key.shape);
    // Null and empty strings compare equal in Qt and both skip this step, so equal keys keep equal
    // hashes.
    return key.extra.isEmpty() ? seed : qHash(key.extra, seed);
}

Statement *SqliteConnection::cachedByKey(const StatementKey &key)
{
    const auto it = _keyedCache.find(key);
    if (it == _keyedCache.end())
        return nullptr;
    Statement &statement = *it->second;
    statement.reset();
    statement.clearBindings();
    return &statement;
}

// Reached only after cachedByKey() missed; if the key were present, emplace would keep the old
// statement.
Statement &SqliteConnection::cacheByKey(const StatementKey &key, const QString &sql)
{
    auto statement = std::make_unique<Statement>(*this, sql);
    return *_keyedCache.emplace(key, std::move(statement)).first->second;
}

qint64 SqliteConnection::lastInsertRowId() const { return sqlite3_last_insert_rowid(_db); }
int SqliteConnection::changes() const { return sqlite3_changes(_db); }
// Autocommit is off between BEGIN and the end of the transaction, including when SQLite rolls back
// by itself after an error.
bool SqliteConnection::inTransaction() const { return sqlite3_get_autocommit(_db) == 0; }

int SqliteConnection::userVersion() { return scalar<int>(QStringLiteral("PRAGMA user_version")).value_or(0); }

void SqliteConnection::setUserVersion(int version)
{
    // PRAGMA takes no bound values; the number is formatted from an int, never from outside text.
    exec(QStringLiteral("PRAGMA user_version = %1;").arg(version));
}

QString SqliteConnection::journalMode() { return scalar<QString>(QStringLiteral("PRAGMA journal_mode")).value_or(QString()); }

int SqliteConnection::busyTimeout() { return scalar<int>(QStringLiteral("PRAGMA busy_timeout")).value_or(0); }

bool SqliteConnection::hasTable(const QString &name)
{
    return scalar<QString>(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?"), name)
        .has_value();
}

QSet<QString> SqliteConnection::columnsOf(const QString &table)
{
    QSet<QString> names;
    Statement statement(*this, QStringLiteral("SELECT name FROM pragma_table_info(?)"));
    statement.bind(1, table);
    while (statement.step())
        names.insert(statement.column<QString>(0));
    return names;
}

void SqliteConnection::enableChangeTracking()
{
    sqlite3_update_hook(_db, &SqliteConnection::onUpdate, this);
    sqlite3_commit_hook(_db, &SqliteConnection::onCommit, this);
    sqlite3_rollback_hook(_db, &SqliteConnection::onRollback, this);
    sqlite3_set_authorizer(_db, &SqliteConnection::onAuthorize, this);
}

// Outside a transaction the write has already committed and no commit hook will follow, so the
// name goes straight to the committed set. Inside one it waits and shares the transaction's fate.
void SqliteConnection::markChanged(const QString &table)
{
    if (inTransaction())
        _pending.insert(table.toLower());
    else
        _committed.insert(table.toLower());
}

QSet<QString> SqliteConnection::takeCommittedChanges()
{
    QSet<QString> changes;
    changes.swap(_committed);
    return changes;
}

void SqliteConnection::onUpdate(void *self, int, const char *, const char *table, long long)
{
    static_cast<SqliteConnection *>(self)->_pending.insert(QString::fromUtf8(table).toLower());
}

// Merges rather than replaces: commits touching "a" and then "b" leave both until they are taken.
// Returning non-zero would turn the commit into a rollback.
int SqliteConnection::onCommit(void *self)
{
    auto *connection = static_cast<SqliteConnection *>(self);
    connection->_committed.unite(connection->_pending);
    connection->_pending.clear();
    return 0;
}

void SqliteConnection::onRollback(void *self) { static_cast<SqliteConnection *>(self)->_pending.clear(); }

int SqliteConnection::onAuthorize(void *, int action, const char *table, const char *, const char *, const char *)
{
    // Answering IGNORE to a DELETE keeps the delete but makes SQLite remove rows one by one
    // instead of truncating the table, so the update hook sees a "DELETE FROM t" too.
    if (action == SQLITE_DELETE && table && qstrncmp(table, "sqlite_", 7) != 0)
        return SQLITE_IGNORE;
    return SQLITE_OK;
}
