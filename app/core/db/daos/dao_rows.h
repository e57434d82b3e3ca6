#pragma once

#include "platform/sqlite/sqlite_connection.h"
#include "platform/sqlite/statement.h"

#include <QList>
#include <QString>

#include <optional>

// Small readers shared by the data-access objects: run a query with bound arguments and map
// each row with the row record's fromRow.
namespace dao_rows {

template<typename Row, typename... Args>
QList<Row> all(SqliteConnection &connection, const QString &sql, const Args &...args)
{
    Statement statement = connection.prepare(sql);
    statement.bindAll(args...);
    QList<Row> rows;
    while (statement.step())
        rows << Row::fromRow(statement);
    return rows;
}

template<typename Row, typename... Args>
std::optional<Row> first(SqliteConnection &connection, const QString &sql, const Args &...args)
{
    Statement statement = connection.prepare(sql);
    statement.bindAll(args...);
    if (!statement.step())
        return std::nullopt;
    return Row::fromRow(statement);
}

// "?, ?, ?" for `count` parameters.
QString placeholders(int count);

} // namespace dao_rows
