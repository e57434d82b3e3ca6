/*
 * Wraps a prepared statement from compilation through binding and stepping to reading columns, and
 * turns SQLite failures into exceptions. Callers bind, then call step() until it returns false,
 * reading columns while it returns true; reset() must come before new bindings once stepping has
 * begun. The typed readers share the range and NULL checks, and the std::optional readers build on
 * the plain ones. Name lookups for whole column lists are remembered in the statement and move
 * with it.
 */
#include "platform/sqlite/statement.h"

#include "platform/sqlite/sqlite_connection.h"
#include "platform/sqlite/sqlite_error.h"

#include <sqlite3.h>

#include <utility>

Statement::Statement(SqliteConnection &connection, const QString &sql) : _db(connection.raw())
{
    // Must stay alive through the whole constructor: tail points into this buffer.
    const QByteArray utf8 = sql.toUtf8();
    const char *tail = nullptr;
    const int rc = sqlite3_prepare_v2(_db, utf8.constData(), int(utf8.size()), &_stmt, &tail);
    if (rc != SQLITE_OK) {
        // The destructor does not run when a constructor throws, so each failure path after
        // preparation has to release the handle itself. Finalising a null handle does nothing.
        sqlite3_finalize(_stmt);
        _stmt = nullptr;
        SqliteError::raise(_db, rc, sql);
    }
    // SQLite reports success with a null handle when the text holds only blanks or comments.
    if (!_stmt)
        throw SqliteError(SQLITE_MISUSE, QStringLiteral("empty statement"), sql);
    // A second statement in the text would be silently ignored: refuse it instead.
    for (const char *p = tail; p && *p; ++p) {
        // "SELECT 1; " passes, while "SELECT 1; SELECT 2" stops at the second S. A comment after
        // the semicolon is refused too, as '-' and '/' are not in this list.
        if (*p != ' ' && *p != '\n' && *p != '\t' && *p != '\r' && *p != ';') {
            sqlite3_finalize(_stmt);
            _stmt = nullptr;
            throw SqliteError(SQLITE_MISUSE, QStringLiteral("only one statement can be prepared at a time"), sql);
        }
    }
}

Statement::~Statement()
{
    if (_stmt)
        sqlite3_finalize(_stmt);
}

// The source is left with null handles, so just one of the two objects finalises the statement.
Statement::Statement(Statement &&other) noexcept
    : _db(std::exchange(other._db, nullptr)), _stmt(std::exchange(other._stmt, nullptr)),
      _positions(std::move(other._positions))
{
    other._positions.clear();
}

Statement &Statement::operator=(Statement &&other) noexcept
{
    // Without this test a self-move would finalise the handle and then store the same, now
    // dangling, pointer again.
    if (this != &other) {
        if (_stmt)
            sqlite3_finalize(_stmt);
        _db = std::exchange(other._db, nullptr);
        _stmt = std::exchange(other._stmt, nullptr);
        _positions = std::move(other._positions);
        other._positions.clear();
    }
    return *this;
}

// Typical failures are an index outside 1 to parameterCount() and binding to a statement that was
// stepped but not reset.
void Statement::checkBind(int rc) const
{
    if (rc != SQLITE_OK)
        SqliteError::raise(_db, rc, sql());
}

Statement &Statement::bind(int index, const SqlValue &value)
{
    // The overload is chosen at run time by the alternative that the variant holds.
    return std::visit([&](const auto &v) -> Statement & { return bind(index, v); }, value);
}

Statement &Statement::bind(int index, std::nullptr_t)
{
    checkBind(sqlite3_bind_null(_stmt, index));
    return *this;
}

Statement &Statement::bind(int index, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes before returning; utf8 is gone when this method
    // ends.
    checkBind(sqlite3_bind_text64(_stmt, index, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT,
                                  SQLITE_UTF8));
    return *this;
}

Statement &Statement::bind(int index, const char *utf8Text)
{
    // A null pointer becomes SQL NULL; otherwise the text is read up to its terminating zero.
    if (!utf8Text)
        return bind(index, nullptr);
    checkBind(sqlite3_bind_text(_stmt, index, utf8Text, -1, SQLITE_TRANSIENT));
    return *this;
}

Statement &Statement::bind(int index, const QByteArray &blob)
{
    // A null QByteArray would bind NULL through sqlite3_bind_blob; an empty blob stays a blob.
    if (blob.isEmpty())
        checkBind(sqlite3_bind_zeroblob(_stmt, index, 0));
    else
        checkBind(sqlite3_bind_blob64(_stmt, index, blob.constData(), sqlite3_uint64(blob.size()), SQLITE_TRANSIENT));
    return *this;
}

