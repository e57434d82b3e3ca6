#pragma once

#include "core/db/mapping/table_description.h"

#include "platform/sqlite/sqlite_connection.h"

#include <QString>

#include <bit>
#include <vector>

// Writes rows of a described table. Every value is bound; identifiers come from the table
// description only. Each write runs the integrity check first, so a bad row fails before any
// SQL. Statements are built and prepared once per connection for each table, kind of write
// and set of columns written (the row's shape) and reused; row records and partial rows bind
// their fields straight to the statement.
namespace table_writer {

enum class OnConflict { Abort, Ignore, Replace };

// INSERT of the given values; returns the new row id.
qint64 insert(SqliteConnection &connection, const TableDescription &table, const ColumnValues &values,
              OnConflict onConflict = OnConflict::Abort);

// INSERT ... ON CONFLICT (primary key) DO UPDATE SET every given non-key column to the
// incoming value ("excluded"). Columns that the values leave out keep their stored value.
void upsert(SqliteConnection &connection, const TableDescription &table, const ColumnValues &values);

// UPDATE of the given columns on the rows matching `where` (an SQL condition with "?"
// parameters bound from `parameters`). Returns the number of changed rows.
int update(SqliteConnection &connection, const TableDescription &table, const ColumnValues &values,
           const QString &where, const std::vector<SqlValue> &parameters);

// The statements for a shape (bit set of the columns given), from the connection's cache.
Statement &insertStatement(SqliteConnection &connection, const TableDescription &table, quint64 given,
                           OnConflict onConflict);
Statement &upsertStatement(SqliteConnection &connection, const TableDescription &table, quint64 given);
Statement &updateStatement(SqliteConnection &connection, const TableDescription &table, quint64 given,
                           const QString &where);

namespace detail {
// The shape of a row record or partial row, after the integrity check.
template<typename Row>
quint64 checkedShape(const Row &row, bool inserting)
{
    ColumnSink shape;
    row.writeColumns(shape);
    if (!Row::table().shapePasses(shape.given(), shape.nulls(), inserting))
        Row::table().checkIntegrity(row.columnValues(), inserting); // throws, naming the fields
    return shape.given();
}
template<typename Row>
void bindRow(Statement &statement, const Row &row)
{
    ColumnSink sink(statement);
    row.writeColumns(sink);
}
} // namespace detail

// The same for row records and partial rows.
template<typename Row>
qint64 insert(SqliteConnection &connection, const Row &row, OnConflict onConflict = OnConflict::Abort)
{
    Statement &statement = insertStatement(connection, Row::table(), detail::checkedShape(row, true), onConflict);
    detail::bindRow(statement, row);
    statement.execute();
    return connection.lastInsertRowId();
}
template<typename Row>
void upsert(SqliteConnection &connection, const Row &row)
{
    Statement &statement = upsertStatement(connection, Row::table(), detail::checkedShape(row, true));
    detail::bindRow(statement, row);
    statement.execute();
}
template<typename Row>
int update(SqliteConnection &connection, const Row &row, const QString &where, const std::vector<SqlValue> &parameters)
{
    const quint64 given = detail::checkedShape(row, false);
    if (given == 0)
        return 0;
    Statement &statement = updateStatement(connection, Row::table(), given, where);
    detail::bindRow(statement, row);
    int index = std::popcount(given) + 1;
    for (const auto &parameter : parameters)
        statement.bind(index++, parameter);
    return statement.execute();
}

} // namespace table_writer
