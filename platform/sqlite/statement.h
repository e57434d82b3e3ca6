#pragma once

#include "platform/sqlite/sql_value.h"

#include <QString>

#include <concepts>
#include <functional>
#include <optional>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
class SqliteConnection;

// One prepared statement. Every value reaches SQLite as a bound parameter, never as SQL text.
// Parameters are numbered from 1 as in SQLite; named parameters (":name", "@name", "$name")
// can be bound by name, with or without the prefix. Columns are numbered from 0.
// The statement finalises itself when destroyed.
class Statement {
public:
    Statement(SqliteConnection &connection, const QString &sql);
    ~Statement();
    Statement(Statement &&other) noexcept;
    Statement &operator=(Statement &&other) noexcept;
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    // Binding. A std::optional binds NULL when empty. Binding an unknown index or name throws.
    Statement &bind(int index, const SqlValue &value);
    Statement &bind(int index, std::nullptr_t);
    Statement &bind(int index, const QString &text);
    Statement &bind(int index, const char *utf8Text);
    Statement &bind(int index, const QByteArray &blob);
    Statement &bind(int index, bool value);
    Statement &bind(int index, double value);
    template<std::integral I>
    Statement &bind(int index, I value)
    {
        return bindInteger(index, static_cast<qint64>(value));
    }
    template<typename T>
    Statement &bind(int index, const std::optional<T> &value)
    {
        return value ? bind(index, *value) : bind(index, nullptr);
    }
    template<typename T>
    Statement &bind(const QString &name, const T &value)
    {
        return bind(parameterIndex(name), value);
    }
    Statement &bind(const QString &name, const char *utf8Text) { return bind(parameterIndex(name), utf8Text); }

    // Binds the arguments to parameters 1, 2, ... in order.
    template<typename... Args>
    Statement &bindAll(const Args &...args)
    {
        int index = 0;
        (bind(++index, args), ...);
        return *this;
    }

    int parameterCount() const;
    int parameterIndex(const QString &name) const;

    // Runs one step: true when a row is available, false when the statement is done.
    bool step();
    // Steps to the end and returns the number of rows the statement changed.
    int execute();
    // Makes the statement ready to run again; bindings are kept unless cleared.
    void reset();
    void clearBindings();

    // Columns of the current row. The plain readers throw when the value is NULL (naming the
    // column); the std::optional readers give nullopt for NULL. Supported types: qint64, int,
    // double, bool (0 false, anything else true), QString, QByteArray, SqlValue and std::optional
    // of each.
    int columnCount() const;
    QString columnName(int column) const;
    int columnIndex(const QString &name) const;
    // The positions of `count` result columns, `nameAt(i)` giving the name of the i-th (the
    // prefix and a "." before it when `prefix` is not empty), looked up by name once per
    // prepared statement: later calls with the same `key` (the address of an object of the
    // caller naming the list) and prefix answer from that lookup, so rows read through a
    // statement pay no name comparisons. Throws as columnIndex does for a missing name.
    const int *columnPositions(const void *key, const QString &prefix, int count,
                               const std::function<const char *(int)> &nameAt) const;
    bool isNull(int column) const;
    template<typename T>
    T column(int column) const;
    template<typename T>
    T column(const QString &name) const
    {
        return column<T>(columnIndex(name));
    }

    QString sql() const;
    sqlite3_stmt *raw() const { return _stmt; }

private:
    Statement &bindInteger(int index, qint64 value);
    void checkBind(int rc) const;
    void checkColumn(int column) const;
    void requireValue(int column) const;

    struct Positions {
        const void *key = nullptr;
        QString prefix;
        int columnCount = 0;
        std::vector<int> positions;
    };

    sqlite3 *_db = nullptr;
    sqlite3_stmt *_stmt = nullptr;
    mutable std::vector<Positions> _positions;
};

template<> qint64 Statement::column<qint64>(int) const;
template<> int Statement::column<int>(int) const;
template<> double Statement::column<double>(int) const;
template<> bool Statement::column<bool>(int) const;
template<> QString Statement::column<QString>(int) const;
template<> QByteArray Statement::column<QByteArray>(int) const;
template<> SqlValue Statement::column<SqlValue>(int) const;
template<> std::optional<qint64> Statement::column<std::optional<qint64>>(int) const;
template<> std::optional<int> Statement::column<std::optional<int>>(int) const;
template<> std::optional<double> Statement::column<std::optional<double>>(int) const;
template<> std::optional<bool> Statement::column<std::optional<bool>>(int) const;
template<> std::optional<QString> Statement::column<std::optional<QString>>(int) const;
template<> std::optional<QByteArray> Statement::column<std::optional<QByteArray>>(int) const;