Statement &Statement::bind(int index, bool value) { return bindInteger(index, value ? 1 : 0); }

Statement &Statement::bind(int index, double value)
{
    checkBind(sqlite3_bind_double(_stmt, index, value));
    return *this;
}

Statement &Statement::bindInteger(int index, qint64 value)
{
    checkBind(sqlite3_bind_int64(_stmt, index, value));
    return *this;
}

int Statement::parameterCount() const { return sqlite3_bind_parameter_count(_stmt); }

int Statement::parameterIndex(const QString &name) const
{
    const QByteArray utf8 = name.toUtf8();
    // SQLite stores names with their prefix and answers 0 for an unknown one. For "id" the order
    // is "id", ":id", "@id", "$id", and the first match wins.
    int index = sqlite3_bind_parameter_index(_stmt, utf8.constData());
    if (index == 0 && !name.isEmpty() && name[0] != u':' && name[0] != u'@' && name[0] != u'$') {
        for (const char *prefix : {":", "@", "$"}) {
            index = sqlite3_bind_parameter_index(_stmt, (QByteArray(prefix) + utf8).constData());
            if (index != 0)
                break;
        }
    }
    if (index == 0)
        throw SqliteError(SQLITE_RANGE, QStringLiteral("no parameter named %1").arg(name), sql());
    return index;
}

