/*
 * Builds the SQL text for inserts, upserts and updates from a table description and runs the
 * writes given as lists of named values. A write checks the values, turns their column names into
 * a bit set, fetches the statement for that set from the connection's cache, binds the values and
 * executes. The SQL builders emit placeholders in ascending column order, whatever order the
 * caller used, and shapeOf numbers the parameters to match. These two orders must stay the same,
 * or values land in the wrong columns.
 */
#include "core/db/mapping/table_writer.h"

#include <QStringList>

#include <bit>
#include <stdexcept>

namespace table_writer {

namespace {

// Part of the cache key, because the same table and column set gives different SQL for each kind.
enum Kind { InsertAbort, InsertIgnore, InsertReplace, Upsert, Update };

// Abort leaves the switch and reaches the last return, so it shares the plain INSERT, whose
// default conflict action in SQLite is to abort.
Kind insertKind(OnConflict onConflict)
{
    switch (onConflict) {
    case OnConflict::Ignore:
        return InsertIgnore;
    case OnConflict::Replace:
        return InsertReplace;
    case OnConflict::Abort:
        break;
    }
    return InsertAbort;
}

// The shift starts from a 64-bit one, since a plain int could not reach the higher columns. The
// column index must be below 64.
quint64 bit(size_t column) { return quint64(1) << column; }

// The quoted names of the columns in `given`, in column order.
QStringList quotedColumns(const TableDescription &table, quint64 given)
{
    QStringList names;
    for (size_t i = 0; i < table.columns().size(); ++i)
        if (given & bit(i))
            names << quoteIdentifier(QString::fromLatin1(table.columns()[i].name));
    return names;
}

QString insertSql(const TableDescription &table, quint64 given, OnConflict onConflict)
{
    QString sql = QStringLiteral("INSERT ");
    if (onConflict == OnConflict::Ignore)
        sql += QStringLiteral("OR IGNORE ");
    else if (onConflict == OnConflict::Replace)
        sql += QStringLiteral("OR REPLACE ");
    sql += QStringLiteral("INTO ") + quoteIdentifier(table.name());
    // SQL has no empty column list, so an insert without values uses this form and lets every
    // column take its default.
    if (given == 0)
        return sql + QStringLiteral(" DEFAULT VALUES");
    const QStringList names = quotedColumns(table, given);
    QStringList marks;
    for (qsizetype i = 0; i < names.size(); ++i)
        marks << QStringLiteral("?");
    return sql + QStringLiteral(" (") + names.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") +
           marks.join(QStringLiteral(", ")) + QLatin1Char(')');
}

QString upsertSql(const TableDescription &table, quint64 given)
{
    QStringList keys;
    for (const auto &key : table.primaryKey())
        keys << quoteIdentifier(key);
    QStringList sets;
    // Key columns are left out of the SET list because the conflict already matched on them. If
    // only key columns are given, the list is empty and the statement ends in DO NOTHING.
    for (const QString &name : quotedColumns(table, given & ~table.keyMask()))
        sets << name + QStringLiteral(" = excluded.") + name;
    QString sql = insertSql(table, given, OnConflict::Abort) + QStringLiteral(" ON CONFLICT (") +
                  keys.join(QStringLiteral(", ")) + QLatin1Char(')');
    return sql + (sets.isEmpty() ? QStringLiteral(" DO NOTHING") : QStringLiteral(" DO UPDATE SET ") + sets.join(QStringLiteral(", ")));
}

QString updateSql(const TableDescription &table, quint64 given, const QString &where)
{
    QStringList sets;
    for (const QString &name : quotedColumns(table, given))
        sets << name + QStringLiteral(" = ?");
    QString sql = QStringLiteral("UPDATE ") + quoteIdentifier(table.name()) + QStringLiteral(" SET ") +
                  sets.join(QStringLiteral(", "));
    // An empty condition leaves out the WHERE clause, so the update reaches every row of the
    // table.
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where;
    return sql;
}

// The shape of listed values with each value's parameter number (values may come in any
// order). The integrity check has run, so every name is a column; a column named twice is
// refused.
struct ListedShape {
    quint64 given = 0;
    // Runs parallel to the value list: entry i is the 1-based parameter number for value i.
    std::vector<int> parameters;
};

ListedShape shapeOf(const TableDescription &table, const ColumnValues &values)
{
    ListedShape shape;
    std::vector<size_t> columns;
    columns.reserve(values.size());
    for (const auto &entry : values) {
        const auto &all = table.columns();
        size_t i = 0;
        while (i < all.size() && qstrcmp(all[i].name, entry.first) != 0)
            ++i;
        // The end test must come first: with 64 columns, bit(i) for the end index would be an
        // undefined shift.
        if (i == all.size() || (shape.given & bit(i)))
            throw std::invalid_argument(
                QStringLiteral("%1: column %2 given twice").arg(table.name(), QLatin1String(entry.first)).toStdString());
        shape.given |= bit(i);
        columns.push_back(i);
    }
    shape.parameters.reserve(columns.size());
    // Needs the complete bit set, hence a second pass. A value's number is one more than the count
    // of given columns before its own. Values for columns 5, 0 and 2 give the set 100101 and the
    // numbers 3, 1 and 2.
    for (size_t column : columns)
        shape.parameters.push_back(std::popcount(shape.given & (bit(column) - 1)) + 1);
    return shape;
}

void bindListed(Statement &statement, const ColumnValues &values, const ListedShape &shape)
{
    for (size_t i = 0; i < values.size(); ++i)
        statement.bind(shape.parameters[i], values[i].second);
}

} // namespace

Statement &insertStatement(SqliteConnection &connection, const TableDescription &table, quint64 given,
                           OnConflict onConflict)
{
    // The key must hold everything the SQL text depends on, or two different statements would
    // share one cache entry.
    return connection.prepareCached(StatementKey{table.name(), insertKind(onConflict), given, {}},
                                    [&] { return insertSql(table, given, onConflict); });
}

Statement &upsertStatement(SqliteConnection &connection, const TableDescription &table, quint64 given)
{
    return connection.prepareCached(StatementKey{table.name(), Upsert, given, {}}, [&] { return upsertSql(table, given); });
}

Statement &updateStatement(SqliteConnection &connection, const TableDescription &table, quint64 given,
                           const QString &where)
{
    // The condition text is in the key, so varying data belongs in its parameters; writing it into
    // the text would add a statement for each value.
    return connection.prepareCached(StatementKey{table.name(), Update, given, where},
                                    [&] { return updateSql(table, given, where); });
}

qint64 insert(SqliteConnection &connection, const TableDescription &table, const ColumnValues &values,
              OnConflict onConflict)
{
    table.checkIntegrity(values, true);
    const ListedShape shape = shapeOf(table, values);
    Statement &statement = insertStatement(connection, table, shape.given, onConflict);
    bindListed(statement, values, shape);
    statement.execute();
    return connection.lastInsertRowId();
}

void upsert(SqliteConnection &connection, const TableDescription &table, const ColumnValues &values)
{
    table.checkIntegrity(values, true);
    const ListedShape shape = shapeOf(table, values);
    Statement &statement = upsertStatement(connection, table, shape.given);
    bindListed(statement, values, shape);
    statement.execute();
}

int update(SqliteConnection &connection, const TableDescription &table, const ColumnValues &values,
           const QString &where, const std::vector<SqlValue> &parameters)
{
    table.checkIntegrity(values, false);
    // An UPDATE with nothing to set is not valid SQL, so this returns before one is built.
    if (values.empty())
        return 0;
    const ListedShape shape = shapeOf(table, values);
    Statement &statement = updateStatement(connection, table, shape.given, where);
    bindListed(statement, values, shape);
    // The condition's placeholders follow those of the SET list. With two values set, its first
    // parameter is number 3.
    int index = int(values.size()) + 1;
    for (const auto &parameter : parameters)
        statement.bind(index++, parameter);
    return statement.execute();
}

} // namespace table_writer
