#pragma once

#include "platform/json/json.h"
#include "platform/sqlite/sql_value.h"
#include "platform/sqlite/statement.h"

#include <QDateTime>
#include <QString>

#include <concepts>
#include <optional>
#include <type_traits>
#include <utility>

// The field kinds of a table column and how each is stored:
//   Text    -> TEXT,    QString
//   Integer -> INTEGER, qint64
//   Boolean -> INTEGER, bool (stored 1/0, read 0 as false and anything else as true)
//   Date    -> INTEGER, QDateTime in UTC (stored as whole seconds since the epoch)
enum class ColumnKind { Text, Integer, Boolean, Date };

// Marks a column without a default in a table's column list.
struct NoDefault {};

namespace column_detail {
template<ColumnKind K>
struct KindType;
template<>
struct KindType<ColumnKind::Text> {
    using type = QString;
};
template<>
struct KindType<ColumnKind::Integer> {
    using type = qint64;
};
template<>
struct KindType<ColumnKind::Boolean> {
    using type = bool;
};
template<>
struct KindType<ColumnKind::Date> {
    using type = QDateTime;
};
template<typename T>
struct IsOptional : std::false_type {};
template<typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
} // namespace column_detail

// The C++ type of a column's field: nullable columns give std::optional.
template<ColumnKind K, bool Nullable>
using FieldType = std::conditional_t<Nullable, std::optional<typename column_detail::KindType<K>::type>,
                                     typename column_detail::KindType<K>::type>;

// The initial value of a record field: the column's default where it has one.
template<typename T>
T fieldInit(NoDefault)
{
    return T{};
}
template<typename T, typename V>
T fieldInit(const V &value)
{
    return T(value);
}

// The column default as a statement value (nullopt when the column has none).
inline std::optional<SqlValue> columnDefault(NoDefault) { return std::nullopt; }
inline std::optional<SqlValue> columnDefault(const QString &text) { return SqlValue(text); }
inline std::optional<SqlValue> columnDefault(bool value) { return SqlValue(qint64(value ? 1 : 0)); }
inline std::optional<SqlValue> columnDefault(int value) { return SqlValue(qint64(value)); }

// A value of a partial row: absent (the default) or present. For a nullable column the present
// value may itself be null: Value<std::optional<QString>>(std::nullopt) is a present null.
template<typename T>
class Value {
public:
    Value() = default;
    Value(T value) : _value(std::move(value)) {}
    template<typename U>
        requires(!std::same_as<std::decay_t<U>, Value> && !std::same_as<std::decay_t<U>, T> &&
                 std::constructible_from<T, U &&>)
    Value(U &&value) : _value(T(std::forward<U>(value)))
    {
    }

    static Value absent() { return Value(); }
    bool present() const { return _value.has_value(); }
    const T &value() const { return *_value; }
    bool operator==(const Value &other) const = default;

private:
    std::optional<T> _value;
};

// Statement values of fields.
SqlValue toSqlValue(const QString &value);
SqlValue toSqlValue(qint64 value);
SqlValue toSqlValue(bool value);
SqlValue toSqlValue(const QDateTime &value); // an invalid date is NULL
template<typename T>
SqlValue toSqlValue(const std::optional<T> &value)
{
    return value ? toSqlValue(*value) : SqlValue(nullptr);
}

// Walks the columns a row record or partial row writes, in column order, twice: once to learn
// the row's shape (the columns it gives and which of those are NULL, as bit sets by column
// index), then to bind the same values to a statement prepared for that shape. A null field of
// a row record is left out; an absent value of a partial row is left out, a present null is
// given as NULL; an invalid date is NULL. Tables of at most 64 columns only.
class ColumnSink {
public:
    ColumnSink() = default;
    explicit ColumnSink(Statement &statement) : _statement(&statement) {}

    quint64 given() const { return _given; }
    quint64 nulls() const { return _nulls; }

    void put(int column, const QString &value)
    {
        if (_statement)
            _statement->bind(_next++, value);
        else
            _given |= bit(column);
    }
    void put(int column, qint64 value)
    {
        if (_statement)
            _statement->bind(_next++, value);
        else
            _given |= bit(column);
    }
    void put(int column, bool value) { put(column, qint64(value ? 1 : 0)); }
    void put(int column, const QDateTime &value)
    {
        if (!value.isValid())
            null(column);
        else
            put(column, qint64(value.toMSecsSinceEpoch() / 1000));
    }
    template<typename T>
    void put(int column, const std::optional<T> &value)
    {
        if (value)
            put(column, *value);
    }
    template<typename T>
    void put(int column, const Value<T> &value)
    {
        if (value.present())
            presentValue(column, value.value());
    }

private:
    static quint64 bit(int column) { return quint64(1) << column; }
    void null(int column)
    {
        if (_statement) {
            _statement->bind(_next++, nullptr);
        } else {
            _given |= bit(column);
            _nulls |= bit(column);
        }
    }
    template<typename T>
    void presentValue(int column, const T &value)
    {
        put(column, value);
    }
    template<typename T>
    void presentValue(int column, const std::optional<T> &value)
    {
        if (value)
            put(column, *value);
        else
            null(column);
    }

    Statement *_statement = nullptr;
    int _next = 1;
    quint64 _given = 0;
    quint64 _nulls = 0;
};

// Reads a field from a result column (throws when a NOT NULL column is NULL).
void readField(const Statement &row, int column, QString &out);
void readField(const Statement &row, int column, qint64 &out);
void readField(const Statement &row, int column, bool &out);
void readField(const Statement &row, int column, QDateTime &out);
template<typename T>
void readField(const Statement &row, int column, std::optional<T> &out)
{
    if (row.isNull(column)) {
        out.reset();
        return;
    }
    T value;
    readField(row, column, value);
    out = std::move(value);
}

// The JSON form of a field (dates as milliseconds since the epoch).
OrderedJson fieldJson(const QString &value);
OrderedJson fieldJson(qint64 value);
OrderedJson fieldJson(bool value);
OrderedJson fieldJson(const QDateTime &value);
template<typename T>
OrderedJson fieldJson(const std::optional<T> &value)
{
    return value ? fieldJson(*value) : OrderedJson();
}

// The text form of a field, a nullable field and a partial-row value.
QString fieldText(const QString &value);
QString fieldText(qint64 value);
QString fieldText(bool value);
QString fieldText(const QDateTime &value);
template<typename T>
QString fieldText(const std::optional<T> &value)
{
    return value ? fieldText(*value) : QStringLiteral("null");
}
template<typename T>
QString fieldText(const Value<T> &value)
{
    return value.present() ? QStringLiteral("Value(") + fieldText(value.value()) + QLatin1Char(')')
                           : QStringLiteral("Value.absent()");
}

// Hash of a field.
size_t fieldHash(const QString &value, size_t seed);
size_t fieldHash(qint64 value, size_t seed);
size_t fieldHash(bool value, size_t seed);
size_t fieldHash(const QDateTime &value, size_t seed);
template<typename T>
size_t fieldHash(const std::optional<T> &value, size_t seed)
{
    return value ? fieldHash(*value, seed ^ 0x9e3779b9u) : seed;
}
