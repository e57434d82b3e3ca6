#pragma once

#include "core/db/mapping/table_description.h"

#include "platform/sqlite/sqlite_connection.h"

#include <QString>

#include <vector>

// Writes rows of a described table. Every value is bound; identifiers come from the table
// description only. Each write runs the integrity check first, so a bad row fails before any
// SQL. Prepared statements are reused per SQL text.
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

// The same for row records and partial rows.
template<typename Row>
qint64 insert(SqliteConnection &connection, const Row &row, OnConflict onConflict = OnConflict::Abort)
{
    return insert(connection, Row::table(), row.columnValues(), onConflict);
}
template<typename Row>
void upsert(SqliteConnection &connection, const Row &row)
{
    upsert(connection, Row::table(), row.columnValues());
}
template<typename Row>
int update(SqliteConnection &connection, const Row &row, const QString &where, const std::vector<SqlValue> &parameters)
{
    return update(connection, Row::table(), row.columnValues(), where, parameters);
}

} // namespace table_writer