bool Statement::step()
{
    const int rc = sqlite3_step(_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Leave the statement reusable; the error stays readable from the connection until reset.
    const int code = sqlite3_extended_errcode(_db);
    const QString message = QString::fromUtf8(sqlite3_errmsg(_db));
    // All three details are read before the reset, which may change the connection's error state.
    // This is why raiseOn() is called with values instead of raise() with the connection.
    const int systemErrno = sqlite3_system_errno(_db);
    sqlite3_reset(_stmt);
    SqliteError::raiseOn(code, systemErrno, message, sql());
}

int Statement::execute()
{
    // Rows the statement yields are dropped. The count below belongs to the connection and is set
    // by INSERT, UPDATE and DELETE, so it has meaning only after one of these.
    while (step()) {
    }
    return sqlite3_changes(_db);
}

// The result is ignored because sqlite3_reset merely repeats the error of the last step, which
// step() has already thrown.
void Statement::reset() { sqlite3_reset(_stmt); }

// Cleared parameters read as NULL until they are bound again.
void Statement::clearBindings() { sqlite3_clear_bindings(_stmt); }

int Statement::columnCount() const { return sqlite3_column_count(_stmt); }

QString Statement::columnName(int column) const
{
    checkColumn(column);
    return QString::fromUtf8(sqlite3_column_name(_stmt, column));
}

int Statement::columnIndex(const QString &name) const
{
    const QByteArray utf8 = name.toUtf8();
    const int count = columnCount();
    for (int i = 0; i < count; ++i) {
        // Letter case is ignored, and the leftmost column wins when a join yields the same name
        // twice.
        if (qstricmp(sqlite3_column_name(_stmt, i), utf8.constData()) == 0)
            return i;
    }
    throw SqliteError(SQLITE_RANGE, QStringLiteral("no result column named %1").arg(name), sql());
}

// A hit compares the key, prefix and column count, but not `count` or the names, so a key must
// stand for one fixed list during the statement's life. The returned pointer survives later
// lookups of other lists, since moving an entry keeps its buffer; it ends when its entry is
// dropped or the statement is destroyed or assigned to.
const int *Statement::columnPositions(const void *key, const QString &prefix, int count,
                                     const std::function<const char *(int)> &nameAt) const
{
    const int columns = columnCount();
    for (Positions &entry : _positions) {
        if (entry.key != key || entry.prefix != prefix)
            continue;
        // SQLite may prepare the statement again after a schema change; "*" then names the
        // columns anew.
        if (entry.columnCount == columns)
            return entry.positions.data();
        // Only marked here, as erasing inside the loop would upset the iteration. Null is the
        // mark, so callers need a non-null key.
        entry.key = nullptr;
    }
    std::erase_if(_positions, [](const Positions &entry) { return entry.key == nullptr; });
    Positions entry{key, prefix, columns, {}};
    entry.positions.reserve(count);
    // Prefix "a" and name "id" look for a result column called "a.id".
    const QByteArray lead = prefix.isEmpty() ? QByteArray() : prefix.toUtf8() + '.';
    for (int i = 0; i < count; ++i) {
        const QByteArray name = lead + nameAt(i);
        int found = -1;
        for (int c = 0; c < columns && found < 0; ++c)
            if (qstricmp(sqlite3_column_name(_stmt, c), name.constData()) == 0)
                found = c;
        if (found < 0)
            throw SqliteError(SQLITE_RANGE, QStringLiteral("no result column named %1").arg(QString::fromUtf8(name)), sql());
        entry.positions.push_back(found);
    }
    // Stored only once every name was found; a throw above leaves no partial entry behind.
    _positions.push_back(std::move(entry));
    return _positions.back().positions.data();
}

bool Statement::isNull(int column) const
{
    checkColumn(column);
    return sqlite3_column_type(_stmt, column) == SQLITE_NULL;
}

QString Statement::sql() const { return _stmt ? QString::fromUtf8(sqlite3_sql(_stmt)) : QString(); }

// Checks the index only. Reading a value also requires that the latest step() returned true.
void Statement::checkColumn(int column) const
{
    if (column < 0 || column >= columnCount())
        throw SqliteError(SQLITE_RANGE, QStringLiteral("column %1 is out of range").arg(column), sql());
}

// SQLite's own readers turn NULL into 0 or an empty value, which a caller could not tell from real
// data.
void Statement::requireValue(int column) const
{
    if (isNull(column))
        throw SqliteError(SQLITE_MISMATCH, QStringLiteral("column %1 is NULL").arg(columnName(column)), sql());
}

template<>
qint64 Statement::column<qint64>(int column) const
{
    requireValue(column);
    return sqlite3_column_int64(_stmt, column);
}

template<>
int Statement::column<int>(int column) const
{
    requireValue(column);
    // Meant for values within 32 bits; wider ones need the qint64 reader.
    return sqlite3_column_int(_stmt, column);
}

template<>
double Statement::column<double>(int column) const
{
    requireValue(column);
    return sqlite3_column_double(_stmt, column);
}

template<>
bool Statement::column<bool>(int column) const
{
    requireValue(column);
    // Read as 64 bits because 4294967296 has 32 zero low bits and would look false as an int.
    return sqlite3_column_int64(_stmt, column) != 0;
}

template<>
QString Statement::column<QString>(int column) const
{
    requireValue(column);
    // The text is fetched before its size, so that the size counts the UTF-8 bytes after any
    // conversion. Passing the size also keeps text beyond an embedded zero.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(_stmt, column));
    return QString::fromUtf8(text, sqlite3_column_bytes(_stmt, column));
}

template<>
QByteArray Statement::column<QByteArray>(int column) const
{
    requireValue(column);
    const auto *data = static_cast<const char *>(sqlite3_column_blob(_stmt, column));
    const int size = sqlite3_column_bytes(_stmt, column);
    // SQLite gives a null pointer for a zero-length blob; QByteArray("") is empty but not null.
    return size > 0 ? QByteArray(data, size) : QByteArray("");
}

template<>
SqlValue Statement::column<SqlValue>(int column) const
{
    checkColumn(column);
    // Goes by the storage class of this row's value, not the column's declared type, so no case
    // converts anything. NULL is a valid answer here and reaches the default.
    switch (sqlite3_column_type(_stmt, column)) {
    case SQLITE_INTEGER:
        return this->column<qint64>(column);
    case SQLITE_FLOAT:
        return this->column<double>(column);
    case SQLITE_TEXT:
        return this->column<QString>(column);
    case SQLITE_BLOB:
        return this->column<QByteArray>(column);
    default:
        return nullptr;
    }
}

namespace {
// An index out of range still throws, through isNull(), instead of passing for NULL.
template<typename T>
std::optional<T> optionalColumn(const Statement &statement, int column)
{
    if (statement.isNull(column))
        return std::nullopt;
    return statement.column<T>(column);
}
} // namespace

// Function templates cannot be partially specialised for std::optional<T>, so each supported type
// has its own forwarder.
template<>
std::optional<qint64> Statement::column<std::optional<qint64>>(int column) const
{
    return optionalColumn<qint64>(*this, column);
}
template<>
std::optional<int> Statement::column<std::optional<int>>(int column) const
{
    return optionalColumn<int>(*this, column);
}
template<>
std::optional<double> Statement::column<std::optional<double>>(int column) const
{
    return optionalColumn<double>(*this, column);
}
template<>
std::optional<bool> Statement::column<std::optional<bool>>(int column) const
{
    return optionalColumn<bool>(*this, column);
}
template<>
std::optional<QString> Statement::column<std::optional<QString>>(int column) const
{
    return optionalColumn<QString>(*this, column);
}
template<>
std::optional<QByteArray> Statement::column<std::optional<QByteArray>>(int column) const
{
    return optionalColumn<QByteArray>(*this, column);
}
